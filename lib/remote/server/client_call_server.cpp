// The client-call server: receives each call as request segments (gathered when it spans more
// than one), answers the security exchange and the user-identifier flow on the way, performs
// the call and sends the reply in segments of the transmission size.
#include "client_call_server.h"

#include <ctime>
#include <cstring>

#include "agent_services.h"
#include "call_execution.h"
#include "call_format.h"
#include "channel_context.h"
#include "channel_exits.h"
#include "client_request.h"
#include "conversation.h"
#include "definition_fields.h"
#include "error_segment.h"
#include "return_codes.h"
#include "reusable_buffer.h"
#include "segment_header.h"
#include "session.h"
#include "status_entry_layout.h"
#include "trace.h"
#include "xkm.h"

namespace xk::server {
namespace {

// Longest request decoded where it lies in the conversation's buffer; gather() copies a longer one
// into request_.
constexpr uint32_t kInPlaceLimit = 4000;
constexpr uint8_t kErrorCodeUnexpectedSegment = 10;
constexpr uint8_t kLevelThatSendsDisc = 4;
// Positions in the session's exitCount array.
constexpr uint32_t kExitsReceive = 2, kExitsSend = 1;

RSTE* entryOf(RSES* s) { return reinterpret_cast<RSTE*>(s->statusEntry); }

// A plain range test, so the call types have to stay numbered between CONN and BACK. A value in
// the range that is no known call is turned down later by the decoder's default case.
bool isCallType(uint8_t type) {
  return type >= rriSEG_CLIENT_CONN && type <= rriSEG_CLIENT_BACK;
}

// A received segment: the conversation's buffer, and where its data are now (a receive exit
// may have handed back a buffer of its own).
struct Segment {
  // What ccxFreeMem gets back. Null means that no segment is held, which makes a second release()
  // do nothing.
  uint8_t* buffer = nullptr;
  // Where to read from: the same as `buffer` unless a receive exit moved the data. Only `buffer`
  // is freed.
  uint8_t* data = nullptr;
  uint32_t length = 0;
  uint8_t type() const { return data[rriTSH_OFFSET_TYPE]; }
  uint8_t control() const { return data[rriTSH_OFFSET_CONTROL]; }
};

// run() repeats receive(), take() and release(), so one received segment is held at a time. A
// handler returns 0 to go on to the next segment and anything else to end the session.
class Server {
 public:
  // The limits are copied from the channel definition once, so a later change to the definition
  // does not reach a session already running.
  explicit Server(RWRK* context) : context_(context), s_(context->session) {
    session_.context = context;
    session_.clientCcsid = s_->partnerCcsid;
    const uint8_t* definition = entryOf(s_)->definition;
    session_.maxMsgLength = uint32_t(def::i32(definition, def::kMaxMsgLength));
    session_.heartbeatInterval = def::i32(definition, def::kHeartbeatInterval);
    // The callback keeps this object's address; a Server that was copied or moved would still call
    // the old one.
    session_.heartbeat = [this] { return heartbeat(); };
  }
  // Frees the buffer when run() leaves early, as when a receive exit fails after the segment
  // arrived.
  ~Server() { release(); }

  xecReturnCode run() {
    for (;;) {
      xecReturnCode rc = receive();
      if (rc != 0) return rc;
      bool leave = false;
      rc = take(leave);
      // take() may have freed the buffer or passed it on already; segment_ is then empty and
      // nothing is freed twice.
      release();
      if (rc != 0 || leave) return rc;
    }
  }

 private:
  xecReturnCode protocolError(uint8_t type) {
    const char* name = def::text(entryOf(s_)->definition, def::kChannelName);
    rrxError(&context_->errorBlock, rrcE_PROTOCOL_ERROR, kErrorCodeUnexpectedSegment, type,
             int32_t(def::kChannelNameWidth), name, 0, nullptr, 0, nullptr);
    return rrcE_PROTOCOL_ERROR;
  }

