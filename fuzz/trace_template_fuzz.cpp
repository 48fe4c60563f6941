// Fuzzes the trace template reader: any text as a template; a template that reads without
// errors then formats a small fixed trace, so that the interpreter runs what the reader built.
#include <cstdint>
#include <cstdio>
#include <string>

#include "trace_formatter.h"

namespace {

// A flow record and an event record with a few bytes of text.
const uint8_t kTrace[] = {
    0x18, 0, 0xDE, 0x30, 0x05, 0, 0x17, 0x02, 1, 0, 0, 0, 2, 0, 0, 0,
    3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0,
    0x0C, 0, 0xE7, 0x30, 0, 0, 0, 0x06, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 'c', 'd',
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xk::tfmt::TemplateSet t =
      xk::tfmt::readTemplate(std::string(reinterpret_cast<const char*>(data), size));
  if (!t.errors.empty()) return 0;
  FILE* in = fmemopen(const_cast<uint8_t*>(kTrace), sizeof kTrace, "rb");
  FILE* out = fopen("/dev/null", "w");
  if (in != nullptr && out != nullptr) xk::tfmt::formatTrace(in, out, t, {});
  if (in != nullptr) fclose(in);
  if (out != nullptr) fclose(out);
  return 0;
}
