// The receiving loop's reassembly of messages from their segments: whatever the segments state,
// it reads nothing past a segment, writes nothing past the message it sized, and a whole
// message holds at least its transmission header.
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "message_assembly.h"
#include "segment_header.h"
#include "transmission_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // First 4 bytes: the channel's maximum message length (kept small enough to fuzz quickly);
  // then the segments, each length-prefixed, from their segment header on.
  const uint32_t maxMessage = (data[0] | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16) & 0xFFFFF;
  xk::loops::MessageAssembly assembly;
  for (const auto& segment : xk::fuzz::lengthPrefixedPieces(data + 4, size - 4)) {
    if (segment.size() < rriTSH_LENGTH) continue;
    const xk::loops::SegmentResult got =
        assembly.take(segment.data(), uint32_t(segment.size()), maxMessage);
    if (got.whole && (got.faultCode != 0 || assembly.size() < xk::put::kTransmissionPrefix))
      abort();
  }
  return 0;
}
