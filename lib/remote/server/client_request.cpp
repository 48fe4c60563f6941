// Reading a client's request: the fixed parameters, the queuing records in their wire forms with
// their record arrays, the counts and the message data, each within the bytes received.
#include "client_request.h"

#include <cstring>

#include "byte_codec.h"
#include "call_format.h"
#include "structure_sizes.h"
#include "xki_codec.h"
#include "xki_layouts.h"
#include "xkrc.h"

namespace xk::server {
namespace {

// The server has already converted the request to its own byte order when decoding starts.
constexpr Order kOrder = Order::little;
constexpr uint32_t kVersionAt = 4;

// Reads the parts of one request in their order; every failure is final.
class RequestReader {
 public:
  // The subtraction relies on decodeRequest having checked that the call header is there.
  RequestReader(const RSES* session, const uint8_t* request, uint32_t length, uint32_t callLength,
                uint32_t maxMsgLength, ClientRequest& out)
      : s_(session), in_(request + call::kCallHeaderEnd, length - call::kCallHeaderEnd),
        callLength_(callLength), maxMsgLength_(maxMsgLength), out_(out) {}

  Decoded read() {
    switch (out_.type) {
      case rriSEG_CLIENT_CONN:
        // Shorter connection parameters are accepted; connLength tells how many bytes were filled.
        out_.connLength = uint32_t(std::min<size_t>(in_.remaining(), kConnParamsLength));
        in_.bytes(out_.conn, out_.connLength);
        return Decoded::ok;
      case rriSEG_CLIENT_DISC:
      case rriSEG_CLIENT_CMIT:
      case rriSEG_CLIENT_BACK:
        return Decoded::ok;
      case rriSEG_CLIENT_CLOSE:
        return word(out_.options);
      case rriSEG_CLIENT_OPEN:
        return all({objectDescriptor(), word(out_.options)});
      case rriSEG_CLIENT_GET:
        return all({messageDescriptor(), getOptions(), getBuffer()});
      case rriSEG_CLIENT_PUT:
        return all({messageDescriptor(), putOptions(), putData()});
      case rriSEG_CLIENT_PUT1:
        return all({objectDescriptor(), messageDescriptor(), putOptions(), putData()});
      case rriSEG_CLIENT_SET:
        // The list is evaluated from left to right, so the counts are already read when they are
        // passed on here.
        return all({counts(), intArray(out_.selectors, out_.selectorCount),
                    intArray(out_.intAttrs, out_.intAttrCount), setCharacters()});
      case rriSEG_CLIENT_INQ:
        return all({counts(), intArray(out_.selectors, out_.selectorCount), inquiryRoom()});
      default:
        return Decoded::protocolError;
    }
  }

 private:
  // Each step runs only while the ones before it succeeded.
  struct Step {
    Step(Decoded d) : value(d) {}  // NOLINT: steps are written as plain results
    Decoded value;
  };
  // The steps have all been called before this body runs; a failure does not keep the later ones
  // from being called. Each therefore tests failed() itself, directly or through word(), and a new
  // step has to do the same or it would read from the wrong place.
  Decoded all(std::initializer_list<Step> steps) {
    for (const Step& s : steps)
      if (s.value != Decoded::ok) return s.value;
    return Decoded::ok;
  }
  bool failed() const { return failed_ != Decoded::ok; }
  Decoded fail(Decoded why) {
    // The first failure stays, as later steps report it again.
    if (!failed()) failed_ = why;
    return failed_;
  }
  Decoded structure(int32_t reason) {
    // Set before fail(), which makes failed() true and would block it.
    if (!failed()) out_.structureReason = reason;
    return fail(Decoded::structureError);
  }

  Decoded word(int32_t& v) {
    if (failed()) return failed_;
    return in_.i32(v, kOrder) ? Decoded::ok : fail(Decoded::protocolError);
  }

  // The version word of the structure starting here, without moving on.
  bool peekVersion(int32_t& version) const {
    // Works on a copy of the reader, so the position stays at the structure's start for the
    // decoding that follows.
    Reader peek = in_;
    return peek.skip(kVersionAt) && peek.i32(version, kOrder);
  }

  // One record array of `count` entries of `size` bytes at `offset` from the structure's start,
  // inside the structure's extent.
  template <typename T>
  bool takeArray(const uint8_t* base, RecordArrays& a, int32_t offset, uint64_t count, size_t size,
                 std::vector<T>& into) {
    const uint64_t bytes = count * size;
    if (offset == 0 || bytes == 0) return true;
    // The cast makes a negative offset huge: -4 becomes 4294967292 and fails. With a 200-byte
    // structure and an extent of 344, 144 bytes fit at offset 200 but not at 204.
    if (uint64_t(uint32_t(offset)) < a.wireLength || uint64_t(uint32_t(offset)) + bytes > a.extent)
      return false;
    // The division rounds down, so `bytes` has to be a multiple of the element size for the copy
    // to fit.
    into.resize(size_t(bytes / sizeof(T)));
    std::memcpy(into.data(), base + offset, size_t(bytes));
    return true;
  }

