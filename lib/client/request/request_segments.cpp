// Cutting a request into segments: one buffer, reused for every segment of the call.
#include "request_segments.h"

#include <algorithm>
#include <cstring>

#include "byte_codec.h"
#include "segment_header.h"

namespace xk::call {

namespace {

// Fills segments one after another and sends each one that is complete.
class Segmenter {
 public:
  Segmenter(const RequestShape& shape, uint8_t* buffer, uint32_t capacity, const SegmentSend& send)
      : shape_(shape), buffer_(buffer), capacity_(capacity), send_(send) {}

  // The FIRST flag, the call header and the fixed parameters go into the opening segment only;
  // nextSegment gives each later one a bare 28-byte header with control 0. The call length is
  // stored most significant byte first, unlike the three fields after it.
  xecReturnCode run() {
    fillSegmentHeader(buffer_, shape_.type, rriCTL_FIRST, shape_.ccsid);
    store_be32(buffer_ + kCallLengthOffset, shape_.callLength);
    store_le32(buffer_ + kCompCodeOffset, 0);
    store_le32(buffer_ + kReasonOffset, 0);
    store_le32(buffer_ + kHandleOffset, uint32_t(shape_.handle));
    std::memcpy(buffer_ + kCallHeaderEnd, shape_.fixed, shape_.fixedLength);
    used_ = kCallHeaderEnd + shape_.fixedLength;
    for (int i = 0; i < kPartCount; ++i) {
      if (xecReturnCode rc = copyPart(i)) return rc;
    }
    // moreAfter holds the final segment back until here, so the flag can still be set in it. A
    // request that fits in one segment carries both FIRST and LAST.
    buffer_[rriTSH_OFFSET_CONTROL] |= rriCTL_LAST;
    return flush();
  }

 private:
  bool moreAfter(int part, uint32_t offset) const {
    if (offset < shape_.parts[part].length) return true;
    for (int i = part + 1; i < kPartCount; ++i) {
      if (shape_.parts[i].length != 0) return true;
    }
    return false;
  }

  xecReturnCode flush() {
    storeSegmentLength(buffer_, used_);
    return send_(buffer_, used_);
  }

  xecReturnCode nextSegment() {
    // The full segment must go out before the header is rewritten, because both use the same
    // buffer.
    if (xecReturnCode rc = flush()) return rc;
    fillSegmentHeader(buffer_, shape_.type, 0, shape_.ccsid);
    used_ = rriTSH_LENGTH;
    return 0;
  }

  xecReturnCode copyPart(int i) {
    const RequestPart& part = shape_.parts[i];
    if (part.length == 0) return 0;
    if (part.whole && part.length > capacity_ - used_) {
      if (xecReturnCode rc = nextSegment()) return rc;
    }
    uint32_t offset = 0;
    while (offset < part.length) {
      uint32_t n = std::min(part.length - offset, capacity_ - used_);
      std::memcpy(buffer_ + used_, part.data + offset, n);
      used_ += n;
      offset += n;
      // With 100 bytes free, a last part of 150 bytes puts 100 here and 50 at byte 28 of the next
      // segment; one of 100 bytes fills the segment and leaves it for run to flag and send. If the
      // fixed parameters already filled the segment, n is 0 and this test starts a new one.
      if (used_ == capacity_ && moreAfter(i, offset)) {
        if (xecReturnCode rc = nextSegment()) return rc;
      }
    }
    return 0;
  }

  const RequestShape& shape_;
  uint8_t* buffer_;
  uint32_t capacity_;
  const SegmentSend& send_;
  uint32_t used_ = 0;
};

}  // namespace

xecReturnCode sendRequest(const RequestShape& shape, uint8_t* buffer, uint32_t capacity,
                          const SegmentSend& send) {
  return Segmenter(shape, buffer, capacity, send).run();
}

}  // namespace xk::call