  xecReturnCode receive() {
    segment_ = Segment{};
    xecReturnCode rc = ccxReceive(s_->conversation, &segment_.length, &segment_.buffer,
                                  &s_->retryFlag);
    if (rc != 0) {
      rriCommsError(context_);
      return rc;
    }
    segment_.data = segment_.buffer;
    // Counted before the exit runs, so the status shows the length that came off the conversation.
    countSegmentReceived(s_->statusEntry, segment_.length);
    // Too short to hold a type, so the error carries 0. Passing this test is what lets type() and
    // control() read the header and gather() subtract its length without wrapping.
    if (segment_.length < rriTSH_LENGTH) return protocolError(0);
    if (s_->exitCount[kExitsReceive] > 0) {
      // The buffer holds the segment, and not always the longest one.
      rc = rriCallRcvExit(context_, segment_.length, &segment_.length,
                          segment_.buffer, &segment_.data);
      if (rc != 0) return rc;
      // The exit may have changed the length, so the rule is checked again on its result.
      if (segment_.length < rriTSH_LENGTH) return protocolError(0);
    }
    return 0;
  }

  void release() {
    if (segment_.buffer != nullptr) ccxFreeMem(s_->conversation, segment_.buffer);
    segment_ = Segment{};
  }

  // One received segment: the end of the session, a security or user-identifier segment, or
  // a call's.
  xecReturnCode take(bool& leave) {
    const uint8_t type = segment_.type();
    // Tested before the type, because the ending bit ends the session on any type of segment.
    if (s_->role == rriROLE_NONE || (segment_.control() & rriCTL_ENDING)) {
      leave = true;
      // Read first because it decides the commit: an end that carries an error commits nothing
      // here.
      const xecReturnCode reason = rriAnalyseErrorSegment(context_, segment_.length, segment_.data);
      // Clients below level 4 send no DISC: their end commits.
      if (s_->protocolLevel < kLevelThatSendsDisc && reason == 0) {
        int32_t cc = 0, why = 0;
        rriXKCMIT(context_, &cc, &why);
      }
      return reason;
    }
    if (type == rriSEG_SECURITY) return security();
    if (type == rriSEG_USERID) return userIdentifier();
    if (!isCallType(type)) return protocolError(type);
    return serveCall();
  }

  xecReturnCode security() {
    // The exchange takes the segment over.
    uint8_t* segment = segment_.buffer;
    const uint32_t length = segment_.length;
    if (segment_.data != segment_.buffer) std::memcpy(segment, segment_.data, length);
    // Emptied so that the release() in run() does not free the buffer a second time.
    segment_ = Segment{};
    // Gets the address of the pointer, so the free below goes by the value left in it, which may
    // be null.
    xecReturnCode rc = rriAcceptSecurity(context_, length, &segment, length);
    if (segment != nullptr) ccxFreeMem(s_->conversation, segment);
    // The one code that completes the exchange. Without a security exit `authenticated` stays
    // false even then. A plain 0 is passed back, and run() reads the next segment.
    if (rc == rrcW_BIND_COMPLETE) {
      session_.identity.authenticated = s_->securityExitPresent != 0;
      return 0;
    }
    return rc;
  }

  xecReturnCode userIdentifier() {
    ClientIdentity& who = session_.identity;
    // Replaces the whole identity, `authenticated` included, so a newly named user has to pass the
    // exchange before it can be adopted.
    if (!readUserIdSegment(segment_.data, segment_.length, s_->protocolLevel, who))
      return protocolError(rriSEG_USERID);
    // The user goes into the channel's status; the password stays with this agent.
    std::memcpy(entryOf(s_)->definition + def::kRemoteUserId, who.userId, kShortUserLength);
    // Comes last, since security() gives away the buffer that the identifier was read from.
    if (s_->securityExitPresent) return security();
    return 0;
  }

