// The calls of a client connection on the queue manager, and their replies: the records go back
// in their wire forms with the client's own offsets, as the client laid them out.
#include "call_execution.h"

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "byte_codec.h"
#include "call_format.h"
#include "channel_context.h"
#include "conversation.h"
#include "definition_fields.h"
#include "return_codes.h"
#include "segment_header.h"
#include "status_entry_layout.h"
#include "xki_codec.h"
#include "xki_layouts.h"
#include "xkm.h"

namespace xk::server {
namespace {

// Carries out one decoded client request on the agent's queue-manager connection and builds the
// reply in a reusable buffer. A new Call serves each request and picks the work by segment type.
// Handlers that return records reserve the whole reply before they call the queue manager, append
// behind the header area, and let finish() write the header, completion code, reason and handle
// last. A connect also settles which user the agent works as, and a get may wait in slices while
// the client is watched. A reply length of zero means that nothing is to be sent and that *ended
// says why.
constexpr Order kOrder = Order::little;
constexpr int32_t kAdoptAgent = 10, kAdoptClient = 15;
constexpr int32_t kConnFlagShortFailures = 1, kConnFlagOptionsGiven = 2;
constexpr int32_t kConnOptionsAllowed = 1;
constexpr int32_t kCcsidOfClient = -2;
constexpr int32_t kFirstCharSelector = 2001;
constexpr int64_t kClientCheckInterval = 1000;  // milliseconds

// Reply lengths after a structure error, for clients that did not ask for short ones.
uint32_t longFailureLength(uint8_t type) {
  switch (type) {
    case rriSEG_CLIENT_OPEN: return 384;
    case rriSEG_CLIENT_GET: return 512;
    case rriSEG_CLIENT_PUT: return 564;
    case rriSEG_CLIENT_PUT1: return 900;
    // The other types fail with the bare header, so for them the short and the long form are the
    // same.
    default: return call::kCallHeaderEnd;
  }
}

RSES* sessionOf(const ServerSession& s) { return s.context->session; }

// Needs a session with a status entry; neither pointer is tested here.
const uint8_t* definitionOf(const ServerSession& s) {
  return reinterpret_cast<const RSTE*>(sessionOf(s)->statusEntry)->definition;
}

// The user this process runs as, blank padded to 12: the agent's identity when the channel
// names no MCA user.
void processUser(char user[kShortUserLength]) {
  std::memset(user, ' ', kShortUserLength);
  passwd entry, *found = nullptr;
  // The found entry's strings lie in this buffer, so the name must be copied out before the
  // function returns.
  char text[1024];
  // A user id without an entry gives return code 0 and a null result, hence both tests; in either
  // case the user stays blank. Names longer than 12 characters are cut.
  if (getpwuid_r(geteuid(), &entry, text, sizeof text, &found) == 0 && found != nullptr)
    std::memcpy(user, found->pw_name, std::min(std::strlen(found->pw_name), kShortUserLength));
}

// The state of one request: out_ is the reply, at_ the offset where the next field goes, and cc_,
// reason_ and handle_ collect the results that finish() stores in the header.
class Call {
 public:
  Call(ServerSession& session, ClientRequest& request, ReusableBuffer& reply)
      : s_(session), q_(request), reply_(reply), hconn_(session.context->connectionHandle) {}

  uint32_t run(Decoded decoded, xecReturnCode* ended) {
    *ended = 0;
    // A request that did not decode never reaches the queue manager. No reply has been started
    // yet, so finish() is asked to reserve and zero it.
    if (decoded == Decoded::structureError) {
      reason_ = q_.structureReason;
      cc_ = XKCC_FAILED;
      const bool shortFailures = sessionOf(s_)->sessionFlags & rriSESSION_VERSION2_STRUCTURES;
      return finish(shortFailures ? call::kCallHeaderEnd : longFailureLength(q_.type), true);
    }
    switch (q_.type) {
      case rriSEG_CLIENT_CONN: return connect();
      // A disconnect commits the open work just as a commit does; the connection itself is not
      // ended here.
      case rriSEG_CLIENT_DISC:
      case rriSEG_CLIENT_CMIT:
        XKCMIT(hconn_, &cc_, &reason_);
        return bare();
      case rriSEG_CLIENT_BACK:
        XKBACK(hconn_, &cc_, &reason_);
        return bare();
      case rriSEG_CLIENT_CLOSE:
        // The call gets the address of the member, so the reply carries the handle as the close
        // left it.
        handle_ = q_.handle;
        XKCLOSE(hconn_, &handle_, q_.options, &cc_, &reason_);
        return bare();
      case rriSEG_CLIENT_OPEN: return open();
      case rriSEG_CLIENT_GET: return get(ended);
      case rriSEG_CLIENT_PUT:
      case rriSEG_CLIENT_PUT1: return put();
      case rriSEG_CLIENT_SET:
        XKSET(hconn_, q_.handle, q_.selectorCount, q_.selectors.data(), q_.intAttrCount,
              q_.intAttrs.data(), q_.charAttrLength, const_cast<char*>(q_.charAttrs), &cc_,
              &reason_);
        return bare();
      case rriSEG_CLIENT_INQ: return inquire();
      default: return 0;
    }
  }

