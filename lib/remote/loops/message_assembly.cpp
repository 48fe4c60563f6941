/*
 * Joins numbered segments into one message buffer. The first segment fixes the total length,
 * sequence number and unit of work; later ones must follow in number order. Any fault drops the
 * message, so the next segment is taken as a first one.
 */
#include "message_assembly.h"

#include <cstring>

#include "byte_codec.h"
#include "loops.h"
#include "segment_header.h"
#include "transmission_header.h"

namespace xk::loops {

SegmentResult MessageAssembly::take(const uint8_t* seg, uint32_t length,
                                    uint32_t maxMessageLength) {
  if (length < kMessageDataOffset) return fault(kLengthError, 0);
  const uint8_t control = seg[rriTSH_OFFSET_CONTROL];
  const uint32_t number = load_le32(seg + kSegmentNumberOffset);
  const uint32_t bytes = load_le32(seg + kSegmentBytesOffset);
  if (bytes > length - kMessageDataOffset) return fault(kLengthError, bytes);
  if (!inMessage_) {
    if (length < kMinFirstSegment) return fault(kLengthError, 0);
    const uint32_t announced = load_le32(seg + kMessageLengthOffset);
    // The second test keeps the sum below from wrapping.
    if (announced > maxMessageLength || announced > UINT32_MAX - put::kTransmissionPrefix)
      return fault(kLengthError, announced);
    // Only a message of several segments must start at number 0, since nextNumber_ counts from
    // there.
    if (!(control & rriCTL_LAST) && number != 0) return fault(kSegmentNumberError, number);
    total_ = announced + put::kTransmissionPrefix;
    // Sized in steps of a page with room beyond the message, so that a message exit can add
    // to it in place; reused while large enough.
    if (message_.size() < total_) message_.resize(size_t((uint64_t(announced) + 4524) / 4096 * 4096));
    filled_ = 0;
    nextNumber_ = 0;
    sequence_ = load_le32(seg + kSequenceOffset);
    std::memcpy(luw_, seg + rriTSH_OFFSET_IDENTIFIER, sizeof luw_);
    inMessage_ = true;
  } else if (number != nextNumber_) {
    return fault(kSegmentNumberError, number);
  }
  // filled_ never exceeds total_, so the subtraction cannot wrap.
  if (bytes > total_ - filled_) return fault(kLengthError, filled_ + bytes);
  std::memcpy(message_.data() + filled_, seg + kMessageDataOffset, bytes);
  filled_ += bytes;
  ++nextNumber_;
  if (!(control & rriCTL_LAST)) return {};
  inMessage_ = false;
  // The last segment came, but fewer bytes arrived than the first one announced.
  if (filled_ != total_) return fault(kLengthError, filled_);
  return {0, 0, true};
}

void MessageAssembly::release() {
  // clear() alone would keep the capacity; the emptied vector makes the next first segment
  // allocate again.
  message_.clear();
  message_.shrink_to_fit();
}

SegmentResult MessageAssembly::fault(uint32_t code, uint32_t value) {
  inMessage_ = false;
  return {code, value, false};
}

}  // namespace xk::loops
