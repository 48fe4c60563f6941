// The initiating side of the security exchange. A client connection without a security exit
// names its user in a user-identifier segment; no password travels.
#include <cctype>
#include <cstring>

#include "agent_services.h"
#include "byte_codec.h"
#include "channel_context.h"
#include "conversation.h"
#include "cs_control.h"
#include "definition_fields.h"
#include "error_segment.h"
#include "return_codes.h"
#include "segment_header.h"
#include "session.h"
#include "status_entry_layout.h"
#include "trace.h"

namespace xk {
namespace {

constexpr uint32_t kDefaultBuffer = 4000;
constexpr uint32_t kEmptySecurityLength = 32;
constexpr uint32_t kUserIdLengthBeforeLevel5 = 56;
constexpr uint32_t kUserIdLength = 160;

// The user-identifier body: "UID ", the user id (12, upper case), a blank password (12), the
// long user id (64) and the security identifier (40, none on this platform).
void fillUserId(uint8_t* segment, uint32_t length) {
  char user[9] = {};
  if (CSCtrl != nullptr) std::memcpy(user, CSCtrl->xihUserName, 8);
  const size_t n = strnlen(user, 8);
  std::memcpy(segment + 28, "UID ", 4);
  std::memset(segment + 32, ' ', 24);
  for (size_t i = 0; i < n; ++i) segment[32 + i] = uint8_t(std::toupper(uint8_t(user[i])));
  if (length < kUserIdLength) return;
  std::memset(segment + 56, ' ', 64);
  std::memcpy(segment + 56, user, n);
  std::memset(segment + 120, 0, 40);
}

const char* channelName(const RSES* s) {
  return def::text(reinterpret_cast<const RSTE*>(s->statusEntry)->definition, def::kChannelName);
}

xecReturnCode recordWithChannel(RWRK* context, xecReturnCode reason, int32_t a1, int32_t a2) {
  rrxError(&context->errorBlock, reason, a1, a2, int32_t(def::kChannelNameWidth),
           channelName(context->session), 0, nullptr, 0, nullptr);
  return reason;
}

}  // namespace
}  // namespace xk

using namespace xk;

XCS_BEGIN_C

xecReturnCode rriInitSecurity(RWRK* context, uint32_t bufferSize, uint8_t** buffer,
                              uint32_t partnerStarts, uint32_t client) {
  FunctionTrace trace(xk::fn::rriInitSecurity);
  RSES* s = context->session;
  if (*buffer == nullptr) {
    void* area = nullptr;
    xecReturnCode rc = ccxAllocMem(s->conversation, 1, kDefaultBuffer, &area);
    if (rc != 0) {
      rriCommsError(context);
      return trace.exit(rc);
    }
    *buffer = static_cast<uint8_t*>(area);
    bufferSize = kDefaultBuffer;
  }
  (void)bufferSize;  // the largest segment built here is 160 bytes

  xecReturnCode rc = 0;
  for (bool firstRound = true;; firstRound = false) {
    // The security exit, when one is loaded, speaks first; without one there is nothing of its
    // own to send.
    if (!partnerStarts && !client) break;
    uint8_t* segment = *buffer;
    uint8_t type = rriSEG_SECURITY;
    uint32_t length = kEmptySecurityLength;
    const bool userId = client && firstRound && !s->securityExitPresent;
    if (userId) {
      type = rriSEG_USERID;
      length = s->protocolLevel < 5 ? kUserIdLengthBeforeLevel5 : kUserIdLength;
    }
    fillSegmentHeader(segment, type, rriCTL_ANSWER_REQUESTED, s->ccsid);
    if (userId) fillUserId(segment, length);
    else store_le32(segment + rriTSH_LENGTH, 0);
    rc = sendSessionSegment(context, segment, length);
    if (rc != 0) break;
    // The user identifier of a client is not answered unless the partner runs a security
    // exit: this side keeps the send turn.
    if (userId && !s->partnerSecurityExit) break;
    s->sendTurn = 0;

    uint32_t received = 0;
    uint8_t* answer = nullptr;
    rc = ccxReceive(s->conversation, &received, &answer, &s->retryFlag);
    if (rc != 0) {
      rriCommsError(context);
      break;
    }
    s->sendTurn = 1;
    countSegmentReceived(s->statusEntry, received);
    bool more = false;
    if (received < rriTSH_LENGTH) {
      rc = recordWithChannel(context, rrcE_PROTOCOL_ERROR, 10, 0);
    } else if ((answer[rriTSH_OFFSET_BYTE_ORDER] != rriBYTE_ORDER_NATIVE ||
                load_le16(answer + rriTSH_OFFSET_CCSID) != s->ccsid) &&
               (rc = rriConvert(context, answer, received, rriBYTE_ORDER_NATIVE, s->ccsid,
                                nullptr, nullptr)) != 0) {
      // a client does not convert: the recorded reason ends the exchange
    } else if (answer[rriTSH_OFFSET_CONTROL] & rriCTL_ENDING) {
      s->role = rriROLE_NONE;
      rc = partnerError(context, received, answer);
    } else if (answer[rriTSH_OFFSET_TYPE] == rriSEG_STATUS) {
      if (answer[rriTSH_OFFSET_CONTROL] & rriCTL_ERROR)
        rc = partnerError(context, received, answer);
      else if (partnerStarts || client) rc = rrcW_BIND_COMPLETE;
      else rc = recordWithChannel(context, rrcE_PROTOCOL_ERROR, 10, rriSEG_STATUS);
    } else if (answer[rriTSH_OFFSET_TYPE] == rriSEG_SECURITY) {
      more = true;  // its data would go to the security exit; there is none to take them
    } else {
      rc = recordWithChannel(context, rrcE_PROTOCOL_ERROR, 10, answer[rriTSH_OFFSET_TYPE]);
    }
    ccxFreeMem(s->conversation, answer);
    if (!more) break;
  }
  return trace.exit(rc);
}

XCS_END_C