 private:
  // Room for a reply of `length` bytes, zeroed; false when there is none.
  bool start(uint32_t length) {
    out_ = reply_.reserve(length);
    if (out_ == nullptr) return false;
    // Only the header area is cleared. What lies behind it may be left over from an earlier reply,
    // so a handler has to write or clear what it sends.
    std::memset(out_, 0, call::kCallHeaderEnd);
    at_ = call::kCallHeaderEnd;
    return true;
  }

  // Writes the headers; the reply is `length` bytes (zero-filled past what was written when
  // `fill`).
  uint32_t finish(uint32_t length, bool fill = false) {
    // Without fill, start() must have succeeded before, because out_ is written below unchecked.
    if (fill) {
      if (!start(length)) return 0;
      std::memset(out_ + call::kCallHeaderEnd, 0, length - call::kCallHeaderEnd);
    }
    fillSegmentHeader(out_, uint8_t(q_.type + rriSEG_REPLY_OFFSET), rriCTL_FIRST,
                      sessionOf(s_)->ccsid);
    // The length is stored big-endian, unlike the codes and the handle after it, which are
    // little-endian.
    store_be32(out_ + call::kCallLengthOffset, length);
    store_le32(out_ + call::kCompCodeOffset, uint32_t(cc_));
    store_le32(out_ + call::kReasonOffset, uint32_t(reason_));
    store_le32(out_ + call::kHandleOffset, uint32_t(handle_));
    return length;
  }

  uint32_t bare() {
    if (!start(call::kCallHeaderEnd)) return 0;
    return finish(call::kCallHeaderEnd);
  }

  // Neither this nor putBytes checks for room: the length given to start() must cover everything
  // appended.
  void put32(uint32_t v) {
    store_le32(out_ + at_, v);
    at_ += 4;
  }
  void putBytes(const void* data, uint32_t n) {
    // The test avoids a memcpy from a null pointer, which is undefined even for zero bytes.
    if (n != 0) std::memcpy(out_ + at_, data, n);
    at_ += n;
  }

  // A descriptor or put options with its arrays, where the client had them.
  void putDescribed(const RecordMap& map, const void* record, int32_t version,
                    const RecordArrays& a, size_t recordsOffsetField, size_t responsesOffsetField) {
    uint8_t* base = out_ + at_;
    // Clears the full extent first, so that gaps between the record and its arrays go out as
    // zeros.
    std::memset(base, 0, a.extent);
    encodeRecord(map, record, version, kOrder, base, a.wireLength);
    // A record too short to hold the offset fields has none to fill in. The one test serves both
    // and relies on the responses field being the later. The stores follow the encoding so that
    // the client's own offsets are what remains.
    if (a.wireLength >= responsesOffsetField + 4) {
      store_le32(base + recordsOffsetField, uint32_t(a.recordsOffset));
      store_le32(base + responsesOffsetField, uint32_t(a.responsesOffset));
    }
    if (!a.records.empty()) std::memcpy(base + a.recordsOffset, a.records.data(), a.records.size());
    if (!a.responses.empty())
      std::memcpy(base + a.responsesOffset, a.responses.data(), a.responses.size() * XKRR_LENGTH);
    at_ += a.extent;
  }
  void putObjectDescriptor() {
    putDescribed(kXkodMap, &q_.od, q_.od.Version, q_.odArrays,
                 offsetof(wire::Xkod, ObjectRecOffset), offsetof(wire::Xkod, ResponseRecOffset));
  }
  void putPutOptions() {
    putDescribed(kXkpmoMap, &q_.pmo, q_.pmo.version, q_.pmoArrays,
                 offsetof(wire::Xkpmo, putMsgRecOffset), offsetof(wire::Xkpmo, responseRecOffset));
  }

