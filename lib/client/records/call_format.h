/* Internal header of the channel code, for the client request engine and the client-call
 * server: the client call format.
 *
 * Every queuing call travels as a request of its type (rriSEG_CLIENT_CONN to
 * rriSEG_CLIENT_BACK, segment_header.h) and is answered by a reply of that type plus
 * rriSEG_REPLY_OFFSET. The first segment of each carries a 16-byte call header after the
 * 28-byte segment header; parameters follow at byte 44 of the first segment and at byte 28 of
 * the later ones. Integers other than the segment length and the call length are in the
 * client's own byte order (encoding 546); the queue-manager end converts them. */
#ifndef XK_CLIENT_CALL_FORMAT_H
#define XK_CLIENT_CALL_FORMAT_H

#include <cstdint>

#include "segment_header.h"

namespace xk::call {

// Call header (bytes 28-43 of a first segment, behind the segment header).
inline constexpr uint32_t kCallLengthOffset = rriTSH_LENGTH, kCompCodeOffset = 32,
                          kReasonOffset = 36, kHandleOffset = 40, kCallHeaderEnd = 44;

// INQ and SET carry three counts at 44; the INQ reply's data starts after them.
inline constexpr uint32_t kCountsLength = 12, kInqReplyDataStart = kCallHeaderEnd + kCountsLength;

// A transmission size below this cannot carry a call.
inline constexpr uint32_t kMinTransmissionSize = 1040;

// Get option under which nothing of the reply is copied into the caller's records.
inline constexpr int32_t kGetNoCopy = 0x400;

// CONN parameters.
inline constexpr uint32_t kConnNameLength = 48, kConnProgramNameLength = 28,
                          kConnAccountingLength = 32;
inline constexpr uint32_t kConnParamsShort = 112, kConnParamsLong = 120;
inline constexpr uint32_t kConnApplicationType = 6;
inline constexpr uint32_t kConnFlagShortFailures = 1, kConnFlagOptionsGiven = 2;
inline constexpr uint8_t kConnProtocolWithFlags = 3;  // from this level: flags, options, v2 records
inline constexpr uint8_t kDiscProtocolLevel = 4;      // below this a DISC sends nothing

// The parts of a request, and of its reply, in their fixed order.
enum Part : uint8_t {
  kObjectDescriptor,
  kObjectRecords,
  kObjectResponses,
  kOpenOptions,
  kMessageDescriptor,
  kGetOptions,
  kPutOptions,
  kPutMsgRecords,
  kPutResponses,
  kSelectors,
  kIntAttrs,
  kCharAttrs,
  kBufferLength,
  kMessageData,
  kPartCount
};

}  // namespace xk::call

#endif
