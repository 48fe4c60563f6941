// The security exchange after a session's initial data: both roles, with the security exit
// where the channel has one. A client connection without a security exit names its user in
// a user-identifier segment; no password travels.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "agent_services.h"
#include "byte_codec.h"
#include "channel_context.h"
#include "conversation.h"
#include "cs_control.h"
#include "definition_fields.h"
#include "error_segment.h"
#include "exit_call.h"
#include "return_codes.h"
#include "segment_header.h"
#include "session.h"
#include "status_entry_layout.h"
#include "trace.h"

namespace xk {
namespace {

constexpr uint32_t kDefaultBuffer = ccxMIN_BUFFER;
constexpr uint32_t kSecurityHeader = 32;  // segment header and the data length
constexpr uint32_t kUserIdLengthBeforeLevel5 = 56;
constexpr uint32_t kUserIdLength = 160;
constexpr size_t kShortUserWidth = 12;
constexpr size_t kLongUserWidth = 64;

// The user-identifier body: "UID ", the user id (12, upper case), a blank password (12), the
// long user id (64, the user name whole) and the security identifier (40, none here).
void fillUserId(uint8_t* segment, uint32_t length) {
  // The control block keeps eight characters of the name; the long id carries it whole.
  char user[kLongUserWidth + 1] = {};
  passwd entry, *found = nullptr;
  char text[1024];
  if (getpwuid_r(geteuid(), &entry, text, sizeof text, &found) == 0 && found != nullptr) {
    std::strncpy(user, found->pw_name, kLongUserWidth);
  } else if (CSCtrl != nullptr) {
    std::memcpy(user, CSCtrl->xihUserName, std::min(sizeof CSCtrl->xihUserName, kLongUserWidth));
  }
  const size_t n = strnlen(user, kLongUserWidth);
  std::memcpy(segment + 28, "UID ", 4);
  std::memset(segment + 32, ' ', 24);
  for (size_t i = 0; i < n && i < kShortUserWidth; ++i)
    segment[32 + i] = uint8_t(std::toupper(uint8_t(user[i])));
  if (length < kUserIdLength) return;
  std::memset(segment + 56, ' ', kLongUserWidth);
  std::memcpy(segment + 56, user, n);
  std::memset(segment + 120, 0, 40);
}

// The remote user fields of the definition that a security exit may set: what it named of the
// partner is what changed across its call.
struct RemoteUser {
  char shortId[kShortUserWidth];
  int32_t length;
  const char* pointer;
  uint8_t securityId[40];

  explicit RemoteUser(const XKCD& cd)
      : length(cd.RemoteUserIdLength), pointer(cd.RemoteUserIdPtr) {
    std::memcpy(shortId, cd.RemoteUserId, sizeof shortId);
    std::memcpy(securityId, cd.RemoteSecurityId, sizeof securityId);
  }
  bool operator==(const RemoteUser& o) const {
    return std::memcmp(shortId, o.shortId, sizeof shortId) == 0 && length == o.length &&
           pointer == o.pointer && std::memcmp(securityId, o.securityId, sizeof securityId) == 0;
  }
};

uint32_t significantLength(const char* text, size_t n) {
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return uint32_t(n);
}

// The partner's user as the exit named it, the long identifier when it gave one, with its
// security block.
void notePartnerUser(RSES* s, const RemoteUser& before, const XKCD& cd) {
  const RemoteUser after(cd);
  if (after == before) return;
  char user[kLongUserWidth];
  std::memset(user, ' ', sizeof user);
  if (after.pointer != nullptr && after.length > 0) {
    std::memcpy(user, after.pointer, std::min<size_t>(size_t(after.length), kLongUserWidth));
  } else {
    std::memcpy(user, after.shortId, kShortUserWidth);
  }
  s->partnerUserIdLength = significantLength(user, sizeof user);
  std::memcpy(s->partnerUserId, user, sizeof user);
  std::memcpy(s->partnerSecurityBlock, after.securityId, sizeof s->partnerSecurityBlock);
}

// A partner is authenticated when the exchange ended well after this side's exit took part.
void noteAuthentication(RSES* s, xecReturnCode rc) {
  if ((rc == 0 || rc == rrcW_BIND_COMPLETE) && s->securityExitCalled) s->partnerAuthenticated = 1;
}

xecReturnCode recordWithChannel(RWRK* context, xecReturnCode reason, int32_t a1, int32_t a2) {
  const char* name = sessionChannelName(context->session);
  rrxError(&context->errorBlock, reason, a1, a2, int32_t(strnlen(name, def::kChannelNameWidth)),
           name, 0, nullptr, 0, nullptr);
  return reason;
}

// One side of the exchange: its segment buffer, what the exit last answered and what it
// gave to send.
class Exchange {
 public:
  Exchange(RWRK* context, uint32_t bufferSize, uint8_t** buffer)
      : context_(context), s_(context->session), size_(bufferSize), buffer_(buffer) {}

