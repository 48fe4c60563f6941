// One queuing call over a session: request parts from the caller's records, the segments out,
// the reply segments in, and the results back into the caller's records.
#include "make_call.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "byte_codec.h"
#include "reply_parts.h"
#include "request_segments.h"
#include "segment_header.h"
#include "structure_sizes.h"
#include "xkc.h"
#include "xki_codec.h"
#include "xki_layouts.h"

namespace xk::call {

// Fills `out`, which must have room for the long form whichever form results, and returns how many
// bytes of it count. `qmgrName` is copied as kConnNameLength bytes with no search for a
// terminator, so a shorter string must already be padded.
uint32_t buildConnParameters(uint8_t* out, const char* qmgrName, const int32_t* options,
                             uint8_t protocolLevel) {
  Writer w(out, kConnParamsLong);
  w.bytes(qmgrName, kConnNameLength);
  // The whole array goes out, so it starts zeroed: the bytes behind a short name are then zeros
  // rather than stack contents. A longer name is cut to leave room for the terminator.
  char program[kConnProgramNameLength] = {};
  std::snprintf(program, sizeof program, "%s", program_invocation_short_name);
  w.bytes(program, sizeof program);
  w.u32(kConnApplicationType, Order::little);
  // Accounting token: the number of digits, the numeric user id, zero fill, and 6 at the end.
  uint8_t token[kConnAccountingLength] = {};
  char digits[32];
  int n = std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(getuid()));
  // Keeps a negative snprintf result from becoming a huge copy length. User id 1000 gives n = 4
  // and a token of 4, then the characters "1000", then zeros up to the closing 6.
  n = std::clamp(n, 0, 30);
  token[0] = uint8_t(n);
  std::memcpy(token + 1, digits, size_t(n));
  token[kConnAccountingLength - 1] = 6;
  w.bytes(token, sizeof token);
  if (protocolLevel < kConnProtocolWithFlags) return kConnParamsShort;
  // The flag tells options of value 0 from no options at all, since the word after it is 0 in both
  // cases.
  w.u32(kConnFlagShortFailures | (options != nullptr ? kConnFlagOptionsGiven : 0), Order::little);
  w.u32(options != nullptr ? uint32_t(*options) : 0, Order::little);
  return kConnParamsLong;
}

namespace {

constexpr uint32_t kLargestDescriptor = XKOD_WIRE_LENGTH_3;
// Compared with 64-bit sums before they are narrowed, so no length that passes can have wrapped.
constexpr uint64_t kLargestCall = 0x7FFFFFFF;

// An object descriptor or put-message options with its record arrays: the caller's record, its
// wire copy with the arrays as offsets, and what the reply brings back.
struct Described {
  uint32_t wireLength = 0;
  // Points at the caller's own array, as `responses` does: the request is sent from there and the
  // reply is copied back to the same place, so neither is freed here.
  uint8_t* records = nullptr;  // object or put-message records
  uint32_t recordsLength = 0;
  XKRR* responses = nullptr;
  uint32_t responsesLength = 0;
  uint8_t out[kLargestDescriptor] = {};
  // Collects the record as it arrives, possibly over several segments; the caller's record is
  // changed when all of it is there to be decoded.
  uint8_t in[kLargestDescriptor] = {};
};

// Serves a single call: seenFirst_, ended_ and the planned parts are not reset. The reply is read
// with the lengths that prepare() worked out, so exchange() depends on prepare() having succeeded.
class Call {
 public:
  Call(CallChannel& channel, uint8_t type, int32_t* hobj, int32_t* compCode, int32_t* reason,
       const CallArgs& args)
      : ch_(channel), type_(type), hobj_(hobj), cc_(compCode), rc_(reason), a_(args) {}

  xecReturnCode run() {
    *cc_ = XKCC_OK;
    *rc_ = XKRC_NONE;
    // Stays 0 when prepare() stops the call, so a bad argument shows in the completion and reason
    // codes while the return value is kept for session failures.
    xecReturnCode rc = 0;
    if (prepare()) rc = exchange();
    if (sendBuffer_ != nullptr) ch_.freeSendBuffer(sendBuffer_);
    // A session failure after a failing reply header keeps the reason the queue manager gave;
    // otherwise the caller would see success or a warning for a call that was cut off.
    if (rc != 0 && *cc_ != XKCC_FAILED) fail(XKRC_CONNECTION_BROKEN);
    return rc;
  }