  uint32_t connect() {
    const uint8_t* p = q_.conn;
    const int32_t flags = int32_t(load_le32(p + kConnFlagsAt));
    const int32_t options = int32_t(load_le32(p + kConnOptionsAt));
    RWRK* context = s_.context;
    // The flags count only if their four bytes arrived, the last of them at kConnFlagsAt + 3. The
    // choice of short failures stays on the session for later requests.
    if (q_.connLength > kConnFlagsAt + 3 && (flags & kConnFlagShortFailures))
      sessionOf(s_)->sessionFlags |= rriSESSION_VERSION2_STRUCTURES;
    const char first = char(p[kConnNameAt]);
    if (q_.connLength > kConnFlagsAt + 3 && (flags & kConnFlagOptionsGiven) &&
        (options & ~kConnOptionsAllowed) != 0) {
      cc_ = XKCC_FAILED;
      // Option bits other than the allowed one refuse the connect, but only when the client says
      // that it gave options.
      reason_ = XKRC_OPTIONS_ERROR;
    } else if (first != '*' && first != ' ' && first != '\0' &&
               !def::sameText(reinterpret_cast<const char*>(p + kConnNameAt), context->qmgrName,
                              sizeof context->qmgrName)) {
      cc_ = XKCC_FAILED;
      reason_ = XKRC_Q_MGR_NAME_ERROR;
    } else {
      // The adoption sets the completion code and reason, so a failed one is answered as a failed
      // connect.
      adopt();
    }
    return bare();
  }

  // Chooses the identity in order: the client's user if adoptedUser() grants it, else the
  // channel's MCA user, else the user of this process when that one is blank. The token starts as
  // the one the client sent and is replaced only for an adopted client whose security block yields
  // one.
  void adopt() {
    const ClientIdentity& who = s_.identity;
    const char* mcaUser = def::text(definitionOf(s_), def::kMcaUserId);
    char user[kShortUserLength];
    uint8_t token[kAccountingTokenLength];
    std::memcpy(token, q_.conn + kConnAccountingAt, sizeof token);
    int32_t options = kAdoptAgent;
    if (adoptedUser(who, mcaUser, user)) {
      options = kAdoptClient;
      uint8_t fromBlock[kAccountingTokenLength];
      if (tokenFromSecurityBlock(who.securityBlock, fromBlock)) std::memcpy(token, fromBlock, sizeof token);
    } else if (def::sameText(mcaUser, "            ", kShortUserLength)) {
      processUser(user);
    } else {
      def::copyBlankPadded(user, mcaUser, kShortUserLength);
    }
    char application[XK_PUT_APPL_NAME_LENGTH];
    std::memcpy(application, q_.conn + kConnApplNameAt, sizeof application);
    lpiSPIAdoptUser(hconn_, options, user, application,
                    int32_t(load_le32(q_.conn + kConnApplTypeAt)), token, -1, &cc_, &reason_);
    // The agent is marked only after the call went through, so a failed adoption leaves the flag
    // as it was.
    if (cc_ != XKCC_FAILED && (options & XKADOPT_AS_USER))
      s_.context->agentFlags |= rriAGENT_ADOPTED;
  }

  uint32_t open() {
    // Reserved before the open, so that a lack of storage cannot leave a queue open whose handle
    // the client never learns. The extra 4 bytes hold the options.
    if (!start(call::kCallHeaderEnd + q_.odArrays.extent + 4)) return 0;
    XKOPEN(hconn_, &q_.od, q_.options, &handle_, &cc_, &reason_);
    // Encoded after the call, so that the client sees the descriptor as the open left it.
    putObjectDescriptor();
    put32(uint32_t(q_.options));
    return finish(at_);
  }

  void clientCcsid(int32_t& ccsid, bool put) {
    // Zero takes the client's character set for gets and puts alike; -2 does so only for puts and
    // is passed on unchanged for a get.
    if (ccsid == 0 || (put && ccsid == kCcsidOfClient)) ccsid = s_.clientCcsid;
  }

