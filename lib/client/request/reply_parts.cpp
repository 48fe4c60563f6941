// Spreading reply data over the reply's parts, bounded by each destination's length.
#include "reply_parts.h"

#include <algorithm>
#include <cstring>

namespace xk::call {

void ReplyParts::feed(const uint8_t* data, uint32_t length,
                      const std::function<void(int)>& onComplete) {
  while (current_ < kPartCount) {
    ReplyPart& part = parts_[current_];
    uint32_t& filled = filled_[current_];
    uint32_t n = std::min(part.wire - filled, length);
    if (part.dest != nullptr && filled < part.copy) {
      uint32_t copied = std::min(n, part.copy - filled);
      std::memcpy(part.dest + filled, data, copied);
    }
    filled += n;
    data += n;
    length -= n;
    if (filled < part.wire) return;  // the part goes on in the next segment
    int finished = current_++;
    if (onComplete) onComplete(finished);
  }
}

}  // namespace xk::call
