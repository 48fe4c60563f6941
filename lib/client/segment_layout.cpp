// Bounds-checked reading of transmission segment headers.
#include "segment_layout.h"

#include <string.h>

namespace xk {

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
  Reader in(bytes + 8, received - 8);
  if (!in.u8(out.byteOrder) || !in.u8(out.type) || !in.u8(out.control) || !in.skip(1 + 8))
    return false;
  Order order = segmentOrder(out.byteOrder);
  return in.u32(out.encoding, order) && in.u16(out.ccsid, order) && in.skip(2);
}

}  // namespace xk
