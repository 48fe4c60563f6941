// Error data in status and heartbeat segments: the recorded reason as a wire code and back.
#include "error_segment.h"

#include <string.h>

#include "byte_codec.h"
#include "channel_context.h"
#include "definition_fields.h"
#include "return_codes.h"
#include "segment_header.h"
#include "status_entry_layout.h"

namespace {

// A reason sent and the wire code it becomes; valueFrom: 0 no value, 1 or 2 the numeric insert.
struct Outgoing {
  xecReturnCode reason;
  // Written at offset 4 of the error data; 0 is not a usable code, since rriMakeErrorSegment takes
  // it as "nothing to send".
  uint32_t code;
  int valueFrom;
};
// Several reasons share one code, so the partner cannot tell them apart: a failed open, a failed
// put and a missing dead-letter queue all go out as 6. A reason that is not listed sends no error
// data.
constexpr Outgoing kOutgoing[] = {
    {rrcE_CHANNEL_NOT_FOUND, 1, 0},
    {rrcE_BAD_CHANNEL_TYPE, 2, 0},
    {rrcE_XKCONN_FAILED, 3, 0},
    {rrcE_MSG_SEQUENCE_ERROR, 4, 2},
    {rrcI_QM_TERMINATING, 5, 0},
    {rrcE_XKOPEN_FAILED, 6, 0},
    {rrcE_XKPUT_FAILED, 6, 0},
    {rrcE_NO_DLQ, 6, 0},
    {rrcI_CHANNEL_CLOSED, 7, 0},
    {rrcI_DISCINTERVAL_EXPIRED, 8, 0},
    {rrcE_MSGWRAP_DIFFERENT, 21, 1},
    {rrcE_STATUS_TABLE_FULL, 22, 0},
    {rrcE_CHANNEL_IN_USE, 22, 0},
    {rrcE_CHANNEL_DISABLED, 22, 0},
    {rrcE_MAX_ACTIVE_CHANNELS, 22, 0},
    {rrcE_TERMINATED_BY_EXIT, 23, 0},
    {rrcE_EXIT_ERROR, 23, 0},
};

// How a received wire code is recorded: the reason and what its numeric inserts are.
enum class Inserts { none, sequence, wrapAndValue };
struct Incoming {
  uint32_t code;
  xecReturnCode reason;
  Inserts inserts;
};
// Not the mirror of kOutgoing, since the reasons are seen from the other end: a channel in use
// here goes out as 22 and is recorded there as rrcE_REMOTE_CHANNEL_UNAVAILABLE. Code 9 is accepted
// although kOutgoing does not produce it.
constexpr Incoming kIncoming[] = {
    {1, rrcE_REMOTE_CHANNEL_NOT_FOUND, Inserts::none},
    {2, rrcE_BAD_REMOTE_CHANNEL_TYPE, Inserts::none},
    {3, rrcE_REMOTE_QM_UNAVAILABLE, Inserts::none},
    {4, rrcE_MSG_SEQUENCE_ERROR, Inserts::sequence},
    {5, rrcE_REMOTE_QM_TERMINATING, Inserts::none},
    {6, rrcE_MSG_NOT_RECEIVED, Inserts::none},
    {7, rrcI_CHANNEL_CLOSED, Inserts::none},
    {8, rrcI_DISCINTERVAL_EXPIRED, Inserts::none},
    {9, rrcE_MSG_NOT_RECEIVED, Inserts::none},
    {21, rrcE_MSGWRAP_DIFFERENT, Inserts::wrapAndValue},
    {22, rrcE_REMOTE_CHANNEL_UNAVAILABLE, Inserts::none},
    {23, rrcI_CHANNEL_CLOSED, Inserts::none},
};

// Codes 10 to 19 bypass both tables: they travel unchanged between arith1 and the wire, as the
// detail of a protocol error.
constexpr uint32_t kProtocolCodeLow = 10;
constexpr uint32_t kProtocolCodeHigh = 19;

bool isErrorSegmentType(uint8_t type) {
  return type == rriSEG_STATUS || type == rriSEG_HEARTBEAT;
}

// Null when there is no session or the session has no entry; a non-null result therefore also
// proves that the session exists.
const uint8_t* statusEntry(const RWRK* context) {
  return context->session != nullptr ? context->session->statusEntry : nullptr;
}

uint32_t seqNumberWrap(const uint8_t* entry) {
  return entry != nullptr ? xk::load_le32(entry + rriSTE_SEQ_NUMBER_WRAP) : 0;
}

uint32_t expectedSequence(const RWRK* context) {
  const uint8_t* entry = statusEntry(context);
  if (entry == nullptr) return 0;
  // The sequence number before the current batch: with 120 recorded and 20 messages in the batch
  // this is 100, and 101 is expected.
  uint32_t difference = xk::load_le32(entry + rriSTE_MESSAGE_SEQUENCE) -
                        context->session->batchMessageCount;
  // The subtraction is unsigned, so one below zero appears as UINT32_MAX. Adding 1 would give
  // sequence number 0; the wrap value is returned instead.
  if (difference == UINT32_MAX) return seqNumberWrap(entry);
  return difference + 1;
}

}  // namespace