  // Gathers the call's segments when it needs more than the one received.
  xecReturnCode gather(uint32_t callLength, const uint8_t*& request, uint32_t& length) {
    const uint8_t type = segment_.type();
    const bool last = segment_.control() & rriCTL_LAST;
    // Such a get is copied even when short: gathering releases the segment, so no conversation
    // buffer is held through the wait.
    const bool heartbeatGet = type == rriSEG_CLIENT_GET && session_.heartbeatInterval > 0;
    // This path does not compare the length with callLength; decodeRequest does that for both
    // paths.
    if (last && segment_.length <= kInPlaceLimit && segment_.data == segment_.buffer &&
        !heartbeatGet) {
      request = segment_.data;
      length = segment_.length;
      return 0;
    }
    length = 0;
    for (;;) {
      // The first segment keeps its header and later ones lose theirs: segments of 4000 and 1000
      // bytes gather to 5000 - rriTSH_LENGTH.
      const uint32_t from = length == 0 ? 0 : rriTSH_LENGTH;
      const uint32_t part = segment_.length - from;
      // Added in 64 bits so that the sum cannot wrap past the check, which comes before any
      // storage is grown.
      if (uint64_t(length) + part > callLength) return protocolError(type);
      uint8_t* into = request_.grow(length + part);
      if (into == nullptr) return rrcE_NO_STORAGE;
      std::memcpy(into + length, segment_.data + from, part);
      length += part;
      // Read before release(), which clears the pointer that control() reads through.
      const bool end = segment_.control() & rriCTL_LAST;
      release();
      if (end) break;
      if (xecReturnCode rc = receive()) return rc;
      // A continuation has the type of the first segment and neither starts a call nor ends the
      // session.
      if (segment_.type() != type || (segment_.control() & (rriCTL_FIRST | rriCTL_ENDING)))
        return protocolError(segment_.type());
    }
    // Taken only after the last grow(), which may have moved the storage.
    request = request_.data();
    return 0;
  }

  // Converts a request from another byte order or character set; the reply then goes back in
  // the client's.
  xecReturnCode convertRequest(uint8_t* request, uint32_t length, ClientRequest& call,
                               Decoded& decoded) {
    const uint8_t order = request[rriTSH_OFFSET_BYTE_ORDER];
    // The field is in the sender's order. CCSID 819 is 0x0333: big-endian bytes 03 33 read as
    // little-endian would give 13059, hence the second read for a foreign order.
    uint16_t ccsid = load_le16(request + rriTSH_OFFSET_CCSID);
    if (order != rriBYTE_ORDER_NATIVE) ccsid = load_be16(request + rriTSH_OFFSET_CCSID);
    // Kept before any early return: the reply needs both values, and so does a heartbeat sent
    // while the call waits.
    replyOrder_ = order;
    replyCcsid_ = ccsid;
    if (order == rriBYTE_ORDER_NATIVE && ccsid == s_->ccsid) return 0;
    xecReturnCode rc = rriConvert(context_, request, length, rriBYTE_ORDER_NATIVE, s_->ccsid,
                                  nullptr, nullptr);
    // Get options that cannot be converted are the client's mistake in one call, so the session
    // goes on and the call is answered with the reason.
    if (rc == xecReturnCode(XKRC_GMO_ERROR) && request[rriTSH_OFFSET_TYPE] == rriSEG_CLIENT_GET) {
      call.structureReason = XKRC_GMO_ERROR;
      decoded = Decoded::structureError;
      return 0;
    }
    return rc;
  }

  bool replyConverts() const {
    return replyOrder_ != rriBYTE_ORDER_NATIVE || replyCcsid_ != s_->ccsid;
  }

