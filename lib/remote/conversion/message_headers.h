// The message headers that may stand in front of message data, as they travel: each chained
// header names, by its encoding, character set and format fields, what follows it. Integers are
// 32-bit in the encoding that the structure before states.
#ifndef XK_REMOTE_MESSAGE_HEADERS_H
#define XK_REMOTE_MESSAGE_HEADERS_H

#include <cstddef>
#include <cstdint>

#include "xkc.h"

namespace xk::wire {

// Fields that every chained header with a structure length begins with.
struct Xkh {
  char eyeCatcher[4];
  int32_t version;
  int32_t structureLength;
  int32_t encoding;
  int32_t characterSet;
  char format[8];
};
static_assert(offsetof(Xkh, structureLength) == 8 && offsetof(Xkh, encoding) == 12);
static_assert(offsetof(Xkh, characterSet) == 16 && offsetof(Xkh, format) == 20);
static_assert(sizeof(Xkh) == 28);

// Transmission queue header: the message descriptor of the message follows at 104.
struct Xkxqh {
  char eyeCatcher[4];  // "XQH "
  int32_t version;     // 1
  char remoteQName[48];
  char remoteQMgrName[48];
};
static_assert(offsetof(Xkxqh, remoteQName) == 8 && sizeof(Xkxqh) == 104);

// Distribution header, its object and put-message records at offsets from its start.
struct Xkdh {
  Xkh head;  // "DH  ", version 1
  int32_t flags;
  int32_t putMsgRecordFields;
  int32_t recsPresent;
  int32_t objectRecOffset;
  int32_t putMsgRecOffset;
};
static_assert(offsetof(Xkdh, flags) == 28 && offsetof(Xkdh, putMsgRecordFields) == 32);
static_assert(offsetof(Xkdh, recsPresent) == 36 && offsetof(Xkdh, objectRecOffset) == 40);
static_assert(offsetof(Xkdh, putMsgRecOffset) == 44 && sizeof(Xkdh) == 48);

// Message descriptor extension.
struct Xkmde {
  Xkh head;  // "MDE ", version 2
  int32_t flags;
  uint8_t groupId[24];
  int32_t messageSequenceNumber;
  int32_t offset;
  int32_t messageFlags;
  int32_t originalLength;
};
static_assert(offsetof(Xkmde, flags) == 28 && offsetof(Xkmde, messageSequenceNumber) == 56);
static_assert(offsetof(Xkmde, originalLength) == 68 && sizeof(Xkmde) == 72);

// Work information header.
struct Xkwih {
  Xkh head;  // "WIH ", version 1
  int32_t flags;
  char serviceName[32];
  char serviceStep[8];
  uint8_t messageToken[16];
  char reserved[32];
};
static_assert(offsetof(Xkwih, flags) == 28 && offsetof(Xkwih, serviceName) == 32);
static_assert(offsetof(Xkwih, messageToken) == 72 && sizeof(Xkwih) == 120);

// The dead-letter header is the public XKDLH, which has no structure length.
static_assert(offsetof(XKDLH, encoding) == 108 && offsetof(XKDLH, characterSet) == 112);
static_assert(offsetof(XKDLH, format) == 116 && sizeof(XKDLH) == 172);

}  // namespace xk::wire

#endif
