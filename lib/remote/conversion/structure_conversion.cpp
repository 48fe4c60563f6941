// The queuing structures that a client call carries in the segment's own CCSID and encoding:
// object descriptor, get-message options and put-message options, with their record arrays.
#include "conversion_steps.h"
#include "structure_sizes.h"
#include "xki_codec.h"
#include "xki_layouts.h"
#include "xkrc.h"

namespace xk::conv {

namespace {

// A record array given by its offset from the structure's start.
struct RecordArray {
  bool present = false;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// A descriptor or options with the record arrays that the session's sizing found.
struct Described {
  int32_t fixed = 0;
  uint64_t count = 0;
  RecordArray records, replies;
  uint64_t length() const { return uint64_t(fixed) + records.length + replies.length; }
};

// Places an array that the sizing found; false when it does not lie inside the bytes given.
bool place(bool present, int32_t offset, uint64_t length, uint32_t room, RecordArray& out) {
  out = RecordArray{present, uint64_t(offset), present ? length : 0};
  return !present || (offset > 0 && out.offset + out.length <= room);
}

// Places both arrays and checks the whole structure against the bytes given.
bool placeArrays(Described& d, const void* records, int32_t recordsOffset, uint64_t recordLength,
                 const void* replies, int32_t repliesOffset, uint32_t room) {
  return place(records != nullptr, recordsOffset, d.count * recordLength, room, d.records) &&
         place(replies != nullptr, repliesOffset, d.count * XKRR_LENGTH, room, d.replies) &&
         d.length() <= room;
}

// Reads the version and then the fields of that version into the application form, in the
// source order; false when fewer bytes than the version's length were given (a version the
// record does not have is left to the sizing to refuse).
bool readRecord(const RecordMap& map, const Step& s, Fields bytes, int32_t& version, void* app) {
  uint32_t v = 0;
  if (!s.read(4, v)) return false;
  version = int32_t(v);
  if (findVersion(map, version) == nullptr) return true;
  return decodeRecord(map, bytes.data(), bytes.size(), version, s.sourceOrder(), app);
}

xecReturnCode finish(Step& s, Fields& rest, uint64_t length) {
  if (conversionFailed(s.result())) return s.result();
  rest = rest.from(length);
  return 0;
}

}  // namespace

xecReturnCode convertObjectDescriptor(Job& job, Fields& rest) {
  Step s(job, rest, job.cv->entryCcsid, job.cv->entryEncoding, true);
  XKOD od = {};
  if (!readRecord(kXkodMap, s, rest, od.Version, &od)) return XKRC_OD_ERROR;
  XKOR* objects = nullptr;
  XKRR* responses = nullptr;
  int32_t cc = XKCC_OK, reason = XKRC_NONE;
  Described d;
  d.fixed = rriWireSizeofXKOD(job.session, &od, &objects, &responses, &cc, &reason);
  if (cc == XKCC_FAILED) return reason;
  d.count = od.Version >= XKOD_VERSION_2 && od.RecsPresent > 0 ? od.RecsPresent : 0;
  if (!placeArrays(d, objects, od.ObjectRecOffset, XKOR_LENGTH, responses, od.ResponseRecOffset,
                   rest.size()))
    return XKRC_OD_ERROR;

  if (xecReturnCode rc = s.begin()) return rc;
  if (s.chars() && !s.facts().compatible) {
    s.text(0, 4);
    // ObjectName, ObjectQMgrName, DynamicQName and AlternateUserId
    s.text(offsetof(wire::Xkod, ObjectName), 156);
    for (uint64_t i = 0; d.records.present && i < d.count; ++i)
      s.text(d.records.offset + i * XKOR_LENGTH, XKOR_LENGTH);
  }
  s.swap(offsetof(wire::Xkod, Version), 2);
  if (d.replies.present) s.swap(d.replies.offset, 2 * d.count);
  if (od.Version >= XKOD_VERSION_2) s.swap(offsetof(wire::Xkod, RecsPresent), 8);
  return finish(s, rest, d.length());
}

xecReturnCode convertGetOptions(Job& job, Fields& rest) {
  Step s(job, rest, job.cv->entryCcsid, job.cv->entryEncoding, true);
  uint32_t version = 0, length = 0;
  constexpr SizeByVersion sizing = sizeOfVersion<XKGMO, rriWireSizeofXKGMO>;
  if (xecReturnCode rc = sizeStructure(s, sizing, XKRC_GMO_ERROR, version, length)) return rc;
  if (xecReturnCode rc = s.begin()) return rc;
  if (s.chars() && !s.facts().compatible) {
    s.text(0, 4);
    s.text(offsetof(XKGMO, resolvedQueueName), 48);
    if (version >= XKGMO_VERSION_2) s.text(offsetof(XKGMO, groupStatus), 4);
  }
  s.swap(offsetof(XKGMO, version));
  s.swap(offsetof(XKGMO, options), 4);
  if (version >= XKGMO_VERSION_2) s.swap(offsetof(XKGMO, matchOptions));
  // An output of the queue manager like the others, so it goes to the client in its order too.
  if (version >= XKGMO_VERSION_3) s.swap(offsetof(XKGMO, returnedLength));
  return finish(s, rest, length);
}

xecReturnCode convertPutOptions(Job& job, Fields& rest) {
  Step s(job, rest, job.cv->entryCcsid, job.cv->entryEncoding, true);
  XKPMO pmo = {};
  if (!readRecord(kXkpmoMap, s, rest, pmo.version, &pmo)) return XKRC_PMO_ERROR;
  void* putRecords = nullptr;
  XKRR* responses = nullptr;
  int32_t cc = XKCC_OK, reason = XKRC_NONE;
  Described d;
  d.fixed = rriWireSizeofXKPMO(job.session, &pmo, &putRecords, &responses, &cc, &reason);
  if (cc == XKCC_FAILED) return reason;
  d.count = pmo.version >= XKPMO_VERSION_2 && pmo.recsPresent > 0 ? pmo.recsPresent : 0;
  if (!placeArrays(d, putRecords, pmo.putMsgRecOffset, putMsgRecordLength(pmo.putMsgRecordFields),
                   responses, pmo.responseRecOffset, rest.size()))
    return XKRC_PMO_ERROR;

  if (xecReturnCode rc = s.begin()) return rc;
  if (s.chars() && !s.facts().compatible) {
    s.text(0, 4);
    s.text(offsetof(wire::Xkpmo, resolvedQueueName), 96);
  }
  s.swap(offsetof(wire::Xkpmo, version));
  s.swap(offsetof(wire::Xkpmo, options), 6);
  if (d.records.present) swapFeedback(s, d.records.offset, pmo.putMsgRecordFields, d.count);
  if (d.replies.present) s.swap(d.replies.offset, 2 * d.count);
  if (pmo.version >= XKPMO_VERSION_2) {
    s.swap(offsetof(wire::Xkpmo, recsPresent), 2);
    s.swap(offsetof(wire::Xkpmo, putMsgRecOffset), 2);
  }
  return finish(s, rest, d.length());
}

}  // namespace xk::conv