  xecReturnCode serveCall() {
    const uint8_t type = segment_.type();
    if (!(segment_.control() & rriCTL_FIRST) || segment_.length < call::kCallHeaderEnd)
      return protocolError(type);
    // Big-endian whatever the header's byte order says, and needed here, before conversion, to
    // bound the gathering.
    const uint32_t callLength = load_be32(segment_.data + call::kCallLengthOffset);
    // 64 bits wide, because the overhead on top of a large channel limit could wrap 32.
    const uint64_t largest = uint64_t(session_.maxMsgLength) + kCallOverhead;
    if (callLength < call::kCallHeaderEnd || callLength > largest) return protocolError(type);

    const uint8_t* request = nullptr;
    uint32_t length = 0;
    if (xecReturnCode rc = gather(callLength, request, length)) return rc;
    ClientRequest call;
    Decoded decoded = Decoded::ok;
    // Converts in place; `request` points into the received segment or into request_, both
    // writable.
    if (xecReturnCode rc = convertRequest(const_cast<uint8_t*>(request), length, call, decoded))
      return rc;
    if (decoded == Decoded::ok) {
      decoded = decodeRequest(s_, request, length, callLength, session_.maxMsgLength, call);
      if (decoded == Decoded::protocolError) return protocolError(type);
    } else {
      // The decoder, which otherwise sets the type, was skipped.
      call.type = type;
    }
    RSTE* e = entryOf(s_);
    ++e->messages;
    e->changeTime = uint32_t(std::time(nullptr));

    xecReturnCode ended = 0;
    const uint32_t replyLength = performCall(session_, call, decoded, reply_, &ended);
    xecReturnCode rc = ended;
    // Both tests are needed: the reason alone does not show that the request was refused while
    // being read.
    if (rc == 0) rc = sendReply(replyLength, call.structureReason == XKRC_GMO_ERROR &&
                                                 decoded == Decoded::structureError);
    // Not before performCall returns, since the decoded call points into the request's bytes.
    reply_.done();
    request_.done();
    return rc;
  }

  // The reply of `length` bytes in segments of the transmission size; each later one repeats
  // the header, written over bytes already sent.
  xecReturnCode sendReply(uint32_t length, bool onlyResultConverted) {
    uint8_t* reply = reply_.data();
    // Converted whole before it is cut up, so that no value is split between segments and the
    // header copied below is already in the client's order.
    if (replyConverts()) {
      if (onlyResultConverted) {
        swapResult(reply);
      } else if (xecReturnCode rc = rriConvert(context_, reply, length, replyOrder_, replyCcsid_,
                                                nullptr, nullptr)) {
        return rc;
      }
    }
    const uint32_t size = s_->transmissionSize;
    uint8_t header[rriTSH_LENGTH];
    std::memcpy(header, reply, sizeof header);
    uint32_t at = 0;
    for (bool first = true;; first = false) {
      // With a size of 2000, a 28-byte header and a reply of 5000, the data parts are 2000, 1972
      // and 1028. The second segment starts at 1972, the third at 3944, each 28 bytes before its
      // data.
      const uint32_t room = first ? size : size - rriTSH_LENGTH;
      const uint32_t start = first ? 0 : at - rriTSH_LENGTH;
      const uint32_t data = std::min(room, length - at);
      const bool last = at + data == length;
      uint8_t* segment = reply + start;
      if (!first) std::memcpy(segment, header, sizeof header);
      // Set for each segment, as the saved header has the control byte of the whole reply. A reply
      // that fits one segment gets both bits.
      segment[rriTSH_OFFSET_CONTROL] = uint8_t((first ? rriCTL_FIRST : 0) | (last ? rriCTL_LAST : 0));
      if (xecReturnCode rc = sendSegment(segment, data + (first ? 0 : rriTSH_LENGTH))) return rc;
      at += data;
      if (last) return 0;
    }
  }

  // For reason 2186 only the completion code and reason are in the client's order.
  void swapResult(uint8_t* reply) const {
    if (replyOrder_ == rriBYTE_ORDER_NATIVE) return;
    // 2186 is 0x088A: the bytes 8A 08 00 00 become 00 00 08 8A.
    for (uint32_t at : {call::kCompCodeOffset, call::kReasonOffset})
      store_be32(reply + at, load_le32(reply + at));
  }

