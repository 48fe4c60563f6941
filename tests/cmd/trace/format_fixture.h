// Hand-made trace files and a formatter run over them in this process.
#ifndef XK_TESTS_CMD_TRACE_FORMAT_FIXTURE_H
#define XK_TESTS_CMD_TRACE_FORMAT_FIXTURE_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "trace_formatter.h"

namespace xktest {

using Bytes = std::vector<uint8_t>;

// A record of the given hook identifier carrying `data` after its hook word (the second word
// on), padded to a multiple of 4; the length field counts the data less 4.
inline Bytes record(uint32_t hookId, const Bytes& data, uint32_t hookType = 0xE) {
  uint32_t length = uint32_t(data.size()) - 4;
  uint32_t word = hookId << 20 | hookType << 16 | length;
  Bytes out(4);
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(word >> (8 * i));
  out.insert(out.end(), data.begin(), data.end());
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

// A record whose data is a second word, a time and then `payload`: a 30e record unless
// another identifier is given.
inline Bytes eventRecord(const Bytes& payload, uint32_t seconds = 100, uint32_t micro = 5,
                         uint32_t hookId = 0x30E) {
  Bytes data = {0, 0, 0, 0x06};
  for (uint32_t w : {seconds, micro})
    for (int i = 0; i < 4; ++i) data.push_back(uint8_t(w >> (8 * i)));
  data.insert(data.end(), payload.begin(), payload.end());
  return record(hookId, data);
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Formatted {
  std::string text;
  xk::tfmt::RunResult result;
  size_t errors;
};

inline Formatted formatWith(const std::string& templateText, const Bytes& file,
                            xk::tfmt::FormatOptions options = {}) {
  xk::tfmt::TemplateSet t = xk::tfmt::readTemplate(templateText);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  Bytes copy = file.empty() ? Bytes{0} : file;
  FILE* in = fmemopen(copy.data(), file.size(), "rb");
  if (file.empty()) in = fmemopen(copy.data(), 1, "rb"), fgetc(in);
  xk::tfmt::RunResult r = xk::tfmt::formatTrace(in, out, t, options);
  fclose(in);
  fclose(out);
  Formatted f{std::string(text, size), r, t.errors.size()};
  free(text);
  return f;
}

inline xk::tfmt::FormatOptions noHeader() {
  xk::tfmt::FormatOptions o;
  o.header = false;
  return o;
}

// What the items printed for one 30d record (whose end marker is its last byte), run from the
// start of its payload: the output without the record's newline, its identifier and blanks,
// and the final newline.
inline std::string formatOne(const std::string& items, const Bytes& payload,
                             xk::tfmt::FormatOptions options = noHeader()) {
  Formatted f = formatWith("30d 1.0 L=APPL\n  G16 " + items + "\n",
                           eventRecord(payload, 100, 5, 0x30D), options);
  const std::string lead = "\n30d     ";
  std::string t = f.text;
  if (t.compare(0, lead.size(), lead) == 0) t = t.substr(lead.size());
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

}  // namespace xktest

#endif
