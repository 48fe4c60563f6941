// The request engine on a connection's session: segments through the conversation layer,
// counted in the status entry, and the connection's flags and session after the call.
#include "session_call.h"

#include <cstring>

#include "channel_exits.h"
#include "conversation.h"
#include "definition_fields.h"
#include "error_block.h"
#include "make_call.h"
#include "return_codes.h"
#include "segment_header.h"
#include "session.h"
#include "status_entry_layout.h"
#include "xkc.h"

namespace {

// Runs one queuing call on a connection's session and brings the connection's flags, error report
// and session into line with its outcome. MakeCall wraps the session in a channel object and hands
// that to runCall, which sends and receives through it. Segments pass through the session's send
// or receive exits when it has them. An exit may hand back a different buffer, so the channel
// remembers both addresses until the buffer is released. The channel object lives for one call
// only.
class SessionChannel : public xk::call::CallChannel {
 public:
  explicit SessionChannel(RWRK& context) : ctx_(context), s_(*context.session) {}

  RSES* session() override { return &s_; }
  uint32_t transmissionSize() const override { return s_.transmissionSize; }
  uint8_t protocolLevel() const override { return s_.protocolLevel; }
  uint16_t ccsid() const override { return s_.ccsid; }
  uint32_t maxMessageLength() const override {
    if (s_.statusEntry == nullptr) return 0;
    return uint32_t(xk::def::i32(entry()->definition, xk::def::kMaxMsgLength));
  }
  void allowVersion2Structures() override { s_.sessionFlags |= rriSESSION_VERSION2_STRUCTURES; }

  // With send exits every buffer has room for what an exit may write into it.
  xecReturnCode allocSendBuffer(uint32_t length, uint8_t** buffer) override {
    if (sendExits() && length < ccxMIN_BUFFER) length = ccxMIN_BUFFER;
    void* address = nullptr;
    xecReturnCode rc = ccxAllocMem(s_.conversation, 1, length, &address);
    *buffer = static_cast<uint8_t*>(address);
    // Remembered so that send can tell the exits the buffer's real size, not just the length of
    // the segment in it.
    sendBuffer_ = *buffer;
    sendBufferSize_ = length;
    return rc;
  }
  void freeSendBuffer(uint8_t* buffer) override {
    // The send chain may have replaced the buffer by a larger one.
    if (buffer == replacedBuffer_) buffer = replacement_;
    replacedBuffer_ = replacement_ = nullptr;
    if (buffer != nullptr) ccxFreeMem(s_.conversation, buffer);
  }