 private:
  bool fail(int32_t reason) {
    *cc_ = XKCC_FAILED;
    *rc_ = reason;
    return false;
  }
  // The size operations return a length and report trouble through cc_, which run() has set to OK
  // beforehand. A warning does not stop the call.
  bool sizeFailed() const { return *cc_ == XKCC_FAILED; }

  // The meaning of an argument slot depends on the call type: p7 is a descriptor for open and
  // put1, but the selectors for set and inquire and the name for connect. Check the type before
  // using these accessors.
  XKOD* od() const { return static_cast<XKOD*>(a_.p7); }
  XKMD* md() const { return static_cast<XKMD*>(a_.p8); }
  XKGMO* gmo() const { return static_cast<XKGMO*>(a_.p9); }
  XKPMO* pmo() const { return static_cast<XKPMO*>(a_.p9); }
  bool hasMessage() const { return type_ == rriSEG_CLIENT_GET || hasPutOptions(); }
  bool hasDescriptor() const { return type_ == rriSEG_CLIENT_OPEN || type_ == rriSEG_CLIENT_PUT1; }
  bool hasPutOptions() const {
    return type_ == rriSEG_CLIENT_PUT || type_ == rriSEG_CLIENT_PUT1;
  }

  // Lengths of the records and their arrays, through the session's size operations.
  bool sizeRecords() {
    RSES* s = ch_.session();
    // The null checks come before the size operations are given the pointers. With several
    // missing, the first in this order decides the reason.
    if (hasDescriptor() && od() == nullptr) return fail(XKRC_OD_ERROR);
    if (hasMessage() && md() == nullptr) return fail(XKRC_MD_ERROR);
    if (type_ == rriSEG_CLIENT_GET && gmo() == nullptr) return fail(XKRC_GMO_ERROR);
    if (hasPutOptions() && pmo() == nullptr) return fail(XKRC_PMO_ERROR);
    if (hasDescriptor()) {
      XKOR* records = nullptr;
      odD_.wireLength = uint32_t(rriWireSizeofXKOD(s, od(), &records, &odD_.responses, cc_, rc_));
      if (sizeFailed()) return false;
      odD_.records = reinterpret_cast<uint8_t*>(records);
      // The count field is read from version 2 on; an earlier version counts as having no records.
      uint64_t count = od()->Version >= XKOD_VERSION_2 ? uint32_t(od()->RecsPresent) : 0;
      if (records != nullptr) odD_.recordsLength = uint32_t(count * XKOR_LENGTH);
      if (odD_.responses != nullptr) odD_.responsesLength = uint32_t(count * XKRR_LENGTH);
    }
    if (type_ == rriSEG_CLIENT_GET || hasPutOptions()) {
      mdLength_ = uint32_t(rriWireSizeofXKMD(s, md(), cc_, rc_));
      if (sizeFailed()) return false;
    }
    if (type_ == rriSEG_CLIENT_GET) {
      gmoLength_ = uint32_t(rriWireSizeofXKGMO(s, gmo(), cc_, rc_));
      if (sizeFailed()) return false;
    }
    if (hasPutOptions()) {
      void* records = nullptr;
      pmoD_.wireLength = uint32_t(rriWireSizeofXKPMO(s, pmo(), &records, &pmoD_.responses, cc_, rc_));
      if (sizeFailed()) return false;
      pmoD_.records = static_cast<uint8_t*>(records);
      uint64_t count = pmo()->version >= XKPMO_VERSION_2 ? uint32_t(pmo()->recsPresent) : 0;
      // The length of one put-message record depends on which fields the caller selected, unlike
      // the fixed length of an object record.
      if (records != nullptr)
        pmoD_.recordsLength = uint32_t(count * putMsgRecordLength(pmo()->putMsgRecordFields));
      if (pmoD_.responses != nullptr) pmoD_.responsesLength = uint32_t(count * XKRR_LENGTH);
    }
    return true;
  }