  // A waiting get waits in slices: after each empty one it looks whether the client is still
  // there, so that a vanished client frees its agent at once rather than when the wait ends,
  // and on a channel with heartbeats it sends one each interval. The client's interval goes
  // back into its options.
  void waitingGet(uint8_t* buffer, int32_t& dataLength, xecReturnCode* ended) {
    XKGMO& gmo = q_.gmo;
    const int32_t clientWait = gmo.waitInterval;
    const bool unlimited = clientWait == XKWI_UNLIMITED;
    const bool slices = (gmo.options & XKGMO_WAIT) && (clientWait > 0 || unlimited);
    const int64_t beat = int64_t(s_.heartbeatInterval) * 1000;
    // A heartbeat interval of 300 seconds still gives slices of 1000 ms; an interval of 0 gives
    // the same slices and sends no heartbeats.
    const int64_t slice = beat > 0 ? std::min(beat, kClientCheckInterval) : kClientCheckInterval;
    int64_t left = clientWait, sinceBeat = 0;
    for (;;) {
      const int64_t waits = unlimited ? slice : std::min(slice, left);
      if (slices) gmo.waitInterval = int32_t(waits);
      XKGET(hconn_, q_.handle, &q_.md, &gmo, q_.bufferLength, buffer, &dataLength, &cc_, &reason_);
      // Only an empty slice goes round again; a message or another failure is the client's answer.
      if (!slices || reason_ != XKRC_NO_MSG_AVAILABLE) break;
      // A wait of 2500 ms runs as slices of 1000, 1000 and 500. When the last comes back empty the
      // loop ends with "no message" still in reason_, and the client gets that as its reply.
      if (!unlimited && (left -= waits) <= 0) break;
      if (clientGone()) {
        *ended = rrcE_CONNECTION_CLOSED;
        break;
      }
      // Time is counted in slices waited, not by the clock: with a 5 second interval the heartbeat
      // follows the fifth empty slice. If it fails, *ended is set and get() sends no reply.
      if (beat > 0 && (sinceBeat += waits) >= beat) {
        sinceBeat = 0;
        if ((*ended = s_.heartbeat()) != 0) break;
      }
    }
    gmo.waitInterval = clientWait;
  }

