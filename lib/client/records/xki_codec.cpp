// Field tables of the queuing records and the one encoder and decoder that walk them.
#include "xki_codec.h"

#include <cstring>
#include <iterator>

#include "xki_layouts.h"

namespace xk {
namespace {

// One row: the field's offset in the application struct A and the wire struct W.
#define XK_FIELD(A, W, name, kind) \
  FieldMap { uint16_t(offsetof(A, name)), uint16_t(offsetof(W, name)), \
             uint16_t(sizeof(W::name)), FieldKind::kind }
// A field that is the same in both forms (records without pointers).
#define XK_SAME(A, name, kind) XK_FIELD(A, A, name, kind)

// Describes each queuing record as a table of fields and a table of lengths per version, joined in
// a RecordMap, so that one encoder and one decoder serve all five record types. Both look up the
// version's wire length and then walk the fields, passing over those that end beyond it. Integers
// are converted to or from the byte order asked for, and byte fields are copied unchanged.
// Pointers never travel: the encoder leaves their slots 0 and the decoder leaves the caller's
// pointers alone. A new field needs a row here with the right kind, and a new version needs a
// length row.
constexpr FieldMap kXkmdFields[] = {
    XK_SAME(XKMD, eyeCatcher, bytes),          XK_SAME(XKMD, version, version),
    XK_SAME(XKMD, report, int32),              XK_SAME(XKMD, messageType, int32),
    XK_SAME(XKMD, expiry, int32),              XK_SAME(XKMD, feedback, int32),
    XK_SAME(XKMD, encoding, int32),            XK_SAME(XKMD, characterSet, int32),
    XK_SAME(XKMD, format, bytes),              XK_SAME(XKMD, priority, int32),
    XK_SAME(XKMD, persistence, int32),         XK_SAME(XKMD, messageId, bytes),
    XK_SAME(XKMD, correlationId, bytes),       XK_SAME(XKMD, backoutCount, int32),
    XK_SAME(XKMD, replyToQueueName, bytes),    XK_SAME(XKMD, replyToQueueManagerName, bytes),
    XK_SAME(XKMD, userId, bytes),              XK_SAME(XKMD, accountingToken, bytes),
    XK_SAME(XKMD, applicationIdData, bytes),   XK_SAME(XKMD, putApplicationType, int32),
    XK_SAME(XKMD, putApplicationName, bytes),  XK_SAME(XKMD, putDate, bytes),
    XK_SAME(XKMD, putTime, bytes),             XK_SAME(XKMD, applicationOriginData, bytes),
    XK_SAME(XKMD, groupId, bytes),             XK_SAME(XKMD, messageSequenceNumber, int32),
    XK_SAME(XKMD, offset, int32),              XK_SAME(XKMD, messageFlags, int32),
    XK_SAME(XKMD, originalLength, int32),
};
// Each row gives the version, its application length and its wire length. A version without a row
// can be neither encoded nor decoded.
constexpr VersionLength kXkmdVersions[] = {
    {1, XKMD_LENGTH_1, XKMD_WIRE_LENGTH_1},
    {2, XKMD_LENGTH_2, XKMD_WIRE_LENGTH_2},
};

using wire::Xkod;
// The two layouts have separate offsets because a native pointer need not have the size or
// alignment of its wire slot. The width comes from the wire structure, so a byte field must be at
// least as long in the application structure.
constexpr FieldMap kXkodFields[] = {
    XK_FIELD(XKOD, Xkod, EyeCatcher, bytes),        XK_FIELD(XKOD, Xkod, Version, version),
    XK_FIELD(XKOD, Xkod, ObjectType, int32),        XK_FIELD(XKOD, Xkod, ObjectName, bytes),
    XK_FIELD(XKOD, Xkod, ObjectQMgrName, bytes),    XK_FIELD(XKOD, Xkod, DynamicQName, bytes),
    XK_FIELD(XKOD, Xkod, AlternateUserId, bytes),   XK_FIELD(XKOD, Xkod, RecsPresent, int32),
    XK_FIELD(XKOD, Xkod, KnownDestCount, int32),    XK_FIELD(XKOD, Xkod, UnknownDestCount, int32),
    XK_FIELD(XKOD, Xkod, InvalidDestCount, int32),  XK_FIELD(XKOD, Xkod, ObjectRecOffset, int32),
    XK_FIELD(XKOD, Xkod, ResponseRecOffset, int32), XK_FIELD(XKOD, Xkod, ObjectRecPtr, pointer),
    XK_FIELD(XKOD, Xkod, ResponseRecPtr, pointer),
    XK_FIELD(XKOD, Xkod, AlternateSecurityId, bytes),
};
constexpr VersionLength kXkodVersions[] = {
    {1, XKOD_LENGTH_1, XKOD_WIRE_LENGTH_1},
    {2, XKOD_LENGTH_2, XKOD_WIRE_LENGTH_2},
    {3, XKOD_LENGTH_3, XKOD_WIRE_LENGTH_3},
};

// This record holds no pointers, so one structure serves as both layouts and the two offsets in a
// row are equal.
constexpr FieldMap kXkgmoFields[] = {
    XK_SAME(XKGMO, eyeCatcher, bytes),    XK_SAME(XKGMO, version, version),
    XK_SAME(XKGMO, options, int32),       XK_SAME(XKGMO, waitInterval, int32),
    XK_SAME(XKGMO, reserved1, int32),     XK_SAME(XKGMO, reserved2, int32),
    XK_SAME(XKGMO, resolvedQueueName, bytes), XK_SAME(XKGMO, matchOptions, int32),
    XK_SAME(XKGMO, groupStatus, bytes),   XK_SAME(XKGMO, segmentStatus, bytes),
    XK_SAME(XKGMO, segmentation, bytes),  XK_SAME(XKGMO, reserved3, bytes),
    XK_SAME(XKGMO, messageToken, bytes),  XK_SAME(XKGMO, returnedLength, int32),
};
constexpr VersionLength kXkgmoVersions[] = {
    {1, XKGMO_LENGTH_1, XKGMO_WIRE_LENGTH_1},
    {2, XKGMO_LENGTH_2, XKGMO_WIRE_LENGTH_2},
    {3, XKGMO_LENGTH_3, XKGMO_WIRE_LENGTH_3},
};

using wire::Xkpmo;
// The offsets and counts of the record arrays do travel, while the two pointers at the end have
// rows only to mark their slots.
constexpr FieldMap kXkpmoFields[] = {
    XK_FIELD(XKPMO, Xkpmo, eyeCatcher, bytes),
    XK_FIELD(XKPMO, Xkpmo, version, version),
    XK_FIELD(XKPMO, Xkpmo, options, int32),
    XK_FIELD(XKPMO, Xkpmo, timeout, int32),
    XK_FIELD(XKPMO, Xkpmo, contextReferenceHandle, int32),
    XK_FIELD(XKPMO, Xkpmo, knownDestCount, int32),
    XK_FIELD(XKPMO, Xkpmo, unknownDestCount, int32),
    XK_FIELD(XKPMO, Xkpmo, invalidDestCount, int32),
    XK_FIELD(XKPMO, Xkpmo, resolvedQueueName, bytes),
    XK_FIELD(XKPMO, Xkpmo, resolvedQueueManagerName, bytes),
    XK_FIELD(XKPMO, Xkpmo, recsPresent, int32),
    XK_FIELD(XKPMO, Xkpmo, putMsgRecordFields, int32),
    XK_FIELD(XKPMO, Xkpmo, putMsgRecOffset, int32),
    XK_FIELD(XKPMO, Xkpmo, responseRecOffset, int32),
    XK_FIELD(XKPMO, Xkpmo, putMsgRecPtr, pointer),
    XK_FIELD(XKPMO, Xkpmo, responseRecPtr, pointer),
};
constexpr VersionLength kXkpmoVersions[] = {
    {1, XKPMO_LENGTH_1, XKPMO_WIRE_LENGTH_1},
    {2, XKPMO_LENGTH_2, XKPMO_WIRE_LENGTH_2},
};

using wire::Xkcno;
constexpr FieldMap kXkcnoFields[] = {
    XK_FIELD(XKCNO, Xkcno, eyeCatcher, bytes),
    XK_FIELD(XKCNO, Xkcno, version, version),
    XK_FIELD(XKCNO, Xkcno, options, int32),
    XK_FIELD(XKCNO, Xkcno, clientConnOffset, int32),
    XK_FIELD(XKCNO, Xkcno, clientConnPtr, pointer),
};
// This is the one record whose versions start at 0, which is why versions are searched for by
// value and not used as an index.
constexpr VersionLength kXkcnoVersions[] = {
    {0, XKCNO_LENGTH_0, XKCNO_WIRE_LENGTH_0},
    {1, XKCNO_LENGTH_1, XKCNO_WIRE_LENGTH_1},
    {2, XKCNO_LENGTH_2, XKCNO_WIRE_LENGTH_2},
};

#undef XK_SAME
#undef XK_FIELD

}  // namespace

// The arguments must be the arrays themselves, since std::size does not accept a pointer.
#define XK_RECORD_MAP(fields, versions) \
  RecordMap { fields, std::size(fields), versions, std::size(versions) }
// The maps hold pointers to the tables, which have static storage and so stay valid for the whole
// run.
const RecordMap kXkmdMap = XK_RECORD_MAP(kXkmdFields, kXkmdVersions);
const RecordMap kXkodMap = XK_RECORD_MAP(kXkodFields, kXkodVersions);
const RecordMap kXkgmoMap = XK_RECORD_MAP(kXkgmoFields, kXkgmoVersions);
const RecordMap kXkpmoMap = XK_RECORD_MAP(kXkpmoFields, kXkpmoVersions);
const RecordMap kXkcnoMap = XK_RECORD_MAP(kXkcnoFields, kXkcnoVersions);
#undef XK_RECORD_MAP

// Returns null for an unknown version, which the encoder and the decoder turn into their failure
// results.
const VersionLength* findVersion(const RecordMap& map, int32_t version) {
  for (size_t i = 0; i < map.versionCount; ++i) {
    if (map.versions[i].version == version) return &map.versions[i];
  }
  return nullptr;
}

// Returns the number of wire bytes written, or 0 with the output untouched when the version is
// unknown or the room too small. The version argument alone decides how much of the application
// record is read; the record's own version field is merely copied out, so the two should agree.
size_t encodeRecord(const RecordMap& map, const void* app, int32_t version, Order order,
                    void* out, size_t room) {
  const VersionLength* v = findVersion(map, version);
  if (v == nullptr || room < v->wire) return 0;
  const auto* from = static_cast<const uint8_t*>(app);
  auto* to = static_cast<uint8_t*>(out);
  std::memset(to, 0, v->wire);  // also the padding a version may leave between fields
  for (size_t i = 0; i < map.fieldCount; ++i) {
    const FieldMap& f = map.fields[i];
    // A field belongs to the version only if it ends within the wire length. With a length of 100,
    // a field at 96 of width 4 ends at 100 and is kept, while one at 100 is left out and not even
    // read from the caller's record.
    if (f.wire + f.width > v->wire) continue;
    Writer w(to + f.wire, f.width);
    switch (f.kind) {
      case FieldKind::bytes:
        w.bytes(from + f.app, f.width);
        break;
      case FieldKind::int32:
      case FieldKind::version: {
        uint32_t value;
        // Copying through memcpy keeps this valid for a record at any alignment.
        std::memcpy(&value, from + f.app, sizeof value);
        w.u32(value, order);
        break;
      }
      case FieldKind::pointer:
        break;  // the slot stays 0
    }
  }
  return v->wire;
}

// Returns false and changes nothing when the version is unknown or the input is shorter than that
// version's wire length; surplus input is ignored. The version comes from the caller and is not
// compared with the one in the received bytes.
bool decodeRecord(const RecordMap& map, const void* in, size_t length, int32_t version,
                  Order order, void* app) {
  const VersionLength* v = findVersion(map, version);
  if (v == nullptr || length < v->wire) return false;
  const auto* from = static_cast<const uint8_t*>(in);
  auto* to = static_cast<uint8_t*>(app);
  for (size_t i = 0; i < map.fieldCount; ++i) {
    const FieldMap& f = map.fields[i];
    // Fields of later versions keep what the caller's record held, as that storage may not exist
    // for a smaller version.
    if (f.wire + f.width > v->wire) continue;
    Reader r(from + f.wire, f.width);
    switch (f.kind) {
      case FieldKind::bytes:
        r.bytes(to + f.app, f.width);
        break;
      case FieldKind::int32: {
        uint32_t value = 0;
        r.u32(value, order);
        std::memcpy(to + f.app, &value, sizeof value);
        break;
      }
      // The caller's version describes how much storage it supplied, and its pointers refer to its
      // own memory, so neither may be replaced by received data.
      case FieldKind::version:
      case FieldKind::pointer:
        break;
    }
  }
  return true;
}

// Adds up the lengths of the fields whose bits are set, without padding between them. Feedback
// alone gives 4, a mask of 0 gives 0, and bits not tested here add nothing, so an invalid mask has
// to be detected elsewhere.
size_t putMsgRecordLength(int32_t fields) {
  size_t length = 0;
  if (fields & XKPMRF_MSG_ID) length += XK_MSG_ID_LENGTH;
  if (fields & XKPMRF_CORREL_ID) length += XK_CORREL_ID_LENGTH;
  if (fields & XKPMRF_GROUP_ID) length += XK_GROUP_ID_LENGTH;
  if (fields & XKPMRF_FEEDBACK) length += sizeof(int32_t);
  if (fields & XKPMRF_ACCOUNTING_TOKEN) length += XK_ACCOUNTING_TOKEN_LENGTH;
  return length;
}

}  // namespace xk