  xecReturnCode send(uint8_t* segment, uint32_t length) override {
    if (sendExits()) {
      const uint32_t size = segment == sendBuffer_ ? sendBufferSize_ : length;
      uint8_t* buffer = segment;
      xecReturnCode rc = rriCallSndExit(&ctx_, size, &length, &buffer);
      // Recorded before the result is tested, so that freeSendBuffer finds the replacement even
      // when the exit failed. The caller still knows only the address it allocated.
      if (buffer != segment) {
        replacedBuffer_ = segment;
        replacement_ = buffer;
      }
      if (rc != 0) return rc;
      segment = buffer;
    }
    int32_t retry = 0;
    xecReturnCode rc = ccxSend(s_.conversation, length, segment, &retry);
    if (rc != 0) return commsFailure(rc);
    // Counted only once ccxSend has succeeded, with the length the exits left.
    if (s_.statusEntry != nullptr) xk::countSegmentSent(s_.statusEntry, length);
    return 0;
  }
  // With receive exits the caller reads the chain's last buffer; the conversation's buffer is
  // given back when the caller releases that one.
  xecReturnCode receive(uint8_t** segment, uint32_t* length) override {
    int32_t retry = 0;
    xecReturnCode rc = ccxReceive(s_.conversation, length, segment, &retry);
    if (rc != 0) return commsFailure(rc);
    // Counted before the exits run, so the length is the one that arrived.
    if (s_.statusEntry != nullptr) xk::countSegmentReceived(s_.statusEntry, *length);
    if (s_.exitCount[2] == 0) return 0;
    uint8_t* out = nullptr;
    rc = rriCallRcvExit(&ctx_, *length, length, *segment, &out);
    if (out != *segment) {
      received_ = *segment;
      receivedView_ = out;
    }
    // The caller gets a null segment when an exit fails, so the release has to happen here.
    if (rc != 0) {
      releaseReceived(out);
      *segment = nullptr;
      return rc;
    }
    *segment = out;
    return 0;
  }
  void releaseReceived(uint8_t* segment) override {
    if (segment != nullptr && segment == receivedView_) segment = received_;
    received_ = receivedView_ = nullptr;
    if (segment != nullptr) ccxFreeMem(s_.conversation, segment);
  }
  // A heartbeat is answered in the buffer it came in, which is a whole segment header long.
  xecReturnCode echoHeartbeat(uint8_t* segment) override {
    // Without send exits the received buffer goes straight back. An exit may write more than the
    // 28 header bytes, so with exits the header is copied into a buffer of at least ccxMIN_BUFFER.
    if (!sendExits()) return send(segment, rriTSH_LENGTH);
    uint8_t* buffer = nullptr;
    xecReturnCode rc = allocSendBuffer(rriTSH_LENGTH, &buffer);
    if (rc != 0) return commsFailure(rc);
    std::memcpy(buffer, segment, rriTSH_LENGTH);
    rc = send(buffer, rriTSH_LENGTH);
    freeSendBuffer(buffer);
    return rc;
  }
  void setWaiting(bool waiting) override { s_.sendTurn = waiting ? 0 : 1; }
  xecReturnCode protocolError(uint8_t segmentType) override {
    const char* name = s_.statusEntry != nullptr
                           ? xk::def::text(entry()->definition, xk::def::kChannelName)
                           : "";
    rrxError(&ctx_.errorBlock, rrcE_PROTOCOL_ERROR, 10, segmentType,
             int32_t(std::strlen(name) < xk::def::kChannelNameWidth ? std::strlen(name)
                                                                    : xk::def::kChannelNameWidth),
             name, 0, nullptr, 0, nullptr);
    return rrcE_PROTOCOL_ERROR;
  }

 private:
  const RSTE* entry() const { return reinterpret_cast<const RSTE*>(s_.statusEntry); }
  bool sendExits() const { return s_.exitCount[1] > 0; }
  // Used for conversation and allocation failures, with rc passed on unchanged; a failed exit
  // returns its code without coming through here.
  xecReturnCode commsFailure(xecReturnCode rc) {
    rriCommsError(&ctx_);
    return rc;
  }

  RWRK& ctx_;
  RSES& s_;
  uint8_t* sendBuffer_ = nullptr;
  uint32_t sendBufferSize_ = 0;
  uint8_t* replacedBuffer_ = nullptr;
  uint8_t* replacement_ = nullptr;
  uint8_t* received_ = nullptr;
  uint8_t* receivedView_ = nullptr;
};

}  // namespace

xecReturnCode MakeCall(RXKC* connection, uint8_t requestType, int32_t* hobj, int32_t* compCode,
                       int32_t* reason, void* p7, void* p8, void* p9, void* p10, int32_t* p11,
                       int32_t* p12, int32_t* p13) {
  connection->flags |= rxkcCALL_IN_PROGRESS;
  RWRK& context = connection->context;
  xecReturnCode rc = 0;
  // Without a session the call fails with rc 0; the reason still sets rxkcBROKEN below, and there
  // is no session to free.
  if (context.session == nullptr) {
    *compCode = XKCC_FAILED;
    *reason = XKRC_CONNECTION_BROKEN;
  } else {
    SessionChannel channel(context);
    xk::call::CallArgs args{p7, p8, p9, p10, p11, p12, p13};
    rc = xk::call::runCall(channel, requestType, hobj, compCode, reason, args);
  }
  // Reported before the session is freed below, and for any reason left in the block, whether or
  // not the connection broke.
  if (context.errorBlock.reason != 0)
    rrxReportError(context.subpool, &context.errorBlock, rrxDEST_ERROR_LOG);
  connection->flags &= ~uint32_t(rxkcCALL_IN_PROGRESS);
  if (*reason == XKRC_CONNECTION_BROKEN) {
    connection->flags |= rxkcBROKEN;
    // Reason 2009 with rc 0 marks the connection broken but keeps its session; a nonzero rc with
    // another reason does neither. The result of rriFreeSess is dropped, so the caller sees the
    // call's own code.
    if (rc != 0 && context.session != nullptr) {
      uint32_t reported = 0;
      rriFreeSess("", &context, &reported);
    }
  }
  return rc;
}
