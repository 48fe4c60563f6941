/* Internal header of the channel code, for the client engine and the queue-manager end: the
 * queuing records as they travel in client call segments.
 *
 * Each wire form is the fixed record of its version: 32-bit integers in the sender's byte
 * order, and a 4-byte slot wherever the application's form holds a pointer (written 0, ignored
 * on read). The static_asserts pin every offset and version length, and also that the
 * application forms of include/xkc.h agree with the wire forms wherever neither holds a
 * pointer. */
#ifndef XK_CLIENT_XKI_LAYOUTS_H
#define XK_CLIENT_XKI_LAYOUTS_H

#include <stddef.h>
#include <stdint.h>

#include "xkc.h"

namespace xk::wire {

// Wire form of the object descriptor, grown by version: version 1 ends after AlternateUserId at
// 168 (three words, three 48-character names, 12 characters: 12 + 144 + 12), version 2 ends before
// AlternateSecurityId at 200, version 3 is the full 240 bytes. Field sizes are multiples of 4, so
// the compiler inserts no padding. A new field may go at the end only, or the shorter versions
// stop being prefixes of the longer ones.
struct Xkod {
  char EyeCatcher[4];
  int32_t Version;
  int32_t ObjectType;
  char ObjectName[48];
  char ObjectQMgrName[48];
  char DynamicQName[48];
  char AlternateUserId[12];
  int32_t RecsPresent;
  int32_t KnownDestCount;
  int32_t UnknownDestCount;
  int32_t InvalidDestCount;
  int32_t ObjectRecOffset;
  int32_t ResponseRecOffset;
  // The slots stay 4 bytes wide whatever the size of a native pointer. Real 8-byte pointers here
  // would move ResponseRecPtr from 196 to 200 and AlternateSecurityId from 200 to 208, and the
  // peer would read the security identifier from the wrong place.
  uint32_t ObjectRecPtr;    // pointer slot
  uint32_t ResponseRecPtr;  // pointer slot
  uint8_t AlternateSecurityId[40];
};
static_assert(offsetof(Xkod, Version) == 4 && offsetof(Xkod, ObjectType) == 8);
static_assert(offsetof(Xkod, ObjectName) == 12 && offsetof(Xkod, ObjectQMgrName) == 60);
static_assert(offsetof(Xkod, DynamicQName) == 108 && offsetof(Xkod, AlternateUserId) == 156);
static_assert(offsetof(Xkod, RecsPresent) == 168 && offsetof(Xkod, KnownDestCount) == 172);
static_assert(offsetof(Xkod, UnknownDestCount) == 176 && offsetof(Xkod, InvalidDestCount) == 180);
static_assert(offsetof(Xkod, ObjectRecOffset) == 184 && offsetof(Xkod, ResponseRecOffset) == 188);
static_assert(offsetof(Xkod, ObjectRecPtr) == 192 && offsetof(Xkod, ResponseRecPtr) == 196);
// The size is pinned as well as the last offset: 200 + 40 = 240 leaves no tail padding that could
// slip into a version 3 record.
static_assert(offsetof(Xkod, AlternateSecurityId) == 200 && sizeof(Xkod) == 240);
// A version's length is the offset of the first field it lacks, so these three lines tie the
// public length constants to 168, 200 and 240.
static_assert(XKOD_WIRE_LENGTH_1 == offsetof(Xkod, RecsPresent));
static_assert(XKOD_WIRE_LENGTH_2 == offsetof(Xkod, AlternateSecurityId));
static_assert(XKOD_WIRE_LENGTH_3 == sizeof(Xkod));

// Wire form of the put-message options: eight words (32 bytes), two 48-character names up to 128,
// then the version 2 part of four words and two pointer slots, ending at 152. A version 1 record
// stops at 128, so recsPresent and what follows may not be touched in it.
struct Xkpmo {
  char eyeCatcher[4];
  int32_t version;
  int32_t options;
  int32_t timeout;
  int32_t contextReferenceHandle;
  int32_t knownDestCount;
  int32_t unknownDestCount;
  int32_t invalidDestCount;
  char resolvedQueueName[48];
  char resolvedQueueManagerName[48];
  int32_t recsPresent;
  int32_t putMsgRecordFields;
  int32_t putMsgRecOffset;
  int32_t responseRecOffset;
  // Two 4-byte slots close the record at 144 and 148; their width must not follow the native
  // pointer, or the length of version 2 would differ between 32-bit and 64-bit builds.
  uint32_t putMsgRecPtr;    // pointer slot
  uint32_t responseRecPtr;  // pointer slot
};
static_assert(offsetof(Xkpmo, options) == 8 && offsetof(Xkpmo, timeout) == 12);
static_assert(offsetof(Xkpmo, contextReferenceHandle) == 16 && offsetof(Xkpmo, knownDestCount) == 20);
static_assert(offsetof(Xkpmo, unknownDestCount) == 24 && offsetof(Xkpmo, invalidDestCount) == 28);
static_assert(offsetof(Xkpmo, resolvedQueueName) == 32);
static_assert(offsetof(Xkpmo, resolvedQueueManagerName) == 80);
static_assert(offsetof(Xkpmo, recsPresent) == 128 && offsetof(Xkpmo, putMsgRecordFields) == 132);
static_assert(offsetof(Xkpmo, putMsgRecOffset) == 136 && offsetof(Xkpmo, responseRecOffset) == 140);
static_assert(offsetof(Xkpmo, putMsgRecPtr) == 144 && offsetof(Xkpmo, responseRecPtr) == 148);
static_assert(sizeof(Xkpmo) == 152);
// Version 1 is the prefix before recsPresent, 128 bytes; version 2 is the whole structure, 152
// bytes.
static_assert(XKPMO_WIRE_LENGTH_1 == offsetof(Xkpmo, recsPresent));
static_assert(XKPMO_WIRE_LENGTH_2 == sizeof(Xkpmo));

// Wire form of the connect options. Versions 0 and 1 are both the first 12 bytes; version 2 adds
// the offset and the pointer slot for a client-connection definition, 20 bytes in total.
struct Xkcno {
  char eyeCatcher[4];
  int32_t version;
  int32_t options;
  int32_t clientConnOffset;
  uint32_t clientConnPtr;  // pointer slot
};
static_assert(offsetof(Xkcno, version) == 4 && offsetof(Xkcno, options) == 8);
static_assert(offsetof(Xkcno, clientConnOffset) == 12 && offsetof(Xkcno, clientConnPtr) == 16);
static_assert(sizeof(Xkcno) == 20 && XKCNO_WIRE_LENGTH_2 == sizeof(Xkcno));
// Versions 0 and 1 have the same wire length, so the length alone does not tell them apart and the
// version word must be consulted.
static_assert(XKCNO_WIRE_LENGTH_0 == 12 && XKCNO_WIRE_LENGTH_1 == offsetof(Xkcno, clientConnOffset));

}  // namespace xk::wire

