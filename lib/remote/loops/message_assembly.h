// Rebuilding one transmission message from the message segments of the receiving loop. Every
// length a segment states is checked against the bytes it carries and against the channel's
// maximum message length before anything is allocated or copied; a fault ends the message.
#ifndef XK_REMOTE_MESSAGE_ASSEMBLY_H
#define XK_REMOTE_MESSAGE_ASSEMBLY_H

#include <cstdint>
#include <vector>

namespace xk::loops {

// What one segment did: a protocol error code with its value (code 0: none), and whether the
// message is now whole.
struct SegmentResult {
  uint32_t faultCode = 0, faultValue = 0;
  bool whole = false;
};

class MessageAssembly {
 public:
  // `segment` is `length` bytes from its segment header on (at least the header's 28).
  SegmentResult take(const uint8_t* segment, uint32_t length, uint32_t maxMessageLength);

  bool inMessage() const { return inMessage_; }
  void abandon() { inMessage_ = false; }
  // Gives back the memory of the last message (between batches).
  void release();

  // The whole message: the transmission header, its descriptor and the data.
  uint8_t* data() { return message_.data(); }
  uint32_t size() const { return total_; }
  // The bytes the message buffer holds, at least size().
  uint32_t room() const { return uint32_t(message_.size()); }
  uint32_t sequence() const { return sequence_; }
  const uint8_t* unitOfWork() const { return luw_; }

 private:
  SegmentResult fault(uint32_t code, uint32_t value);

  bool inMessage_ = false;
  uint32_t total_ = 0, filled_ = 0, nextNumber_ = 0, sequence_ = 0;
  uint8_t luw_[8] = {};
  std::vector<uint8_t> message_;
};

}  // namespace xk::loops

#endif
