// Bounds-checked reading of transmission segment headers, and the header this side sends.
#include "segment_layout.h"

#include <string.h>

namespace xk {

// Reads segment headers from bytes that may be cut short, and writes the header of outgoing
// segments. The full decoder starts with the prefix decoder, then takes the byte order from the
// header itself before it reads the encoding and CCSID. When it returns false, the output may be
// partly filled.
bool decodeSegmentPrefix(const uint8_t* bytes, size_t received, SegmentHeaderView& out) {
  Reader in(bytes, received);
  uint8_t eye[4];
  if (!in.bytes(eye, 4) || !in.u32(out.length, Order::big)) return false;
  out.asciiEyeCatcher = memcmp(eye, kTshAscii, 4) == 0;
  out.ebcdicEyeCatcher = memcmp(eye, kTshEbcdic, 4) == 0;
  return true;
}

bool decodeSegmentHeader(const uint8_t* bytes, size_t received, SegmentHeaderView& out) {
  if (!decodeSegmentPrefix(bytes, received, out)) return false;
  // The prefix was read, so at least 8 bytes are there and the subtraction cannot wrap.
  Reader in(bytes + 8, received - 8);
  if (!in.u8(out.byteOrder) || !in.u8(out.type) || !in.u8(out.control) || !in.skip(1 + 8))
    return false;
  Order order = segmentOrder(out.byteOrder);
  return in.u32(out.encoding, order) && in.u16(out.ccsid, order) && in.skip(2);
}

void fillSegmentHeader(uint8_t* segment, uint8_t type, uint8_t control, uint16_t ccsid) {
  // This zeroes the length too, so storeSegmentLength has to run before the segment is sent.
  memset(segment, 0, rriTSH_LENGTH);
  memcpy(segment, kTshAscii, sizeof kTshAscii);
  segment[offsetof(TSH, byteOrder)] = rriBYTE_ORDER_NATIVE;
  segment[offsetof(TSH, type)] = type;
  segment[offsetof(TSH, control)] = control;
  store_le32(segment + offsetof(TSH, encoding), rriENCODING_NATIVE);
  store_le16(segment + offsetof(TSH, ccsid), ccsid);
}

}  // namespace xk