  xecReturnCode ensureBuffer() {
    if (*buffer_ != nullptr) return 0;
    return replaceBuffer(kDefaultBuffer);
  }

  // Calls the security exit with the data at offset 32 of the buffer; *send tells whether it
  // gave data to send.
  xecReturnCode callSecurityExit(int32_t reason, int32_t& dataLength, bool& send) {
    send = false;
    XKCXP block;
    fillExitParameters(block, s_, XKXT_CHANNEL_SEC_EXIT, reason);
    // The reply carries its own 32-byte header within the transmission size.
    block.MaxSegmentSize = int32_t(s_->transmissionSize) - int32_t(kSecurityHeader);
    int32_t agentLength = int32_t(size_ - kSecurityHeader);
    RXEN& entry = s_->securityExit;
    const char* name = def::text(entryDefinition(), def::kSecurityExitName);
    ExitDefinition definition(s_);
    const RemoteUser before(*definition.get());
    xecReturnCode rc = callExit(context_, entry, name, block, definition, &dataLength,
                                &agentLength, *buffer_ + kSecurityHeader);
    notePartnerUser(s_, before, *definition.get());
    definition.writeBack();
    s_->securityExitCalled = 1;
    std::memcpy(s_->partnerQMgrName, block.PartnerQueueManager, sizeof s_->partnerQMgrName);
    if (rc != 0) return rc;
    lastResponse_ = block.Response;
    switch (block.Response) {
      case XKXCC_CLOSE_CHANNEL:
      case XKXCC_SUPPRESS_FUNCTION:
        return terminatedByExit(context_, name);
      case XKXCC_OK:
        return 0;
      case XKXCC_SEND_SEC_MSG:
      case XKXCC_SEND_AND_REQUEST_SEC_MSG:
        break;
      default:
        return invalidExitResponse(context_, block, name);
    }
    rc = checkExitBuffer(context_, block, name, entry);
    if (rc == 0) rc = checkExitLengths(context_, block, name, dataLength, agentLength, entry);
    if (rc != 0) return rc;
    if (block.ResponseFlags & XKXR2_USE_EXIT_BUFFER) {
      const uint32_t needed = uint32_t(dataLength) + kSecurityHeader;
      if (needed > size_ && (rc = replaceBuffer(needed)) != 0) return rc;
      std::memcpy(*buffer_ + kSecurityHeader, entry.exitBuffer, size_t(dataLength));
    }
    send = true;
    return 0;
  }

  bool exitLoaded() const { return s_->securityExit.loaded != 0; }
  bool expectedReply() const { return lastResponse_ == XKXCC_SEND_AND_REQUEST_SEC_MSG; }

  xecReturnCode send(uint8_t type, uint32_t dataLength) {
    uint8_t* segment = *buffer_;
    fillSegmentHeader(segment, type, rriCTL_ANSWER_REQUESTED, s_->ccsid);
    uint32_t length = kSecurityHeader + dataLength;
    if (type == rriSEG_USERID) {
      length = s_->protocolLevel < 5 ? kUserIdLengthBeforeLevel5 : kUserIdLength;
      fillUserId(segment, length);
    } else {
      store_le32(segment + rriTSH_LENGTH, dataLength);
    }
    xecReturnCode rc = sendSessionSegment(context_, segment, length);
    if (rc == 0) s_->sendTurn = 0;
    return rc;
  }

  enum class Reply { security, complete, failed };

