/* Internal header of the client request engine: cutting one request into transmission
 * segments.
 *
 * The request is a list of parts in their fixed order (call_format.h). The first segment
 * carries the call header and the fixed parameters at byte 44; parts fill the rest of each
 * segment and continue at byte 28 of the next. The object descriptor and the put-message
 * options are never split: when one does not fit in what is left of a segment it starts the
 * next one. A request that ends exactly at the end of a segment sends no empty segment. */
#ifndef XK_CLIENT_REQUEST_REQUEST_SEGMENTS_H
#define XK_CLIENT_REQUEST_REQUEST_SEGMENTS_H

#include <cstdint>
#include <functional>

#include "call_format.h"
#include "cs_types.h"

namespace xk::call {

struct RequestPart {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  bool whole = false;  // never split over two segments
};

struct RequestShape {
  uint8_t type = 0;
  uint16_t ccsid = 0;
  uint32_t callLength = 0;  // the larger of the request's and the expected reply's lengths
  int32_t handle = 0;
  const uint8_t* fixed = nullptr;  // parameters at byte 44 of the first segment
  uint32_t fixedLength = 0;
  RequestPart parts[kPartCount];
};

// Sends one finished segment (its length field already written); a failure ends the request.
using SegmentSend = std::function<xecReturnCode(uint8_t* segment, uint32_t length)>;

// Builds the request in buffer (capacity bytes, at least kMinTransmissionSize, and at least
// kCallHeaderEnd plus the fixed parameters) and hands each segment to send in turn.
xecReturnCode sendRequest(const RequestShape& shape, uint8_t* buffer, uint32_t capacity,
                          const SegmentSend& send);

}  // namespace xk::call

#endif