// The message descriptor and the get-message options hold no pointer: their application form
// is the wire form.
static_assert(offsetof(XKMD, version) == 4 && offsetof(XKMD, report) == 8);
// The offsets follow from the field widths, for example messageId at 48 and correlationId at 72
// put 24 bytes between them. A changed width shifts each later offset and stops the build at the
// first line that no longer holds.
static_assert(offsetof(XKMD, messageType) == 12 && offsetof(XKMD, expiry) == 16);
static_assert(offsetof(XKMD, feedback) == 20 && offsetof(XKMD, encoding) == 24);
static_assert(offsetof(XKMD, characterSet) == 28 && offsetof(XKMD, format) == 32);
static_assert(offsetof(XKMD, priority) == 40 && offsetof(XKMD, persistence) == 44);
static_assert(offsetof(XKMD, messageId) == 48 && offsetof(XKMD, correlationId) == 72);
static_assert(offsetof(XKMD, backoutCount) == 96 && offsetof(XKMD, replyToQueueName) == 100);
static_assert(offsetof(XKMD, replyToQueueManagerName) == 148 && offsetof(XKMD, userId) == 196);
static_assert(offsetof(XKMD, accountingToken) == 208 && offsetof(XKMD, applicationIdData) == 240);
static_assert(offsetof(XKMD, putApplicationType) == 272);
static_assert(offsetof(XKMD, putApplicationName) == 276 && offsetof(XKMD, putDate) == 304);
static_assert(offsetof(XKMD, putTime) == 312 && offsetof(XKMD, applicationOriginData) == 320);
// groupId at 324 is where version 2 starts; the fields from here on are absent from a version 1
// descriptor.
static_assert(offsetof(XKMD, groupId) == 324 && offsetof(XKMD, messageSequenceNumber) == 348);
static_assert(offsetof(XKMD, offset) == 352 && offsetof(XKMD, messageFlags) == 356);
static_assert(offsetof(XKMD, originalLength) == 360 && sizeof(XKMD) == 364);
// 324 bytes for version 1 and 364 for version 2, the difference being the group identifier and
// four words: 24 + 16 = 40.
static_assert(XKMD_LENGTH_1 == offsetof(XKMD, groupId) && XKMD_LENGTH_2 == sizeof(XKMD));
static_assert(XKMD_WIRE_LENGTH_1 == XKMD_LENGTH_1 && XKMD_WIRE_LENGTH_2 == XKMD_LENGTH_2);