  // Request and expected reply lengths, both with the 44 header bytes.
  bool workOutLengths() {
    // For a get with mdLength_ 364, gmoLength_ 72 and a 100-byte buffer, the request is 44 + 4 +
    // 364 + 72 = 484 and the reply 584, so callLength_ becomes 584. A put is the other way round:
    // the data travels in the request.
    uint64_t request = kCallHeaderEnd, reply = kCallHeaderEnd;
    uint64_t od = uint64_t(odD_.wireLength) + odD_.recordsLength + odD_.responsesLength;
    uint64_t pm = uint64_t(mdLength_) + pmoD_.wireLength + pmoD_.recordsLength + pmoD_.responsesLength;
    switch (type_) {
      case rriSEG_CLIENT_CONN:
        // Counts the long form; which form is used is settled later, in shapeRequest().
        request = kCallHeaderEnd + kConnParamsLong;
        break;
      case rriSEG_CLIENT_CLOSE:
        request = kCallHeaderEnd + 4;
        break;
      case rriSEG_CLIENT_OPEN:
        request = reply = kCallHeaderEnd + od + 4;
        break;
      case rriSEG_CLIENT_GET:
        request = kCallHeaderEnd + 4 + mdLength_ + gmoLength_;
        reply = request + bufferLength_;
        break;
      case rriSEG_CLIENT_PUT:
      case rriSEG_CLIENT_PUT1:
        reply = kCallHeaderEnd + pm + 4 + (type_ == rriSEG_CLIENT_PUT1 ? od : 0);
        request = reply + bufferLength_;
        break;
      case rriSEG_CLIENT_SET:
        request = kCallHeaderEnd + kCountsLength + 4 * uint64_t(selectors_) + 4 * uint64_t(ints_) +
                  chars_;
        break;
      case rriSEG_CLIENT_INQ:
        request = kCallHeaderEnd + kCountsLength + 4 * uint64_t(selectors_);
        reply = kCallHeaderEnd + kCountsLength + 1 + 4 * uint64_t(selectors_) + 4 * uint64_t(ints_) +
                chars_;
        break;
      default:
        break;
    }
    // The sums need 64 bits: 0x40000000 selectors take 0x100000000 bytes, which would be 0 in 32
    // bits and pass this test.
    if (std::max(request, reply) > kLargestCall)
      return fail(hasMessage() ? XKRC_DATA_LENGTH_ERROR : XKRC_RECS_PRESENT_ERROR);
    requestLength_ = uint32_t(request);
    callLength_ = uint32_t(std::max(request, reply));
    return true;
  }

  // False means that nothing is to be sent, which is not necessarily a failure. The counts must be
  // taken before workOutLengths() uses them, and the buffer is allocated last so that no earlier
  // exit has to free it.
  bool prepare() {
    transmissionSize_ = ch_.transmissionSize();
    if (transmissionSize_ < kMinTransmissionSize) return fail(XKRC_BUFFER_LENGTH_ERROR);
    if (hasMessage()) {
      // A negative length counts as 0, and then a null buffer is accepted. The pointer p11 itself
      // must be valid for these calls.
      bufferLength_ = uint32_t(std::max(*a_.p11, 0));
      if (bufferLength_ > ch_.maxMessageLength()) return fail(XKRC_DATA_LENGTH_ERROR);
      if (bufferLength_ != 0 && a_.p10 == nullptr) return fail(XKRC_BUFFER_ERROR);
      // A get stores the length of the message through p12 when the reply arrives.
      if (type_ == rriSEG_CLIENT_GET && a_.p12 == nullptr) return fail(XKRC_DATA_LENGTH_ERROR);
    }
    if (type_ == rriSEG_CLIENT_SET || type_ == rriSEG_CLIENT_INQ) {
      selectors_ = uint32_t(std::max(*a_.p11, 0));
      ints_ = uint32_t(std::max(*a_.p12, 0));
      chars_ = uint32_t(std::max(*a_.p13, 0));
    }
    if (!sizeRecords() || !workOutLengths()) return false;
    // Below this protocol level a disconnect sends nothing and still completes with the OK that
    // run() stored.
    if (type_ == rriSEG_CLIENT_DISC && ch_.protocolLevel() < kDiscProtocolLevel) return false;
    // One segment at most, however long the request: 484 bytes with a transmission size of 32768
    // need 484, a request of 100000 needs 32768.
    uint32_t bufferLength = std::min(requestLength_, transmissionSize_);
    if (ch_.allocSendBuffer(bufferLength, &sendBuffer_) != 0 || sendBuffer_ == nullptr) {
      // Whatever a failed allocation left in the pointer must not reach the free in run().
      sendBuffer_ = nullptr;
      return fail(XKRC_STORAGE_NOT_AVAILABLE);
    }
    sendCapacity_ = bufferLength;
    return true;
  }

