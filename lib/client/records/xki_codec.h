/* Internal header of the channel code, for the client engine and the queue-manager end: moves
 * the queuing records between the application's form (include/xkc.h) and the wire form
 * (xki_layouts.h).
 *
 * Each record is described once by a table of its fields (offset in each form, wire width,
 * kind) and of its versions (length in each form); one pair of functions serves every record.
 * Only the fields inside the given version's length are touched on either side. Pointer slots
 * are written 0 and never read; the application's pointers are left as they are. */
#ifndef XK_CLIENT_XKI_CODEC_H
#define XK_CLIENT_XKI_CODEC_H

#include <cstddef>
#include <cstdint>

#include "byte_codec.h"

namespace xk {

enum class FieldKind : uint8_t {
  bytes,    // characters or binary: copied as they are
  int32,    // integer in the record's byte order
  version,  // the version word: written on encode, the caller's kept on decode
  pointer,  // application pointer: a 4-byte zero slot on the wire
};

struct FieldMap {
  uint16_t app;    // offset in the application form
  uint16_t wire;   // offset in the wire form
  uint16_t width;  // bytes on the wire
  FieldKind kind;
};

struct VersionLength {
  int32_t version;
  uint16_t app;
  uint16_t wire;
};

struct RecordMap {
  const FieldMap* fields;
  size_t fieldCount;
  const VersionLength* versions;
  size_t versionCount;
};

extern const RecordMap kXkmdMap;
extern const RecordMap kXkodMap;
extern const RecordMap kXkgmoMap;
extern const RecordMap kXkpmoMap;
extern const RecordMap kXkcnoMap;

// The lengths of a version in each form; null for a version the record does not have.
const VersionLength* findVersion(const RecordMap& map, int32_t version);

// Writes the wire form of an application record of the given version into out. Returns the
// wire length written, or 0 (nothing written) for an unknown version or too little room.
size_t encodeRecord(const RecordMap& map, const void* app, int32_t version, Order order,
                    void* out, size_t room);

// Reads a wire record of the given version into the application's record, leaving its version
// word and pointers as they are. False (nothing written) for an unknown version or when fewer
// than the version's wire length bytes are given.
bool decodeRecord(const RecordMap& map, const void* in, size_t length, int32_t version,
                  Order order, void* app);

// Length of one put-message record holding the fields that the XKPMRF_ bits name.
size_t putMsgRecordLength(int32_t fields);

}  // namespace xk

#endif