xecReturnCode rriMakeErrorSegment(RWRK* context, uint32_t* length, uint8_t* segment) {
  // The caller must have written the segment type already; for other types neither the segment nor
  // *length is touched.
  uint8_t type = segment[rriTSH_OFFSET_TYPE];
  if (!isErrorSegmentType(type)) return 0;
  const RERR& block = context->errorBlock;
  uint8_t* data = segment + rriTSH_LENGTH;
  // Cleared before it is known whether there is an error to report, so the buffer needs 12 bytes
  // behind the header even when *length does not grow.
  xk::store_le32(data + 8, 0);
  uint32_t code = 0;
  uint32_t value = 0;
  bool withValue = false;
  // The casts turn a negative arith1 into a large number, which the upper limit rejects. With
  // arith1 13 and arith2 7 the partner gets code 13 and value 7.
  if (block.reason == rrcE_PROTOCOL_ERROR && uint32_t(block.arith1) >= kProtocolCodeLow &&
      uint32_t(block.arith1) <= kProtocolCodeHigh) {
    code = uint32_t(block.arith1);
    value = uint32_t(block.arith2);
    withValue = true;
  } else {
    for (const Outgoing& o : kOutgoing) {
      if (o.reason != block.reason) continue;
      code = o.code;
      withValue = o.valueFrom != 0;
      // With valueFrom 0 this picks arith2 too, but withValue keeps it from being written.
      value = uint32_t(o.valueFrom == 1 ? block.arith1 : block.arith2);
      break;
    }
  }
  if (code == 0) return 0;
  uint32_t dataLength = withValue ? rriERROR_DATA_LONG : rriERROR_DATA_SHORT;
  // The data are the length, the code and an optional value, each 32 bits and little-endian.
  // *length is added to, so it must come in holding the length of what precedes them.
  xk::store_le32(data, dataLength);
  xk::store_le32(data + 4, code);
  if (withValue) xk::store_le32(data + 8, value);
  *length += dataLength;
  return 0;
}

xecReturnCode rriAnalyseErrorSegment(RWRK* context, uint32_t length, const uint8_t* segment) {
  xk::Reader in(segment, length);
  xk::SegmentHeaderView header;
  // A segment with nothing behind its header carries no error and yields 0, as does one whose
  // header cannot be decoded.
  if (length < rriTSH_LENGTH + 1 || !xk::decodeSegmentHeader(segment, length, header) ||
      !isErrorSegmentType(header.type))
    return 0;
  in.skip(rriTSH_LENGTH);
  // The partner's numbers are read in the byte order that its header names, not in a fixed one.
  xk::Order order = xk::segmentOrder(header.byteOrder);
  uint32_t dataLength = 0, code = 0, value = 0;
  if (!in.u32(dataLength, order) || !in.u32(code, order)) return 0;
  // The value is read only when the partner's stated length covers it; otherwise, or when the
  // bytes run out, it counts as 0 and the error is still recorded.
  if (dataLength >= rriERROR_DATA_LONG && !in.u32(value, order)) value = 0;

  xecReturnCode reason = 0;
  int32_t arith1 = 0, arith2 = 0;
  if (code >= kProtocolCodeLow && code <= kProtocolCodeHigh) {
    reason = rrcE_REMOTE_PROTOCOL_ERROR;
    arith1 = int32_t(code);
    arith2 = int32_t(value);
  } else {
    for (const Incoming& i : kIncoming) {
      if (i.code != code) continue;
      reason = i.reason;
      if (i.inserts == Inserts::sequence) {
        // Pairs what this end expected with what the partner sent; the wrap case below pairs the
        // two wrap values in the same way.
        arith1 = int32_t(expectedSequence(context));
        arith2 = int32_t(value);
      } else if (i.inserts == Inserts::wrapAndValue) {
        arith1 = int32_t(seqNumberWrap(statusEntry(context)));
        arith2 = int32_t(value);
      }
      break;
    }
  }
  // An unknown code is not recorded, and the caller sees the same 0 as for a segment without an
  // error.
  if (reason == 0) return 0;
  const uint8_t* entry = statusEntry(context);
  const char* channelName =
      entry != nullptr ? reinterpret_cast<const char*>(entry + rriSTE_DEFINITION) : nullptr;
  // The name insert is the first 20 bytes of the entry's definition; without an entry it is passed
  // as length 0 and a null pointer.
  rrxError(&context->errorBlock, reason, arith1, arith2, channelName ? 20 : 0, channelName, 0,
           nullptr, 0, nullptr);
  return reason;
}

namespace xk {

// For callers that already know the bind has failed: the result is non-zero even when the segment
// explains nothing. That fallback reads the definition directly, so the session and its status
// entry must exist.
xecReturnCode partnerError(RWRK* context, uint32_t length, const uint8_t* segment) {
  xecReturnCode rc = rriAnalyseErrorSegment(context, length, segment);
  if (rc != 0) return rc;
  const uint8_t* definition = reinterpret_cast<RSTE*>(context->session->statusEntry)->definition;
  rrxError(&context->errorBlock, rrcE_BIND_FAILED, 0, 0, int32_t(def::kChannelNameWidth),
           def::text(definition, def::kChannelName), 0, nullptr, 0, nullptr);
  return rrcE_BIND_FAILED;
}

}  // namespace xk