  // The wire copy of a descriptor or options, its record arrays given as offsets after it.
  void encodeDescribed(const RecordMap& map, const void* record, int32_t version, Described& d,
                       size_t recordsOffsetField, size_t responsesOffsetField) {
    encodeRecord(map, record, version, Order::little, d.out, sizeof d.out);
    // Offsets count from the start of the wire record, with the arrays directly behind it: a
    // wireLength of 200 and 96 bytes of records give 200 and 296. They are stored after
    // encodeRecord, which would otherwise overwrite them.
    if (d.records != nullptr) store_le32(d.out + recordsOffsetField, d.wireLength);
    if (d.responses != nullptr) store_le32(d.out + responsesOffsetField, d.wireLength + d.recordsLength);
  }

  // The parts hold pointers, not copies, into the caller's records and this object's members, so
  // both must stay unchanged until sendRequest has returned.
  void shapeRequest(RequestShape& shape) {
    shape.type = type_;
    shape.ccsid = ch_.ccsid();
    shape.callLength = callLength_;
    // For the other types hobj_ is not read and the handle goes out as 0; an open gets its handle
    // from the reply.
    shape.handle = (type_ == rriSEG_CLIENT_CLOSE || type_ == rriSEG_CLIENT_GET ||
                    type_ == rriSEG_CLIENT_PUT || type_ == rriSEG_CLIENT_SET ||
                    type_ == rriSEG_CLIENT_INQ) ? *hobj_ : 0;
    shape.fixed = fixed_;
    auto part = [&](Part p, const void* data, uint32_t length, bool whole = false) {
      shape.parts[p] = RequestPart{static_cast<const uint8_t*>(data), length, whole};
    };
    switch (type_) {
      case rriSEG_CLIENT_CONN:
        shape.fixedLength = buildConnParameters(fixed_, static_cast<const char*>(a_.p7), a_.p11,
                                                ch_.protocolLevel());
        // The same level test as in buildConnParameters, so version 2 structures are allowed
        // exactly when the long parameters are sent.
        if (ch_.protocolLevel() >= kConnProtocolWithFlags) ch_.allowVersion2Structures();
        break;
      case rriSEG_CLIENT_CLOSE:
        store_le32(fixed_, uint32_t(*a_.p11));
        shape.fixedLength = 4;
        break;
      case rriSEG_CLIENT_SET:
      case rriSEG_CLIENT_INQ:
        // These are the counts with negatives already raised to 0, so they agree with the part
        // lengths below. An inquire sends all three to state its room, but of the arrays only the
        // selectors, because the other two are filled by the reply.
        store_le32(fixed_, selectors_);
        store_le32(fixed_ + 4, ints_);
        store_le32(fixed_ + 8, chars_);
        shape.fixedLength = kCountsLength;
        part(kSelectors, a_.p7, 4 * selectors_);
        if (type_ == rriSEG_CLIENT_SET) {
          part(kIntAttrs, a_.p8, 4 * ints_);
          part(kCharAttrs, a_.p9, chars_);
        }
        break;
      default:
        break;
    }
    if (hasDescriptor()) {
      encodeDescribed(kXkodMap, od(), od()->Version, odD_, offsetof(wire::Xkod, ObjectRecOffset),
                      offsetof(wire::Xkod, ResponseRecOffset));
      part(kObjectDescriptor, odD_.out, odD_.wireLength, true);
      part(kObjectRecords, odD_.records, odD_.recordsLength);
      part(kObjectResponses, odD_.responses, odD_.responsesLength);
    }
    if (type_ == rriSEG_CLIENT_OPEN) part(kOpenOptions, a_.p11, 4);
    // The message descriptor and the get options are sent straight from the caller's memory, with
    // no wire copy; they carry no record arrays that would need offsets.
    if (type_ == rriSEG_CLIENT_GET || hasPutOptions()) part(kMessageDescriptor, md(), mdLength_);
    if (type_ == rriSEG_CLIENT_GET) part(kGetOptions, gmo(), gmoLength_);
    if (hasPutOptions()) {
      encodeDescribed(kXkpmoMap, pmo(), pmo()->version, pmoD_,
                      offsetof(wire::Xkpmo, putMsgRecOffset),
                      offsetof(wire::Xkpmo, responseRecOffset));
      part(kPutOptions, pmoD_.out, pmoD_.wireLength, true);
      part(kPutMsgRecords, pmoD_.records, pmoD_.recordsLength);
      part(kPutResponses, pmoD_.responses, pmoD_.responsesLength);
    }
    if (hasMessage()) {
      // Kept in a member because the part still points at it after this function returns. For a
      // get the word states the room in the caller's buffer; for a put, the length of the data
      // that follows.
      store_le32(bufferLengthWord_, bufferLength_);
      part(kBufferLength, bufferLengthWord_, 4);
    }
    if (hasPutOptions()) part(kMessageData, a_.p10, bufferLength_);
  }

