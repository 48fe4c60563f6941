// The request engine on a connection's session: segments through the conversation layer,
// counted in the status entry, and the connection's flags and session after the call.
#include "session_call.h"

#include <cstring>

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

  xecReturnCode allocSendBuffer(uint32_t length, uint8_t** buffer) override {
    void* address = nullptr;
    xecReturnCode rc = ccxAllocMem(s_.conversation, 1, length, &address);
    *buffer = static_cast<uint8_t*>(address);
    return rc;
  }
  void freeSendBuffer(uint8_t* buffer) override { ccxFreeMem(s_.conversation, buffer); }

  // A client session starts only without send and receive exits (the session start refuses a
  // definition that names any), so segments go to the conversation as they are.
  xecReturnCode send(uint8_t* segment, uint32_t length) override {
    int32_t retry = 0;
    xecReturnCode rc = ccxSend(s_.conversation, length, segment, &retry);
    if (rc != 0) return commsFailure(rc);
    if (s_.statusEntry != nullptr) xk::countSegmentSent(s_.statusEntry, length);
    return 0;
  }
  xecReturnCode receive(uint8_t** segment, uint32_t* length) override {
    int32_t retry = 0;
    xecReturnCode rc = ccxReceive(s_.conversation, length, segment, &retry);
    if (rc != 0) return commsFailure(rc);
    if (s_.statusEntry != nullptr) xk::countSegmentReceived(s_.statusEntry, *length);
    return 0;
  }
  void releaseReceived(uint8_t* segment) override { ccxFreeMem(s_.conversation, segment); }
  xecReturnCode echoHeartbeat(uint8_t* segment) override {
    return send(segment, rriTSH_LENGTH);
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
  xecReturnCode commsFailure(xecReturnCode rc) {
    rriCommsError(&ctx_);
    return rc;
  }

  RWRK& ctx_;
  RSES& s_;
};

}  // namespace

xecReturnCode MakeCall(RXKC* connection, uint8_t requestType, int32_t* hobj, int32_t* compCode,
                       int32_t* reason, void* p7, void* p8, void* p9, void* p10, int32_t* p11,
                       int32_t* p12, int32_t* p13) {
  connection->flags |= rxkcCALL_IN_PROGRESS;
  RWRK& context = connection->context;
  xecReturnCode rc = 0;
  if (context.session == nullptr) {
    *compCode = XKCC_FAILED;
    *reason = XKRC_CONNECTION_BROKEN;
  } else {
    SessionChannel channel(context);
    xk::call::CallArgs args{p7, p8, p9, p10, p11, p12, p13};
    rc = xk::call::runCall(channel, requestType, hobj, compCode, reason, args);
  }
  if (context.errorBlock.reason != 0)
    rrxReportError(context.subpool, &context.errorBlock, rrxDEST_ERROR_LOG);
  connection->flags &= ~uint32_t(rxkcCALL_IN_PROGRESS);
  if (*reason == XKRC_CONNECTION_BROKEN) {
    connection->flags |= rxkcBROKEN;
    if (rc != 0 && context.session != nullptr) {
      uint32_t reported = 0;
      rriFreeSess("", &context, &reported);
    }
  }
  return rc;
}
