// Ping of a sending channel: a session with the partner in ping mode, one block of data sent
// and its echo read back, without moving any message.
#include <cstring>
#include <vector>

#include "agent_services.h"
#include "batch.h"
#include "cache_lookup.h"
#include "byte_codec.h"
#include "channel_context.h"
#include "channel_control.h"
#include "channel_def.h"
#include "control_scope.h"
#include "conversation.h"
#include "error_block.h"
#include "error_segment.h"
#include "function_ids.h"
#include "return_codes.h"
#include "segment_header.h"
#include "session.h"
#include "status_access.h"
#include "status_entry_layout.h"
#include "trace.h"
#include "xkcd.h"

namespace xk::control {
namespace {

constexpr uint32_t kLengthWord = 4;

bool pingable(int32_t type) {
  return type == XKCHT_SENDER || type == XKCHT_SERVER || type == XKCHT_CLUSSDR;
}

void recordWithName(RWRK* c, xecReturnCode code, int32_t value, const char* channelName) {
  rrxError(&c->errorBlock, code, value, 0, 20, channelName, 0, nullptr, 0, nullptr);
}

// The request's length word capped at what one segment of the session carries; a word too
// small to cover itself still sends itself.
uint32_t capRequest(uint8_t* request, uint32_t transmissionSize) {
  uint32_t length = load_le32(request);
  const uint32_t room = transmissionSize > rriTSH_LENGTH ? transmissionSize - rriTSH_LENGTH : 0;
  if (length > room) length = room;
  if (length < kLengthWord) length = kLengthWord;
  store_le32(request, length);
  return length;
}

// Sends the request in one ping segment and reads the partner's answer into the reply.
xecReturnCode exchange(RWRK* c, const char* channelName, uint8_t* request, uint8_t* reply) {
  RSES* s = c->session;
  const uint32_t requestLength = capRequest(request, s->transmissionSize);
  std::vector<uint8_t> segment(rriTSH_LENGTH + requestLength);
  uint8_t* seg = segment.data();
  fillSegmentHeader(seg, rriSEG_PING, rriCTL_ANSWER_REQUESTED, s->ccsid);
  const auto* e = reinterpret_cast<const RSTE*>(s->statusEntry);
  std::memcpy(seg + rriTSH_OFFSET_IDENTIFIER, e->batchSync + rriCALLER_BATCH_ID_OFFSET, 8);
  std::memcpy(seg + rriTSH_LENGTH, request, requestLength);
  if (xecReturnCode rc = batch::sendFlow(c, &seg, s->transmissionSize, uint32_t(segment.size())))
    return rc;

  uint8_t* buffer = nullptr;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  xecReturnCode rc = batch::receiveFlow(c, &buffer, &data, &length);
  if (rc == 0) {
    const uint8_t type = data[rriTSH_OFFSET_TYPE];
    if (type == rriSEG_PING) {
      uint32_t echoed = length - rriTSH_LENGTH;
      if (echoed > requestLength) echoed = requestLength;
      std::memcpy(reply, data + rriTSH_LENGTH, echoed);
      store_le32(reply, echoed);
    } else if (type == rriSEG_STATUS) {
      if (rriAnalyseErrorSegment(c, length, data) == 0) {
        recordWithName(c, rrcE_BIND_FAILED, 0, channelName);
      }
      rc = c->errorBlock.reason;
    } else {
      recordWithName(c, rrcE_PROTOCOL_ERROR, type, channelName);
      rc = rrcE_PROTOCOL_ERROR;
    }
  }
  if (buffer != nullptr) ccxFreeMem(s->conversation, buffer);
  return rc;
}

}  // namespace
}  // namespace xk::control

using namespace xk::control;

XCS_BEGIN_C

xecReturnCode rrxPingChannel(const char* channelName, uint8_t* request, uint8_t* reply, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rrxPingChannel);
  ControlScope scope(c);
  if (xecReturnCode rc = scope.connect()) return trace.exit(rc);
  CacheLookup cache(c);
  std::vector<uint8_t> definition;
  bool fromCache = false;
  if (xecReturnCode rc =
          findDefinition(c, channelName, CacheUse::clusterSenders, cache, definition, fromCache))
    return trace.exit(rc);
  if (!pingable(xk::status::channelTypeOf(definition.data()))) {
    recordWithName(c, rrcE_PING_INVALID, 0, channelName);
    return trace.exit(rrcE_PING_INVALID);
  }
  // The session takes the status table with it when it ends; a caller that had it keeps it.
  const bool hadTable = c->statusTable != nullptr;
  if (xecReturnCode rc = rrxAccessStatusTable(1, c)) return trace.exit(rc);
  xecReturnCode rc = rriInitSess(c, definition.data(), rriMODE_PING);
  if (rc == 0) rc = exchange(c, channelName, request, reply);
  if (c->session != nullptr) {
    const RERR outcome = c->errorBlock;
    uint32_t reported = 0;
    rriFreeSess(channelName, c, &reported);
    c->errorBlock = outcome;
  }
  if (hadTable) rrxAccessStatusTable(1, c);
  return trace.exit(rc);
}

XCS_END_C