  xecReturnCode exchange() {
    RequestShape shape;
    shapeRequest(shape);
    xecReturnCode rc = sendRequest(shape, sendBuffer_, sendCapacity_,
                                   [this](uint8_t* segment, uint32_t length) {
                                     return ch_.send(segment, length);
                                   });
    // Released on success and failure alike, before the wait for the reply. Clearing the pointer
    // keeps run() from freeing it again.
    ch_.freeSendBuffer(sendBuffer_);
    sendBuffer_ = nullptr;
    if (rc != 0) return rc;
    ch_.setWaiting(true);
    return receiveReply();
  }

  // Reads reply segments until the last one of the reply has been consumed.
  xecReturnCode receiveReply() {
    for (;;) {
      uint8_t* segment = nullptr;
      uint32_t length = 0;
      if (xecReturnCode rc = ch_.receive(&segment, &length)) return rc;
      bool last = false;
      xecReturnCode rc = takeSegment(segment, length, last);
      // By now the wanted bytes have been copied to their destinations, so nothing refers to the
      // segment any more.
      ch_.releaseReceived(segment);
      if (rc != 0 || last || ended_) {
        ch_.setWaiting(false);
        return rc;
      }
    }
  }

  xecReturnCode takeSegment(uint8_t* segment, uint32_t length, bool& last) {
    // A segment too short for a header gets type 0 and no flags, and ends in the protocol error
    // below.
    uint8_t type = length >= rriTSH_LENGTH ? segment[rriTSH_OFFSET_TYPE] : 0;
    uint8_t control = length >= rriTSH_LENGTH ? segment[rriTSH_OFFSET_CONTROL] : 0;
    if (length >= rriTSH_LENGTH && type == rriSEG_STATUS) {
      // Ends the loop in receiveReply() with a return value of 0: the caller learns of the broken
      // connection from the codes, which replace any that an earlier segment stored.
      ended_ = true;
      fail(XKRC_CONNECTION_BROKEN);
      return 0;
    }
    // May come between the segments of a reply, so it leaves seenFirst_ and the parts alone. The
    // received buffer itself is cut down to a bare header and sent back, with the waiting mark off
    // during the send.
    if (length >= rriTSH_LENGTH && type == rriSEG_HEARTBEAT) {
      ch_.setWaiting(false);
      segment[rriTSH_OFFSET_CONTROL] = 0;
      storeSegmentLength(segment, rriTSH_LENGTH);
      xecReturnCode rc = ch_.echoHeartbeat(segment);
      ch_.setWaiting(true);
      return rc;
    }
    // A reply segment of this call: its type, and the call header exactly on the first one.
    bool first = (control & rriCTL_FIRST) != 0;
    // Equality is the error: the opening segment has first true and seenFirst_ false, later ones
    // the reverse. A missing first segment gives false and false, a repeated one true and true.
    if (length < rriTSH_LENGTH || type != type_ + rriSEG_REPLY_OFFSET || first == seenFirst_ ||
        (first && length < kCallHeaderEnd))
      return ch_.protocolError(type);
    const uint8_t* data = segment + rriTSH_LENGTH;
    uint32_t dataLength = length - rriTSH_LENGTH;
    if (first) {
      seenFirst_ = true;
      *cc_ = int32_t(load_le32(segment + kCompCodeOffset));
      *rc_ = int32_t(load_le32(segment + kReasonOffset));
      // Held back until the open options arrive, so a failed open leaves the caller's handle as it
      // was.
      replyHandle_ = int32_t(load_le32(segment + kHandleOffset));
      data = segment + kCallHeaderEnd;
      dataLength = length - kCallHeaderEnd;
      // Must come before the first feed, which needs the parts laid out; for an inquire it also
      // moves `data` past the counts.
      if (!planReply(segment, length, data, dataLength)) return ch_.protocolError(type);
    }
    parts_.feed(data, dataLength, [this](int part) { partArrived(part); });
    last = (control & rriCTL_LAST) != 0;
    return 0;
  }