static_assert(offsetof(XKGMO, version) == 4 && offsetof(XKGMO, options) == 8);
static_assert(offsetof(XKGMO, waitInterval) == 12 && offsetof(XKGMO, reserved1) == 16);
static_assert(offsetof(XKGMO, reserved2) == 20 && offsetof(XKGMO, resolvedQueueName) == 24);
static_assert(offsetof(XKGMO, matchOptions) == 72 && offsetof(XKGMO, groupStatus) == 76);
// Four single-byte fields at 76 to 79 fill exactly one word, which keeps messageToken at 80
// without padding. Dropping one of them would leave a gap or move the token.
static_assert(offsetof(XKGMO, segmentStatus) == 77 && offsetof(XKGMO, segmentation) == 78);
static_assert(offsetof(XKGMO, reserved3) == 79 && offsetof(XKGMO, messageToken) == 80);
static_assert(offsetof(XKGMO, returnedLength) == 96 && sizeof(XKGMO) == 100);
// The three versions end at 72, 80 and 100.
static_assert(XKGMO_LENGTH_1 == offsetof(XKGMO, matchOptions));
static_assert(XKGMO_LENGTH_2 == offsetof(XKGMO, messageToken) && XKGMO_LENGTH_3 == sizeof(XKGMO));
static_assert(XKGMO_WIRE_LENGTH_1 == XKGMO_LENGTH_1 && XKGMO_WIRE_LENGTH_2 == XKGMO_LENGTH_2);
static_assert(XKGMO_WIRE_LENGTH_3 == XKGMO_LENGTH_3);

// Size and second offset are enough for these short records. As sizeof equals the published
// length, consecutive elements of an array lie exactly that length apart.
static_assert(sizeof(XKOR) == XKOR_LENGTH && offsetof(XKOR, objectQMgrName) == 48);
static_assert(sizeof(XKRR) == XKRR_LENGTH && offsetof(XKRR, reason) == 4);

// Application forms of the records with pointers: the same fields up to the first pointer.
static_assert(offsetof(XKOD, RecsPresent) == 168 && offsetof(XKOD, ResponseRecOffset) == 188);
// Lengths up to the first pointer are the same as on the wire. The later ones are tied to offsetof
// and sizeof, not to numbers, since they depend on the pointer width: with natural alignment
// version 2 is 200 bytes with 4-byte pointers and 208 with 8-byte ones.
static_assert(XKOD_LENGTH_1 == offsetof(XKOD, RecsPresent));
static_assert(XKOD_LENGTH_2 == offsetof(XKOD, AlternateSecurityId) && XKOD_LENGTH_3 == sizeof(XKOD));
static_assert(offsetof(XKPMO, recsPresent) == 128 && offsetof(XKPMO, responseRecOffset) == 140);
static_assert(XKPMO_LENGTH_1 == offsetof(XKPMO, recsPresent) && XKPMO_LENGTH_2 == sizeof(XKPMO));
// The pointer follows the offset word at 16, so the application's version 2 is 20 bytes with
// 4-byte pointers and 24 with 8-byte ones, while the wire form stays at 20.
static_assert(offsetof(XKCNO, clientConnOffset) == 12 && XKCNO_LENGTH_2 == sizeof(XKCNO));
static_assert(XKCNO_LENGTH_1 == offsetof(XKCNO, clientConnOffset));

#endif
