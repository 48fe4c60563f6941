/* Internal header of the client-call server: a client's request read from its call segments
 * into the application records that the queuing calls take.
 *
 * The request is the gathered call (segment header, call header, parameters) in this side's
 * byte order. Every count, length and offset is checked against the bytes received and
 * against the channel's limits before anything is copied or sized from it; a request that
 * fails them is a protocol error. A structure whose version the session does not allow is a
 * structure error, answered with the reason of the size operations. */
#ifndef XK_REMOTE_CLIENT_REQUEST_H
#define XK_REMOTE_CLIENT_REQUEST_H

#include <cstdint>
#include <vector>

#include "xkc.h"

struct RSES;

namespace xk::server {

// What a call may carry beyond its message data: call header, descriptors and records.
inline constexpr uint32_t kCallOverhead = 65536;

// The CONN parameters as far as they came; missing bytes read as zeros.
inline constexpr uint32_t kConnParamsLength = 120;
inline constexpr uint32_t kConnNameAt = 0, kConnApplNameAt = 48, kConnApplTypeAt = 76,
                          kConnAccountingAt = 80, kConnFlagsAt = 112, kConnOptionsAt = 116;

enum class Decoded { ok, structureError, protocolError };

// An object descriptor or put-message options with its record arrays, which follow it on the
// wire at the offsets it gives.
struct RecordArrays {
  uint32_t wireLength = 0;          // of the structure itself
  uint32_t extent = 0;              // the structure and its arrays
  int32_t recordsOffset = 0, responsesOffset = 0;  // as the client sent them
  std::vector<uint8_t> records;     // object records, or put-message records back to back
  std::vector<XKRR> responses;
};

struct ClientRequest {
  uint8_t type = 0;
  int32_t handle = 0;
  int32_t structureReason = 0;  // with Decoded::structureError

  uint8_t conn[kConnParamsLength] = {};
  uint32_t connLength = 0;  // parameter bytes received

  int32_t options = 0;  // open or close options
  XKOD od = {};
  RecordArrays odArrays;
  XKMD md = {};
  uint32_t mdLength = 0;
  XKGMO gmo = {};
  uint32_t gmoLength = 0;
  XKPMO pmo = {};
  RecordArrays pmoArrays;
  int32_t bufferLength = 0;
  const uint8_t* data = nullptr;  // a put's message, inside the request

  int32_t selectorCount = 0, intAttrCount = 0, charAttrLength = 0;
  std::vector<int32_t> selectors, intAttrs;
  const char* charAttrs = nullptr;  // a SET's, inside the request
};

// Reads the request of `length` bytes (from its segment header on). maxMsgLength is the
// channel's; callLength the call length of the first segment, which bounds the reply.
Decoded decodeRequest(const RSES* session, const uint8_t* request, uint32_t length,
                      uint32_t callLength, uint32_t maxMsgLength, ClientRequest& out);

}  // namespace xk::server

#endif