  // A warning still copies. The options are read from the caller's record before the reply is
  // written over it.
  bool copying() const {
    if (*cc_ == XKCC_FAILED) return false;
    return !(type_ == rriSEG_CLIENT_GET && (gmo()->options & kGetNoCopy) != 0);
  }

  void planDescribed(Described& d, Part descriptor, Part records, Part responses, bool copy) {
    // The lengths are set even when nothing is copied: a null destination makes the bytes be
    // passed over, so that the parts behind them are still found.
    parts_[descriptor] = ReplyPart{copy ? d.in : nullptr, d.wireLength, d.wireLength};
    parts_[records] = ReplyPart{copy ? d.records : nullptr, d.recordsLength, d.recordsLength};
    parts_[responses] = ReplyPart{copy ? reinterpret_cast<uint8_t*>(d.responses) : nullptr,
                                  d.responsesLength, d.responsesLength};
  }

  // Sets up the reply's parts from the request; false for a reply that cannot be read.
  bool planReply(const uint8_t* segment, uint32_t length, const uint8_t*& data,
                 uint32_t& dataLength) {
    int32_t r = *rc_;
    if (r == XKRC_GMO_ERROR || r == XKRC_PMO_ERROR || r == XKRC_OD_ERROR || r == XKRC_MD_ERROR)
      return true;  // a structure the queue manager rejected: nothing further is copied
    bool copy = copying();
    if (hasDescriptor()) planDescribed(odD_, kObjectDescriptor, kObjectRecords, kObjectResponses, copy);
    // Four bytes on the wire, none copied; the part is planned so that its arrival can trigger
    // storing the handle.
    if (type_ == rriSEG_CLIENT_OPEN) parts_[kOpenOptions] = ReplyPart{nullptr, 4, 0};
    if (type_ == rriSEG_CLIENT_GET || hasPutOptions()) {
      uint8_t* dest = copy ? reinterpret_cast<uint8_t*>(md()) : nullptr;
      parts_[kMessageDescriptor] = ReplyPart{dest, mdLength_, mdLength_};
    }
    if (type_ == rriSEG_CLIENT_GET) {
      uint8_t* dest = copy ? reinterpret_cast<uint8_t*>(gmo()) : nullptr;
      parts_[kGetOptions] = ReplyPart{dest, gmoLength_, gmoLength_};
      // Without a destination here, partArrived() neither writes p12 nor plans any message data.
      parts_[kBufferLength] = ReplyPart{copy ? dataLengthWord_ : nullptr, 4, 4};
    }
    if (hasPutOptions()) planDescribed(pmoD_, kPutOptions, kPutMsgRecords, kPutResponses, copy);
    if (type_ == rriSEG_CLIENT_INQ && copy) {
      // The counts of the reply place its arrays; what is copied never exceeds the request's.
      if (length < kInqReplyDataStart) return false;
      int32_t counts[3];
      for (int i = 0; i < 3; ++i) counts[i] = int32_t(load_le32(segment + kCallHeaderEnd + 4 * i));
      if (counts[0] < 0 || counts[1] < 0 || counts[2] < 0) return false;
      uint64_t wire[3] = {4 * uint64_t(counts[0]), 4 * uint64_t(counts[1]), uint64_t(counts[2])};
      // If the caller has room for 10 integers and the reply brings 12, then 48 bytes are taken
      // from the wire and 40 copied; the character data is still found behind all 48.
      uint64_t room[3] = {4 * uint64_t(selectors_), 4 * uint64_t(ints_), chars_};
      void* dest[3] = {a_.p7, a_.p8, a_.p9};
      for (int i = 0; i < 3; ++i) {
        if (wire[i] > kLargestCall) return false;
        // Relies on the selector, integer and character parts having consecutive numbers, in that
        // order.
        parts_[kSelectors + i] = ReplyPart{static_cast<uint8_t*>(dest[i]), uint32_t(wire[i]),
                                           uint32_t(std::min(wire[i], room[i]))};
      }
      data = segment + kInqReplyDataStart;
      dataLength = length - kInqReplyDataStart;
    }
    return true;
  }