  // Receives the partner's segment; a security segment's data (bounded by what arrived) go to
  // offset 32 of the buffer as the exit's next input.
  Reply receive(xecReturnCode& rc, int32_t& dataLength) {
    uint32_t received = 0;
    uint8_t* answer = nullptr;
    rc = ccxReceive(s_->conversation, &received, &answer, &s_->retryFlag);
    if (rc != 0) {
      rriCommsError(context_);
      return Reply::failed;
    }
    s_->sendTurn = 1;
    countSegmentReceived(s_->statusEntry, received);
    Reply reply = Reply::failed;
    rc = 0;
    if (received < rriTSH_LENGTH) {
      rc = recordWithChannel(context_, rrcE_PROTOCOL_ERROR, 10, 0);
    } else if ((answer[rriTSH_OFFSET_BYTE_ORDER] != rriBYTE_ORDER_NATIVE ||
                load_le16(answer + rriTSH_OFFSET_CCSID) != s_->ccsid) &&
               (rc = rriConvert(context_, answer, received, rriBYTE_ORDER_NATIVE, s_->ccsid,
                                nullptr, nullptr)) != 0) {
      // the recorded conversion failure ends the exchange
    } else if (answer[rriTSH_OFFSET_CONTROL] & rriCTL_ENDING) {
      s_->role = rriROLE_NONE;
      rc = partnerError(context_, received, answer);
    } else if (answer[rriTSH_OFFSET_TYPE] == rriSEG_STATUS) {
      if (answer[rriTSH_OFFSET_CONTROL] & rriCTL_ERROR) rc = partnerError(context_, received, answer);
      else reply = Reply::complete;
    } else if (answer[rriTSH_OFFSET_TYPE] == rriSEG_SECURITY) {
      rc = takeData(answer, received, dataLength);
      if (rc == 0) reply = Reply::security;
    } else {
      rc = recordWithChannel(context_, rrcE_PROTOCOL_ERROR, 10, answer[rriTSH_OFFSET_TYPE]);
    }
    ccxFreeMem(s_->conversation, answer);
    return reply;
  }

  // The data of a received security segment, as far as the bytes received hold them.
  xecReturnCode takeData(const uint8_t* segment, uint32_t received, int32_t& dataLength) {
    uint32_t length = received >= kSecurityHeader ? load_le32(segment + rriTSH_LENGTH) : 0;
    length = std::min(length, received >= kSecurityHeader ? received - kSecurityHeader : 0u);
    if (length + kSecurityHeader > size_) {
      if (xecReturnCode rc = replaceBuffer(length + kSecurityHeader)) return rc;
    }
    std::memcpy(*buffer_ + kSecurityHeader, segment + kSecurityHeader, length);
    dataLength = int32_t(length);
    return 0;
  }

 private:
  uint8_t* entryDefinition() { return reinterpret_cast<RSTE*>(s_->statusEntry)->definition; }

  xecReturnCode replaceBuffer(uint32_t size) {
    if (*buffer_ != nullptr) ccxFreeMem(s_->conversation, *buffer_);
    *buffer_ = nullptr;
    void* area = nullptr;
    xecReturnCode rc = ccxAllocMem(s_->conversation, 1, std::max(size, kDefaultBuffer), &area);
    if (rc != 0) {
      rriCommsError(context_);
      return rc;
    }
    *buffer_ = static_cast<uint8_t*>(area);
    size_ = std::max(size, kDefaultBuffer);
    return 0;
  }

  RWRK* context_;
  RSES* s_;
  uint32_t size_;
  uint8_t** buffer_;
  int32_t lastResponse_ = 0;
};

}  // namespace

void forgetPartner(RSES* s) {
  s->partnerUserIdLength = 0;
  std::memset(s->partnerUserId, ' ', sizeof s->partnerUserId);
  std::memset(s->partnerSecurityBlock, 0, sizeof s->partnerSecurityBlock);
  s->partnerAuthenticated = 0;
}

}  // namespace xk

using namespace xk;

XCS_BEGIN_C

