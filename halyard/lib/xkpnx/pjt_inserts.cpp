// Inserts into message texts: the catalogue's own (%1 to %8), the exported copy of AddInserts
// (%1 to %5) and the eight insert strings of xcsConvertInserts.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pjt_codes.h"
#include "pjt_control.h"
#include "pjt_trace.h"

namespace {

// "-2147483648" has 11 characters.
constexpr size_t kDecimalRoom = 11;  // a signed 32-bit number
constexpr size_t kHexRoom = 8;

const char* textOf(const pjtInserts& ins, int i) { return ins.text[i].text; }

size_t textLength(const pjtInserts& ins, int i) { return textOf(ins, i) ? strlen(textOf(ins, i)) : 0; }

// Room that one "%c" sequence of the catalogue needs, beyond the text's own length.
size_t insertRoom(char c, const pjtInserts& ins) {
  // Must cover whatever pjtConvertInserts writes for the same character. The two characters of the
  // sequence are already counted in the text's length, which leaves slack: "Rc %1" gets 5 + 1 + 11
  // = 17 bytes and uses at most 15.
  switch (c) {
    case '1': case '2': case '6': return kDecimalRoom;
    case '3': case '4': case '5': return textLength(ins, c - '3');
    case '7': case '8': return kHexRoom;
    default: return 0;
  }
}

// Appends at most room - 1 characters of text at out; returns how many went in.
size_t put(char* out, size_t room, const char* text) {
  // Writes no NUL; in pjtConvertInserts the zeroed buffer supplies it.
  size_t n = strlen(text);
  if (room == 0) return 0;
  if (n > room - 1) n = room - 1;
  memcpy(out, text, n);
  return n;
}

// Both insert builders report under one name; the probe tells them apart.
void raiseNoStorage(int32_t probe, pjtRC major, const char* comment) {
  // Without a control block the layer is not running, so nothing is reported and the caller has
  // only the return code.
  if (!pjt::control()) return;
  pjtInserts ins{major, 0, {{850, comment}, {850, " "}, {850, " "}}};
  pjt_xcsPVDR("xcsConvertInserts", probe, ins);
}

}  // namespace

// Works in two passes, one to size the buffer and one to fill it. On success the caller owns
// *result and releases it with free; on failure *result and *resultLength are not set.
extern "C" pjtRC pjtConvertInserts(uint32_t id, const char* text, pjtInserts ins, uint32_t /*ccsid*/,
                                   char** result, uint32_t* resultLength) {
  pjttr_entry("pjtConvertInserts");
  if (!text) text = "";
  size_t size = strlen(text) + 1;
  // Looks at each "%", also the second of a "%%" pair, which the filling pass skips. For "%%1" it
  // therefore reserves room for a number that is never written; it can count too much but not too
  // little.
  for (const char* p = text; *p; ++p)
    if (p[0] == '%' && p[1]) size += insertRoom(p[1], ins);
  char* out = static_cast<char*>(calloc(size, 1));
  if (!out) {
    raiseNoStorage(1, 0, "Unable to obtain buffer storage");
    pjttr_exit("pjtConvertInserts", pjt::kNoStorage);
    return pjt::kNoStorage;
  }
  size_t at = 0;
  for (const char* p = text; *p; ++p) {
    // A "%" that ends the text is copied as it is.
    if (p[0] != '%' || !p[1]) {
      out[at++] = *p;
      continue;
    }
    const char c = *++p;
    char number[16];
    switch (c) {
      case '1': case '2':
        snprintf(number, sizeof number, "%" PRId32, c == '1' ? ins.numeric1 : ins.numeric2);
        at += put(out + at, size - at, number);
        break;
      case '3': case '4': case '5':
        if (textOf(ins, c - '3')) at += put(out + at, size - at, textOf(ins, c - '3'));
        break;
      case '6':
        snprintf(number, sizeof number, "%" PRId32, int32_t(id));
        at += put(out + at, size - at, number);
        break;
      case '7': case '8':
        // Negative numbers show as their 32-bit pattern: -1 gives FFFFFFFF.
        snprintf(number, sizeof number, "%" PRIX32, uint32_t(c == '7' ? ins.numeric1 : ins.numeric2));
        at += put(out + at, size - at, number);
        break;
      default:
        // Unknown sequences stay as written, so "%%" remains two characters.
        out[at++] = '%';
        out[at++] = c;
    }
  }
  *result = out;
  *resultLength = uint32_t(at);
  pjttr_exit("pjtConvertInserts", pjt::kOk);
  return pjt::kOk;
}

