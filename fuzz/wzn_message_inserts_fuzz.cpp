// Inserts into arbitrary message texts: the catalogue's insert builder and AddInserts, with
// numbers and texts taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wznxcs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  int32_t n1, n2;
  memcpy(&n1, data, 4);
  memcpy(&n2, data + 4, 4);
  const uint32_t room = data[8];
  const size_t cut = data[9] % 4;
  const std::string rest(reinterpret_cast<const char*>(data + 10), size - 10);
  // The text up to the first NUL, and the rest of the input as the three text inserts.
  const std::string text = rest.substr(0, rest.find('\0'));
  const std::string tail = text.size() < rest.size() ? rest.substr(text.size() + 1) : std::string();
  const std::string t1 = tail.substr(0, tail.size() / 2), t2 = tail.substr(tail.size() / 2);
  pjtInserts ins{n1, n2, {{850, t1.c_str()}, {850, cut == 1 ? nullptr : t2.c_str()}, {850, cut == 2 ? nullptr : ""}}};
  char* out = nullptr;
  uint32_t length = 0;
  if (pjtConvertInserts(uint32_t(n1 ^ n2), text.c_str(), ins, 850, &out, &length) == 0) {
    if (strlen(out) != length) __builtin_trap();
    free(out);
  }
  std::string buffer(room, 'x');
  AddInserts(text.c_str(), room ? buffer.data() : nullptr, room, ins, 0);
  char** strings = nullptr;
  int32_t count = 0;
  if (xcsConvertInserts(uint32_t(n1), ins, &strings, &count) == 0) free(strings);
  return 0;
}