  void restoreDescribed(const RecordMap& map, void* record, int32_t version, const Described& d,
                        int32_t* recordsOffset, int32_t* responsesOffset) {
    // The offsets in the reply describe the wire layout, while the caller's fields describe the
    // caller's own storage, so they are put back after decoding. The version is the caller's too,
    // taken before the record is overwritten.
    int32_t savedRecords = *recordsOffset, savedResponses = *responsesOffset;
    decodeRecord(map, d.in, d.wireLength, version, Order::little, record);
    *recordsOffset = savedRecords;
    *responsesOffset = savedResponses;
  }

  // Called while a segment is being fed, as each part is completed. A null destination marks a
  // reply from which nothing is to be copied.
  void partArrived(int part) {
    if (part == kObjectDescriptor && parts_[part].dest != nullptr) {
      restoreDescribed(kXkodMap, od(), od()->Version, odD_, &od()->ObjectRecOffset,
                       &od()->ResponseRecOffset);
    } else if (part == kPutOptions && parts_[part].dest != nullptr) {
      restoreDescribed(kXkpmoMap, pmo(), pmo()->version, pmoD_, &pmo()->putMsgRecOffset,
                       &pmo()->responseRecOffset);
    } else if (part == kOpenOptions && type_ == rriSEG_CLIENT_OPEN && *cc_ != XKCC_FAILED) {
      *hobj_ = replyHandle_;
    } else if (part == kBufferLength && type_ == rriSEG_CLIENT_GET &&
               parts_[part].dest != nullptr) {
      int32_t dataLength = int32_t(load_le32(dataLengthWord_));
      *a_.p12 = dataLength;
      // The caller gets the length as received, but no more data than fits: a 250-byte message
      // with a 100-byte buffer stores 250 in p12 and copies 100. A negative length copies nothing.
      uint32_t n = std::min(bufferLength_, uint32_t(std::max(dataLength, 0)));
      // The data part can be planned only now that its length is known, and must be before the
      // feed moves on to the bytes behind this word.
      parts_[kMessageData] = ReplyPart{static_cast<uint8_t*>(a_.p10), n, n};
    }
  }

  CallChannel& ch_;
  uint8_t type_;
  int32_t* hobj_;
  int32_t* cc_;
  int32_t* rc_;
  // A reference, like ch_: the arguments and all they point at must outlive the call.
  const CallArgs& a_;

  uint32_t transmissionSize_ = 0;
  uint32_t bufferLength_ = 0;
  uint32_t selectors_ = 0, ints_ = 0, chars_ = 0;
  uint32_t mdLength_ = 0, gmoLength_ = 0;
  Described odD_, pmoD_;
  uint32_t requestLength_ = 0, callLength_ = 0;
  uint8_t* sendBuffer_ = nullptr;
  uint32_t sendCapacity_ = 0;
  // Shared by the connect parameters, the close options and the three counts; a call uses one of
  // them.
  uint8_t fixed_[kConnParamsLong] = {};
  uint8_t bufferLengthWord_[4] = {};
  uint8_t dataLengthWord_[4] = {};

  ReplyParts parts_;
  bool seenFirst_ = false;
  bool ended_ = false;
  int32_t replyHandle_ = 0;
};

}  // namespace

// `compCode` and `reason` must not be null, as both are written before anything is checked. `hobj`
// is read for calls on an open object and written by an open that did not fail. A nonzero return
// means that the session failed.
xecReturnCode runCall(CallChannel& channel, uint8_t requestType, int32_t* hobj,
                      int32_t* compCode, int32_t* reason, const CallArgs& args) {
  return Call(channel, requestType, hobj, compCode, reason, args).run();
}

}  // namespace xk::call