  // The arrays behind a structure: their lengths from the count, their places from the offsets.
  bool arrays(RecordArrays& a, int32_t count, size_t recordSize) {
    const uint8_t* base = in_.position();
    if (count < 0) return false;
    // An offset of 0 means that the array is absent and takes no room. Three 48-byte records
    // without responses after a 200-byte structure give an extent of 200 + 144 = 344.
    const uint64_t records = a.recordsOffset != 0 ? uint64_t(count) * recordSize : 0;
    const uint64_t responses = a.responsesOffset != 0 ? uint64_t(count) * XKRR_LENGTH : 0;
    const uint64_t extent = a.wireLength + records + responses;
    // Checked before either array is copied, so takeArray needs to compare only with the extent.
    if (extent > in_.remaining()) return false;
    a.extent = uint32_t(extent);
    if (!takeArray(base, a, a.recordsOffset, uint64_t(count), recordSize, a.records)) return false;
    if (!takeArray(base, a, a.responsesOffset, uint64_t(count), XKRR_LENGTH, a.responses))
      return false;
    // Moves past the structure and both arrays at once, to where the next part of the request
    // starts.
    return in_.skip(a.extent);
  }

  Decoded objectDescriptor() {
    if (failed()) return failed_;
    XKOD& od = out_.od;
    if (!peekVersion(od.Version)) return fail(Decoded::protocolError);
    // An unknown version is a structure error, answered with a reason; bytes that run out are a
    // protocol error, which ends the session.
    const VersionLength* v = findVersion(kXkodMap, od.Version);
    if (v == nullptr) return structure(XKRC_OD_ERROR);
    if (!decodeRecord(kXkodMap, in_.position(), in_.remaining(), od.Version, kOrder, &od))
      return fail(Decoded::protocolError);
    int32_t cc = 0, reason = 0;
    XKOR* records = nullptr;
    XKRR* responses = nullptr;
    // Called for its check of the decoded record: 0 means refused, with the reason to answer.
    if (rriWireSizeofXKOD(s_, &od, &records, &responses, &cc, &reason) == 0)
      return structure(reason);
    RecordArrays& a = out_.odArrays;
    a.wireLength = v->wire;
    // Version 1 has no array fields, so zeros are passed and only the structure itself is skipped.
    a.recordsOffset = od.Version >= XKOD_VERSION_2 ? od.ObjectRecOffset : 0;
    a.responsesOffset = od.Version >= XKOD_VERSION_2 ? od.ResponseRecOffset : 0;
    if (!arrays(a, od.Version >= XKOD_VERSION_2 ? od.RecsPresent : 0, XKOR_LENGTH))
      return fail(Decoded::protocolError);
    // The queue manager takes the arrays through the pointers.
    od.ObjectRecOffset = od.ResponseRecOffset = 0;
    // These point into the vectors held by `out_`; copying or destroying the request after
    // decoding would leave them aimed at the old storage.
    od.ObjectRecPtr = a.records.empty() ? nullptr : reinterpret_cast<XKOR*>(a.records.data());
    od.ResponseRecPtr = a.responses.empty() ? nullptr : a.responses.data();
    return Decoded::ok;
  }

  // A record without pointers, whose application form is its wire form.
  template <typename Record>
  Decoded plainRecord(const RecordMap& map, Record& record, int32_t errorReason,
                      int32_t (*wireSize)(const RSES*, const Record*, int32_t*, int32_t*),
                      uint32_t& length) {
    if (failed()) return failed_;
    // Only the version is filled in at this point, and it is all that the size is worked out from
    // before the record is copied.
    if (!peekVersion(record.version)) return fail(Decoded::protocolError);
    if (findVersion(map, record.version) == nullptr) return structure(errorReason);
    int32_t cc = 0, reason = 0;
    const int32_t size = wireSize(s_, &record, &cc, &reason);
    if (size == 0) return structure(reason);
    // Copies just the bytes of this version; fields of later versions keep the values they had.
    if (!in_.bytes(&record, size_t(size))) return fail(Decoded::protocolError);
    length = uint32_t(size);
    return Decoded::ok;
  }

  Decoded messageDescriptor() {
    return plainRecord(kXkmdMap, out_.md, XKRC_MD_ERROR, rriWireSizeofXKMD, out_.mdLength);
  }
  Decoded getOptions() {
    return plainRecord(kXkgmoMap, out_.gmo, XKRC_GMO_ERROR, rriWireSizeofXKGMO, out_.gmoLength);
  }

