// Conversion of a stored channel definition record of any form and content: every length the
// record states is checked before bytes move.
#include <cstdint>
#include <cstring>
#include <vector>

#include "channel_context.h"
#include "channel_def_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RWRK context;
  std::memset(&context, 0, sizeof context);
  context.connectionHandle = -1;
  std::vector<uint8_t> work(xk::kChannelDefWorkLength, 0);
  uint32_t length = uint32_t(std::min(size, work.size()));
  std::memcpy(work.data(), data, length);
  uint32_t reported = 0;
  xk::convertChannel(work.data(), length, reported, &context);
  return 0;
}
