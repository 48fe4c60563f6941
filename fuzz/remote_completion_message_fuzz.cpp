// Completion message reader over arbitrary bytes: a message it takes is whole, and each text
// insert of the error block it carries ends within its field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "initiator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  RCOM m;
  if (!xk::control::readCompletionMessage(bytes.data(), bytes.size(), m)) return 0;
  if (size < sizeof m) abort();
  const RERR& b = m.errorBlock;
  for (const char* text : {b.text1, b.text2, b.text3})
    if (strnlen(text, sizeof b.text1) == sizeof b.text1) abort();
  return 0;
}
