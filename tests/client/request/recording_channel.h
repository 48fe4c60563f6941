// Test helper: a call channel that keeps every segment the engine sends and answers from a
// list of reply segments, over a real session record.
#ifndef XK_TESTS_CLIENT_RECORDING_CHANNEL_H
#define XK_TESTS_CLIENT_RECORDING_CHANNEL_H

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "call_channel.h"
#include "channel_context.h"
#include "return_codes.h"

namespace xk::test {

// Keeps a call entirely in memory: send copies each segment into sent, and receive hands out the
// front of replies. The public fields set up the channel's answers beforehand and hold what was
// recorded afterwards. Buffers given out by allocSendBuffer and receive belong to the caller until
// freeSendBuffer or releaseReceived takes them back, and buffersHeld returns to 0 when each has
// come back once. The session record is a member, so pointers to it are valid as long as the
// channel lives.
class RecordingChannel : public xk::call::CallChannel {
 public:
  // With the flag already set, allowVersion2Structures changes nothing until the flag is cleared
  // through sessionRecord.
  RecordingChannel() { session_.sessionFlags = rriSESSION_VERSION2_STRUCTURES; }

  uint32_t transmission = 4096;
  uint8_t level = 4;
  uint32_t maxMessage = 4194304;
  bool allocFails = false;
  xecReturnCode sendFailure = 0;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<std::vector<uint8_t>> echoed;
  std::deque<std::vector<uint8_t>> replies;
  uint8_t protocolErrorType = 0;
  bool waiting = false;
  int buffersHeld = 0;

  RSES& sessionRecord() { return session_; }

  RSES* session() override { return &session_; }
  uint32_t transmissionSize() const override { return transmission; }
  uint8_t protocolLevel() const override { return level; }
  uint16_t ccsid() const override { return 850; }
  uint32_t maxMessageLength() const override { return maxMessage; }
  void allowVersion2Structures() override {
    session_.sessionFlags |= rriSESSION_VERSION2_STRUCTURES;
  }
  xecReturnCode allocSendBuffer(uint32_t length, uint8_t** buffer) override {
    // A refused request leaves the buffer pointer and the count as they were, so there is nothing
    // to free.
    if (allocFails) return rrcE_BAD_PARAMETER;
    *buffer = new uint8_t[length];
    ++buffersHeld;
    return 0;
  }
  void freeSendBuffer(uint8_t* buffer) override {
    delete[] buffer;
    --buffersHeld;
  }
  xecReturnCode send(uint8_t* segment, uint32_t length) override {
    // A failing send records nothing, so sent lists just the segments that were accepted.
    if (sendFailure != 0) return sendFailure;
    sent.emplace_back(segment, segment + length);
    return 0;
  }
  xecReturnCode receive(uint8_t** segment, uint32_t* length) override {
    // An empty list is an error and not a wait, so asking for one reply too many ends the call
    // instead of hanging it.
    if (replies.empty()) return rrcE_BAD_PARAMETER;
    std::vector<uint8_t> next = std::move(replies.front());
    replies.pop_front();
    *length = uint32_t(next.size());
    *segment = new uint8_t[next.size() + 1];
    std::memcpy(*segment, next.data(), next.size());
    ++buffersHeld;
    return 0;
  }
  void releaseReceived(uint8_t* segment) override {
    delete[] segment;
    --buffersHeld;
  }
  xecReturnCode echoHeartbeat(uint8_t* segment) override {
    // Copies 28 bytes, the length of a segment header, whatever the segment's own length, so the
    // caller must pass at least that many.
    echoed.emplace_back(segment, segment + 28);
    return 0;
  }
  void setWaiting(bool w) override { waiting = w; }
  xecReturnCode protocolError(uint8_t type) override {
    protocolErrorType = type;
    return rrcE_PROTOCOL_ERROR;
  }

 private:
  RSES session_{};
};

}  // namespace xk::test

#endif