  xecReturnCode sendSegment(uint8_t* segment, uint32_t length) {
    if (s_->exitCount[kExitsSend] == 0) return sendCounted(segment, length);
    // Send exits may hand back other data: they work on a conversation buffer.
    void* area = nullptr;
    // The same maximum is given to the exit as the room it has, so the two have to stay equal.
    xecReturnCode rc = ccxAllocMem(s_->conversation, 1, s_->conversation->maxSegmentLength, &area);
    if (rc != 0) {
      rriCommsError(context_);
      return rc;
    }
    auto* buffer = static_cast<uint8_t*>(area);
    std::memcpy(buffer, segment, length);
    rc = rriCallSndExit(context_, s_->conversation->maxSegmentLength, &length, &buffer);
    if (rc == 0) rc = sendCounted(buffer, length);
    // Also reached when the exit or the send failed; the pointer is the one the exit left.
    if (buffer != nullptr) ccxFreeMem(s_->conversation, buffer);
    return rc;
  }

  xecReturnCode sendCounted(uint8_t* segment, uint32_t length) {
    xecReturnCode rc = ccxSend(s_->conversation, length, segment, &s_->retryFlag);
    if (rc != 0) {
      rriCommsError(context_);
      return rc;
    }
    // Only segments that went out are counted, with the length a send exit gave them.
    countSegmentSent(s_->statusEntry, length);
    return 0;
  }

  // A heartbeat during a waiting get, and the client's answer to it. It confirms nothing: the
  // client's unit of work stays as it is.
  xecReturnCode heartbeat() {
    uint8_t beat[rriTSH_LENGTH];
    fillSegmentHeader(beat, rriSEG_HEARTBEAT, rriCTL_ANSWER_REQUESTED, s_->ccsid);
    // convertRequest has run for the waiting get, so these are the current client's order and
    // character set.
    if (replyConverts()) {
      if (xecReturnCode rc = rriConvert(context_, beat, sizeof beat, replyOrder_, replyCcsid_,
                                        nullptr, nullptr))
        return rc;
    }
    if (xecReturnCode rc = sendSegment(beat, sizeof beat)) return rc;
    // receive() overwrites segment_ without freeing it, so whatever is held is set aside and put
    // back at the end.
    Segment held = segment_;
    segment_ = Segment{};
    xecReturnCode rc = receive();
    if (rc == 0) {
      if (segment_.control() & rriCTL_ENDING) {
        rc = rriAnalyseErrorSegment(context_, segment_.length, segment_.data);
        // An end without an error still has to stop the waiting get, and only a non-zero result
        // does that.
        if (rc == 0) rc = rrcE_BIND_FAILED;
      } else if (segment_.type() != rriSEG_HEARTBEAT) {
        rc = protocolError(segment_.type());
      }
    }
    release();
    segment_ = held;
    return rc;
  }

  RWRK* context_;
  RSES* s_;
  ServerSession session_;
  Segment segment_;
  ReusableBuffer request_;
  ReusableBuffer reply_;
  // Set from each request's header by convertRequest; they mean nothing before the first call.
  uint8_t replyOrder_ = rriBYTE_ORDER_NATIVE;
  uint16_t replyCcsid_ = 0;
};

}  // namespace
}  // namespace xk::server

XCS_BEGIN_C

xecReturnCode rriXKIServer(RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rriXKIServer);
  xk::server::Server server(context);
  return trace.exit(server.run());
}

xecReturnCode rriXKCMIT(RWRK* context, int32_t* compCode, int32_t* reason) {
  XKCMIT(context->connectionHandle, compCode, reason);
  // Any completion code other than XKCC_OK gives the reason.
  return *compCode == XKCC_OK ? 0 : xecReturnCode(*reason);
}

XCS_END_C