// Fills a buffer of the caller's and hands back the given rc when everything fits. With outLength
// 4, "ab%1" and a first number of 57, one character is left after "ab", so out becomes "ab5" and
// the result is kTextTruncated.
extern "C" pjtRC AddInserts(const char* text, char* out, uint32_t outLength, pjtInserts ins, pjtRC rc) {
  if (!out || outLength == 0) return text && *text ? pjt::kTextTruncated : rc;
  if (!text) text = "";
  size_t at = 0;
  const size_t room = outLength;  // the NUL included
  bool cut = false;
  auto append = [&](const char* s) {
    size_t n = strlen(s);
    // at never exceeds room - 1, so this cannot wrap around and the final NUL has its place.
    size_t fits = room - 1 - at;
    if (n > fits) {
      n = fits;
      cut = true;
    }
    memcpy(out + at, s, n);
    at += n;
  };
  for (const char* p = text; *p && !cut; ++p) {
    // Text remains but the buffer is full, which counts as cut even if the rest would add nothing.
    if (at == room - 1) {
      cut = true;
      break;
    }
    if (*p != '%') {
      out[at++] = *p;
      continue;
    }
    const char c = p[1];
    char number[16];
    if (c == '1' || c == '2') {
      snprintf(number, sizeof number, "%" PRId32, c == '1' ? ins.numeric1 : ins.numeric2);
      append(number);
    } else if (c >= '3' && c <= '5') {
      if (textOf(ins, c - '3')) append(textOf(ins, c - '3'));
    } else {
      append("Bad insert!\n");
    }
    // After a lone "%" at the end, c is the NUL; stepping over it would make the loop read beyond
    // the text.
    if (c) ++p;
  }
  out[at] = '\0';
  return cut ? pjt::kTextTruncated : rc;
}

// Returns the values in the order of the catalogue's %1 to %8. Pointers and strings share one
// allocation, so the caller releases everything with a single free of *result.
extern "C" pjtRC xcsConvertInserts(uint32_t id, pjtInserts ins, char*** result, int32_t* count) {
  pjttr_entry("xcsConvertInserts");
  std::string values[8];
  char number[16];
  snprintf(number, sizeof number, "%" PRId32, ins.numeric1);
  values[0] = number;
  snprintf(number, sizeof number, "%" PRId32, ins.numeric2);
  values[1] = number;
  // A missing text becomes an empty string, so none of the eight pointers is null.
  for (int i = 0; i < 3; ++i) values[2 + i] = textOf(ins, i) ? textOf(ins, i) : "";
  snprintf(number, sizeof number, "%" PRId32, int32_t(id));
  values[5] = number;
  snprintf(number, sizeof number, "%" PRIX32, uint32_t(ins.numeric1));
  values[6] = number;
  snprintf(number, sizeof number, "%" PRIX32, uint32_t(ins.numeric2));
  values[7] = number;
  size_t size = sizeof(char*) * 8;
  for (const std::string& v : values) size += v.size() + 1;
  auto** block = static_cast<char**>(malloc(size));
  if (!block) {
    raiseNoStorage(2, pjt::kNoStorage, " ");
    pjttr_exit("xcsConvertInserts", pjt::kNoStorage);
    return pjt::kNoStorage;
  }
  // The strings start right behind the eight pointers; characters need no alignment.
  char* strings = reinterpret_cast<char*>(block + 8);
  for (int i = 0; i < 8; ++i) {
    block[i] = strings;
    memcpy(strings, values[i].c_str(), values[i].size() + 1);
    strings += values[i].size() + 1;
  }
  *result = block;
  *count = 8;
  pjttr_exit("xcsConvertInserts", pjt::kOk);
  return pjt::kOk;
}
