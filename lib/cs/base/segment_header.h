/* Internal header of the common services for the channel code, the transport modules and the
 * comm trace: the transmission segment header that begins every segment on a channel, its
 * segment types, control flags, field offsets and byte orders.
 *
 * A wire format: the segment length is big-endian; the other integers are in the sender's
 * byte order, which the byte-order field states (2: least significant byte first, this
 * platform's order). Read a received header only through the decoders here, which check the
 * length received. */
#ifndef XK_CS_SEGMENT_HEADER_H
#define XK_CS_SEGMENT_HEADER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <string.h>

#include "byte_codec.h"
#endif

#include "cs_types.h"

XCS_BEGIN_C

typedef struct TSH {
  char eyeCatcher[4];   /* "TSH " in ASCII; a receiving module also accepts EBCDIC */
  uint8_t length_be[4]; /* whole segment, header included, most significant byte first */
  uint8_t byteOrder;    /* rriBYTE_ORDER_...: order of the integers below */
  uint8_t type;         /* rriSEG_... */
  uint8_t control;      /* rriCTL_... */
  uint8_t reserved;
  uint8_t identifier[8];
  uint8_t encoding[4]; /* 546 on this platform, in the sender's byte order */
  uint8_t ccsid[2];    /* of the character data, in the sender's byte order */
  uint8_t reserved2[2];
} TSH;
static_assert(sizeof(TSH) == 28, "segment header");
static_assert(offsetof(TSH, length_be) == 4 && offsetof(TSH, byteOrder) == 8 &&
                  offsetof(TSH, type) == 9 && offsetof(TSH, control) == 10 &&
                  offsetof(TSH, identifier) == 12 && offsetof(TSH, encoding) == 20 &&
                  offsetof(TSH, ccsid) == 24 && offsetof(TSH, reserved2) == 26,
              "segment header offsets");

#define rriTSH_LENGTH 28u

/* Offsets of the fields, for code that reads or patches one field of a segment in place. */
#define rriTSH_OFFSET_LENGTH offsetof(TSH, length_be)
#define rriTSH_OFFSET_BYTE_ORDER offsetof(TSH, byteOrder)
#define rriTSH_OFFSET_TYPE offsetof(TSH, type)
#define rriTSH_OFFSET_CONTROL offsetof(TSH, control)
#define rriTSH_OFFSET_IDENTIFIER offsetof(TSH, identifier)
#define rriTSH_OFFSET_ENCODING offsetof(TSH, encoding)
#define rriTSH_OFFSET_CCSID offsetof(TSH, ccsid)

/* Byte orders (byteOrder) and the encoding this side writes. */
#define rriBYTE_ORDER_BIG 1u
#define rriBYTE_ORDER_LITTLE 2u
#define rriBYTE_ORDER_NATIVE rriBYTE_ORDER_LITTLE
#define rriENCODING_NATIVE 546u

/* Segment types (type). */
enum {
  rriSEG_INITIAL_DATA = 1,
  rriSEG_RESYNC = 2,
  rriSEG_RESET = 3,
  rriSEG_MESSAGE = 4,
  rriSEG_STATUS = 5,
  rriSEG_SECURITY = 6,
  rriSEG_PING = 7,
  rriSEG_USERID = 8,
  rriSEG_HEARTBEAT = 9,
  /* The client's queuing calls; each reply is its call's type plus rriSEG_REPLY_OFFSET. */
  rriSEG_CLIENT_CONN = 0x81,
  rriSEG_CLIENT_DISC = 0x82,
  rriSEG_CLIENT_OPEN = 0x83,
  rriSEG_CLIENT_CLOSE = 0x84,
  rriSEG_CLIENT_GET = 0x85,
  rriSEG_CLIENT_PUT = 0x86,
  rriSEG_CLIENT_PUT1 = 0x87,
  rriSEG_CLIENT_SET = 0x88,
  rriSEG_CLIENT_INQ = 0x89,
  rriSEG_CLIENT_CMIT = 0x8A,
  rriSEG_CLIENT_BACK = 0x8B,
  rriSEG_REPLY_OFFSET = 0x10
};

