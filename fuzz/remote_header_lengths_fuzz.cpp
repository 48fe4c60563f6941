// The walk over chained headers at the front of message data: it ends, reads nothing past the
// data and never counts more than the whole length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "put.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13) return 0;
  // First 8 bytes: the descriptor's format; then its encoding; then the starting length (0 or
  // 100); the rest is the message data.
  XKMD md = XKMD_DEFAULT;
  std::memcpy(md.format, data, 8);
  std::memcpy(&md.encoding, data + 8, 4);
  uint32_t headers = (data[12] & 1) ? 100 : 0;
  std::vector<uint8_t> message(data + 13, data + size);
  const uint32_t length = uint32_t(message.size());
  GetXKHdrsLen(nullptr, &md, message.data(), length, &headers);
  if (headers > length && !(length == 0 && headers == 0)) abort();
  return 0;
}