  Decoded putOptions() {
    if (failed()) return failed_;
    XKPMO& pmo = out_.pmo;
    if (!peekVersion(pmo.version)) return fail(Decoded::protocolError);
    const VersionLength* v = findVersion(kXkpmoMap, pmo.version);
    if (v == nullptr) return structure(XKRC_PMO_ERROR);
    if (!decodeRecord(kXkpmoMap, in_.position(), in_.remaining(), pmo.version, kOrder, &pmo))
      return fail(Decoded::protocolError);
    int32_t cc = 0, reason = 0;
    void* records = nullptr;
    XKRR* responses = nullptr;
    if (rriWireSizeofXKPMO(s_, &pmo, &records, &responses, &cc, &reason) == 0)
      return structure(reason);
    RecordArrays& a = out_.pmoArrays;
    a.wireLength = v->wire;
    const bool v2 = pmo.version >= XKPMO_VERSION_2;
    a.recordsOffset = v2 ? pmo.putMsgRecOffset : 0;
    a.responsesOffset = v2 ? pmo.responseRecOffset : 0;
    // The record size follows from the fields the client chose, so it is worked out for each
    // request.
    if (!arrays(a, v2 ? pmo.recsPresent : 0, putMsgRecordLength(v2 ? pmo.putMsgRecordFields : 0)))
      return fail(Decoded::protocolError);
    pmo.putMsgRecOffset = pmo.responseRecOffset = 0;
    pmo.putMsgRecPtr = a.records.empty() ? nullptr : a.records.data();
    pmo.responseRecPtr = a.responses.empty() ? nullptr : a.responses.data();
    return Decoded::ok;
  }

  // The buffer length of a get: within the channel's limit, and a reply that fits the call.
  Decoded getBuffer() {
    if (word(out_.bufferLength) != Decoded::ok) return failed_;
    // Uses the lengths stored by the two steps before it. A descriptor of 364 bytes, options of 72
    // and a buffer of 1000 need kCallHeaderEnd + 1440.
    const uint64_t reply = uint64_t(call::kCallHeaderEnd) + out_.mdLength + out_.gmoLength + 4 +
                           uint64_t(uint32_t(out_.bufferLength));
    if (out_.bufferLength < 0 || uint32_t(out_.bufferLength) > maxMsgLength_ || reply > callLength_)
      return fail(Decoded::protocolError);
    return Decoded::ok;
  }

  // The message of a put: the length the client gave, all of it received.
  Decoded putData() {
    if (word(out_.bufferLength) != Decoded::ok) return failed_;
    if (out_.bufferLength < 0 || uint32_t(out_.bufferLength) > maxMsgLength_)
      return fail(Decoded::protocolError);
    // Points into the request and copies nothing, so the request's storage has to last until the
    // call is done.
    out_.data = in_.position();
    if (!in_.skip(size_t(out_.bufferLength))) return fail(Decoded::protocolError);
    return Decoded::ok;
  }

  Decoded counts() {
    if (all({word(out_.selectorCount), word(out_.intAttrCount), word(out_.charAttrLength)}) !=
        Decoded::ok)
      return failed_;
    // Negative counts stop here, which the unsigned casts in the later steps depend on.
    if (out_.selectorCount < 0 || out_.intAttrCount < 0 || out_.charAttrLength < 0)
      return fail(Decoded::protocolError);
    return Decoded::ok;
  }

  Decoded intArray(std::vector<int32_t>& into, int32_t count) {
    if (failed()) return failed_;
    // Checked before the resize, so a large count cannot claim storage for data that never came:
    // 1000000 entries need 4000000 bytes received. It also means that the reads below cannot run
    // short.
    if (uint64_t(uint32_t(count)) * 4 > in_.remaining()) return fail(Decoded::protocolError);
    into.resize(size_t(count));
    for (int32_t& v : into) in_.i32(v, kOrder);
    return Decoded::ok;
  }

  Decoded setCharacters() {
    if (failed()) return failed_;
    // Not copied either; it stays valid as long as the request's storage.
    out_.charAttrs = reinterpret_cast<const char*>(in_.position());
    return in_.skip(size_t(out_.charAttrLength)) ? Decoded::ok : fail(Decoded::protocolError);
  }

  // What an inquiry will answer must fit the call length the client announced.
  Decoded inquiryRoom() {
    if (failed()) return failed_;
    // Two selectors, one integer attribute and 48 characters need 8 + 4 + 48 = 60 bytes after the
    // reply's data start.
    const uint64_t reply = uint64_t(call::kInqReplyDataStart) +
                           4 * uint64_t(uint32_t(out_.selectorCount)) +
                           4 * uint64_t(uint32_t(out_.intAttrCount)) +
                           uint64_t(uint32_t(out_.charAttrLength));
    return reply <= callLength_ ? Decoded::ok : fail(Decoded::protocolError);
  }

  const RSES* s_;
  Reader in_;
  uint32_t callLength_;
  uint32_t maxMsgLength_;
  ClientRequest& out_;
  // Once set it is never cleared, so a reader serves one request only.
  Decoded failed_ = Decoded::ok;
};

}  // namespace

Decoded decodeRequest(const RSES* session, const uint8_t* request, uint32_t length,
                      uint32_t callLength, uint32_t maxMsgLength, ClientRequest& out) {
  // The request may be shorter than callLength, which for a get or an inquiry also has to cover
  // the reply.
  if (length < call::kCallHeaderEnd || length > callLength) return Decoded::protocolError;
  out.type = request[rriTSH_OFFSET_TYPE];
  out.handle = int32_t(load_le32(request + call::kHandleOffset));
  return RequestReader(session, request, length, callLength, maxMsgLength, out).read();
}

}  // namespace xk::server