/* Control flags (control). */
enum {
  rriCTL_ANSWER_REQUESTED = 0x01,
  rriCTL_ERROR = 0x02,
  rriCTL_ENDING = 0x08,
  rriCTL_FIRST = 0x10, /* first segment of a call or reply: the call header follows */
  rriCTL_LAST = 0x20,  /* last segment of a call or reply */
  rriCTL_SERVER_ANSWER = 0x40,
  rriCTL_BATCH = 0x80
};

XCS_END_C

#ifdef __cplusplus
namespace xk {

// The eye-catcher "TSH " in ASCII and in EBCDIC.
inline constexpr uint8_t kTshAscii[4] = {'T', 'S', 'H', ' '};
inline constexpr uint8_t kTshEbcdic[4] = {0xE3, 0xE2, 0xC8, 0x40};

// Order of the integers of a segment other than its length, as its byte-order field states.
inline Order segmentOrder(uint8_t byteOrder) {
  return byteOrder == rriBYTE_ORDER_BIG ? Order::big : Order::little;
}

// The fields of a segment header read from the bytes received.
struct SegmentHeaderView {
  bool asciiEyeCatcher = false;
  bool ebcdicEyeCatcher = false;
  uint32_t length = 0;
  uint8_t byteOrder = 0;
  uint8_t type = 0;
  uint8_t control = 0;
  uint32_t encoding = 0;
  uint16_t ccsid = 0;
  bool eyeCatcherValid() const { return asciiEyeCatcher || ebcdicEyeCatcher; }
};

// Reads the eye-catcher and the length (the first 8 bytes); false when fewer were received.
inline bool decodeSegmentPrefix(const uint8_t* bytes, size_t received, SegmentHeaderView& out) {
  Reader in(bytes, received);
  uint8_t eye[4];
  if (!in.bytes(eye, 4) || !in.u32(out.length, Order::big)) return false;
  out.asciiEyeCatcher = memcmp(eye, kTshAscii, 4) == 0;
  out.ebcdicEyeCatcher = memcmp(eye, kTshEbcdic, 4) == 0;
  return true;
}

// Reads the whole 28-byte header; false when fewer than 28 bytes were received.
inline bool decodeSegmentHeader(const uint8_t* bytes, size_t received, SegmentHeaderView& out) {
  if (!decodeSegmentPrefix(bytes, received, out)) return false;
  Reader in(bytes + rriTSH_OFFSET_BYTE_ORDER, received - rriTSH_OFFSET_BYTE_ORDER);
  if (!in.u8(out.byteOrder) || !in.u8(out.type) || !in.u8(out.control) || !in.skip(1 + 8))
    return false;
  Order order = segmentOrder(out.byteOrder);
  return in.u32(out.encoding, order) && in.u16(out.ccsid, order) && in.skip(2);
}

// Writes the 28-byte header of a segment this side sends, in this side's byte order and
// encoding, identifier zero (the length is left to the sender).
inline void fillSegmentHeader(uint8_t* segment, uint8_t type, uint8_t control, uint16_t ccsid) {
  memset(segment, 0, rriTSH_LENGTH);
  memcpy(segment, kTshAscii, sizeof kTshAscii);
  segment[rriTSH_OFFSET_BYTE_ORDER] = rriBYTE_ORDER_NATIVE;
  segment[rriTSH_OFFSET_TYPE] = type;
  segment[rriTSH_OFFSET_CONTROL] = control;
  store_le32(segment + rriTSH_OFFSET_ENCODING, rriENCODING_NATIVE);
  store_le16(segment + rriTSH_OFFSET_CCSID, ccsid);
}

// Stores the length into its field, most significant byte first.
inline void storeSegmentLength(uint8_t* segment, uint32_t length) {
  store_be32(segment + rriTSH_OFFSET_LENGTH, length);
}

}  // namespace xk
#endif

#endif