xecReturnCode rriInitSecurity(RWRK* context, uint32_t bufferSize, uint8_t** buffer,
                              uint32_t partnerStarts, uint32_t client) {
  FunctionTrace trace(xk::fn::rriInitSecurity);
  RSES* s = context->session;
  Exchange exchange(context, *buffer != nullptr ? bufferSize : 0, buffer);
  xecReturnCode rc = exchange.ensureBuffer();
  if (rc != 0) return trace.exit(rc);
  trustOff(context);
  int32_t reason = XKXR_INIT_SEC;
  int32_t dataLength = 0;
  for (bool firstRound = true;; firstRound = false) {
    bool send = false;
    if (exchange.exitLoaded() && !(firstRound && partnerStarts)) {
      rc = exchange.callSecurityExit(reason, dataLength, send);
      if (rc != 0) break;
    }
    if (!send && !partnerStarts && !client) break;
    uint8_t type = rriSEG_SECURITY;
    const bool userId = !send && client && firstRound && !exchange.exitLoaded();
    if (userId) type = rriSEG_USERID;
    rc = exchange.send(type, send ? uint32_t(dataLength) : 0);
    if (rc != 0) break;
    // The user identifier of a client is not answered unless the partner runs a security exit.
    if (userId && !s->partnerSecurityExit) {
      s->sendTurn = 1;
      break;
    }
    const Exchange::Reply reply = exchange.receive(rc, dataLength);
    if (reply == Exchange::Reply::failed) break;
    if (reply == Exchange::Reply::complete) {
      if (exchange.expectedReply()) rc = recordWithChannel(context, rrcE_SECURITY_NOT_RECEIVED, 0, 0);
      else if (partnerStarts || client) rc = rrcW_BIND_COMPLETE;
      else rc = recordWithChannel(context, rrcE_PROTOCOL_ERROR, 10, rriSEG_STATUS);
      break;
    }
    reason = XKXR_SEC_MSG;
  }
  trustOn(context);
  noteAuthentication(s, rc);
  return trace.exit(rc);
}

xecReturnCode rriAcceptSecurity(RWRK* context, uint32_t bufferSize, uint8_t** buffer,
                                uint32_t received) {
  FunctionTrace trace(xk::fn::rriAcceptSecurity);
  RSES* s = context->session;
  (void)bufferSize;
  // The received segment goes back to the conversation; its data move into a buffer of this
  // side's own that the exit can answer in.
  uint8_t* segment = *buffer;
  *buffer = nullptr;
  Exchange exchange(context, 0, buffer);
  int32_t dataLength = 0;
  xecReturnCode rc = exchange.ensureBuffer();
  if (rc == 0 && segment[rriTSH_OFFSET_TYPE] != rriSEG_USERID)
    rc = exchange.takeData(segment, received, dataLength);
  ccxFreeMem(s->conversation, segment);
  if (rc != 0) return trace.exit(rc);
  trustOff(context);
  const bool keepAnswering = s->role == rriROLE_SERVER_CONNECTION ||
                             (dataLength == 0 && !s->securityExitCalled);
  int32_t reason = dataLength == 0 ? XKXR_INIT_SEC : XKXR_SEC_MSG;
  for (;;) {
    bool send = false;
    bool complete = false;
    if (exchange.exitLoaded()) {
      rc = exchange.callSecurityExit(reason, dataLength, send);
      if (rc != 0) break;
      complete = !send && keepAnswering;
    } else {
      complete = dataLength == 0;
    }
    rc = exchange.send(complete ? rriSEG_STATUS : rriSEG_SECURITY, send ? uint32_t(dataLength) : 0);
    if (rc != 0) break;
    if (complete) {
      rc = rrcW_BIND_COMPLETE;
      break;
    }
    if (!keepAnswering) break;
    const Exchange::Reply reply = exchange.receive(rc, dataLength);
    if (reply == Exchange::Reply::failed) break;
    if (reply == Exchange::Reply::complete) {
      rc = exchange.expectedReply() ? recordWithChannel(context, rrcE_SECURITY_NOT_RECEIVED, 0, 0)
                                    : rrcW_BIND_COMPLETE;
      break;
    }
    reason = XKXR_SEC_MSG;
  }
  trustOn(context);
  noteAuthentication(s, rc);
  return trace.exit(rc);
}

XCS_END_C
