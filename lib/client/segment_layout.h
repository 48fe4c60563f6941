/* Internal header of the channel code (also used by the transport modules): the transmission
 * segment header that begins every segment on a channel, and the error data of status and
 * heartbeat segments.
 *
 * These are wire formats: the segment length is big-endian; the other integers are in the
 * sender's byte order, which byte 8 states (2: least significant byte first, this platform's
 * order). Read them only through the decoders here, which check the length received. */
#ifndef XK_CLIENT_SEGMENT_LAYOUT_H
#define XK_CLIENT_SEGMENT_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include "byte_codec.h"
#endif

#include "cs_types.h"

XCS_BEGIN_C

typedef struct TSH {
  char eyeCatcher[4];   /* "TSH " in ASCII; a receiving module also accepts EBCDIC */
  uint8_t length_be[4]; /* whole segment, header included, most significant byte first */
  uint8_t byteOrder;    /* 2: integers below are least significant byte first */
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
#define rriENCODING_NATIVE 546u
#define rriBYTE_ORDER_NATIVE 2u

/* Segment types (byte 9). */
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
  rriSEG_CLIENT_CONN = 0x81, /* client calls 0x81 to 0x8B, replies plus 0x10 */
  rriSEG_CLIENT_BACK = 0x8B,
  rriSEG_REPLY_OFFSET = 0x10
};

/* Control flags (byte 10). */
enum {
  rriCTL_ANSWER_REQUESTED = 0x01,
  rriCTL_ERROR = 0x02,
  rriCTL_ENDING = 0x08,
  rriCTL_FIRST = 0x10,
  rriCTL_LAST = 0x20,
  rriCTL_SERVER_ANSWER = 0x40,
  rriCTL_BATCH = 0x80
};

/* Error data directly behind the header of a status or heartbeat segment. */
typedef struct rriErrorData {
  uint8_t length[4]; /* 8, or 12 when the value follows */
  uint8_t code[4];   /* wire error code */
  uint8_t value[4];
} rriErrorData;
static_assert(sizeof(rriErrorData) == 12, "error data");

#define rriERROR_DATA_SHORT 8u
#define rriERROR_DATA_LONG 12u

XCS_END_C

#ifdef __cplusplus
namespace xk {

// The eye-catcher "TSH " in ASCII and in EBCDIC.
inline constexpr uint8_t kTshAscii[4] = {'T', 'S', 'H', ' '};
inline constexpr uint8_t kTshEbcdic[4] = {0xE3, 0xE2, 0xC8, 0x40};

// Order of the integers of a segment other than its length, as its byte 8 states.
inline Order segmentOrder(uint8_t byteOrder) { return byteOrder == 1 ? Order::big : Order::little; }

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
bool decodeSegmentPrefix(const uint8_t* bytes, size_t received, SegmentHeaderView& out);
// Reads the whole 28-byte header; false when fewer than 28 bytes were received.
bool decodeSegmentHeader(const uint8_t* bytes, size_t received, SegmentHeaderView& out);
// Writes the 28-byte header of a segment this side sends, in this side's byte order and
// encoding, identifier zero (the length is left to the sender).
void fillSegmentHeader(uint8_t* segment, uint8_t type, uint8_t control, uint16_t ccsid);
// Stores the length into bytes 4 to 7, most significant byte first.
inline void storeSegmentLength(uint8_t* segment, uint32_t length) { store_be32(segment + 4, length); }

}  // namespace xk
#endif

#endif