  // True when the client's end of the connection has closed or failed; the closing is
  // recorded as the reason the server ends.
  bool clientGone() {
    const CONV* conv = sessionOf(s_)->conversation;
    // Without a socket there is nothing to watch, and the client counts as present.
    if (conv == nullptr || conv->socket < 0) return false;
    pollfd watch = {conv->socket, POLLRDHUP, 0};
    // The zero timeout makes this a look, not a wait. POLLHUP and POLLERR are reported without
    // being asked for. A failed or interrupted poll counts as a client still there, and the next
    // empty slice looks again.
    if (poll(&watch, 1, 0) != 1 || !(watch.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
    rrxError(&s_.context->errorBlock, rrcE_CONNECTION_CLOSED, 0, 0,
             int32_t(strnlen(conv->partnerAddress, sizeof conv->partnerAddress)),
             conv->partnerAddress, -1, "TCP/IP", 0, nullptr);
    return true;
  }

  uint32_t get(xecReturnCode* ended) {
    // The message is received straight into its final place, behind the header, both records and
    // the 4-byte data length; those are filled in front of it afterwards.
    const uint32_t front = call::kCallHeaderEnd + q_.mdLength + q_.gmoLength + 4;
    if (!start(front + uint32_t(q_.bufferLength))) {
      *ended = rrcE_NO_STORAGE;
      return 0;
    }
    clientCcsid(q_.md.characterSet, false);
    int32_t dataLength = 0;
    waitingGet(out_ + front, dataLength, ended);
    if (*ended != 0) return 0;
    putBytes(&q_.md, q_.mdLength);
    putBytes(&q_.gmo, q_.gmoLength);
    put32(uint32_t(dataLength));
    // The data length can exceed the buffer when a message is truncated. With a buffer of 100 and
    // a length of 250, the length field says 250 and 100 bytes follow. After a failure no data is
    // sent.
    if (cc_ != XKCC_FAILED) at_ += uint32_t(std::clamp(dataLength, 0, q_.bufferLength));
    return finish(at_);
  }

  uint32_t put() {
    const bool one = q_.type == rriSEG_CLIENT_PUT1;
    const uint32_t length = call::kCallHeaderEnd + (one ? q_.odArrays.extent : 0) + q_.mdLength +
                            q_.pmoArrays.extent + 4;
    // Room is made before the put, so that a message is not put when its reply could not be built.
    if (!start(length)) return 0;
    clientCcsid(q_.md.characterSet, true);
    void* data = const_cast<uint8_t*>(q_.data);
    if (one) {
      XKPUT1(hconn_, &q_.od, &q_.md, &q_.pmo, q_.bufferLength, data, &cc_, &reason_);
      // Only a PUT1 returns an object descriptor, ahead of the message descriptor, and its reply
      // handle stays 0.
      putObjectDescriptor();
    } else {
      handle_ = q_.handle;
      XKPUT(hconn_, q_.handle, &q_.md, &q_.pmo, q_.bufferLength, data, &cc_, &reason_);
    }
    putBytes(&q_.md, q_.mdLength);
    putPutOptions();
    put32(uint32_t(q_.bufferLength));
    return finish(at_);
  }

  uint32_t inquire() {
    const uint32_t selectors = 4 * uint32_t(q_.selectorCount);
    const uint32_t ints = 4 * uint32_t(q_.intAttrCount);
    const uint32_t chars = uint32_t(q_.charAttrLength);
    // The reply holds three counts, the selectors, the integers and then the text. With 2
    // selectors, 1 integer and 48 characters, the text starts 12 bytes after kInqReplyDataStart.
    // The characters are read directly into that place, so the fields appended later must end
    // exactly there.
    const uint32_t front = call::kInqReplyDataStart + selectors;
    // The character area gets one more zero byte than asked, so its text always ends.
    if (!start(front + ints + chars + 1)) return 0;
    std::vector<int32_t> intAttrs(size_t(q_.intAttrCount), 0);
    char* charAttrs = reinterpret_cast<char*>(out_ + front + ints);
    std::memset(charAttrs, 0, chars + 1);
    XKINQ(hconn_, q_.handle, q_.selectorCount, q_.selectors.data(), q_.intAttrCount,
          intAttrs.data(), q_.charAttrLength, charAttrs, &cc_, &reason_);
    handle_ = q_.handle;
    if (cc_ == XKCC_FAILED) {
      // A failed inquiry sends its three counts as zero, with no arrays behind them.
      for (int i = 0; i < 3; ++i) put32(0);
      return finish(at_);
    }
    size_t next = 0;
    for (int32_t selector : q_.selectors) {
      // Integers come back in the order of the integer selectors alone, so character selectors
      // (2001 and up) must not advance the index. For selectors 2015, 7, 2006, 9 the values belong
      // to 7 and 9. The second test stops at the client's count when it asked for fewer integers
      // than it named.
      if (selector >= kFirstCharSelector || next >= intAttrs.size()) continue;
      int32_t& value = intAttrs[next++];
      // The client is shown its own character set, and a message length no larger than its
      // connection allows.
      if (selector == XKIA_CODED_CHAR_SET_ID) value = s_.clientCcsid;
      if (selector == XKIA_MAX_MSG_LENGTH) value = std::min(value, int32_t(s_.maxMsgLength));
    }
    // The text is sent only up to its first zero byte, so the count can be smaller than the length
    // asked for.
    const uint32_t text = uint32_t(strnlen(charAttrs, chars));
    put32(uint32_t(q_.selectorCount));
    put32(uint32_t(q_.intAttrCount));
    put32(text);
    for (int32_t selector : q_.selectors) put32(uint32_t(selector));
    for (int32_t value : intAttrs) put32(uint32_t(value));
    // The text already lies here, so only the offset moves on.
    at_ += text;
    return finish(at_);
  }

  ServerSession& s_;
  ClientRequest& q_;
  ReusableBuffer& reply_;
  int32_t hconn_;
  uint8_t* out_ = nullptr;
  uint32_t at_ = 0;
  int32_t cc_ = XKCC_OK, reason_ = XKRC_NONE, handle_ = 0;
};

}  // namespace

uint32_t performCall(ServerSession& session, ClientRequest& request, Decoded decoded,
                     ReusableBuffer& reply, xecReturnCode* ended) {
  Call c(session, request, reply);
  const uint32_t length = c.run(decoded, ended);
  // A zero length thus never reaches the caller without a reason; one set earlier, such as a
  // closed connection, is kept.
  if (length == 0 && *ended == 0) *ended = rrcE_NO_STORAGE;
  return length;
}

}  // namespace xk::server
