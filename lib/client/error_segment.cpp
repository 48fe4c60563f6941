// Error data in status and heartbeat segments: the recorded reason as a wire code and back.
#include "error_segment.h"

#include <string.h>

#include "byte_codec.h"
#include "channel_context.h"
#include "return_codes.h"
#include "segment_layout.h"

namespace {

// A reason sent and the wire code it becomes; valueFrom: 0 no value, 1 or 2 the numeric insert.
struct Outgoing {
  // The lookup key, compared with the reason recorded in the context's error block.
  xecReturnCode reason;
  uint32_t code;
  int valueFrom;
};
// Several reasons may share one code, as 0x20009509, 0x20009511 and 0x20009565 all become 6, so
// the partner can't recover the exact reason. The search takes the first row that matches.
constexpr Outgoing kOutgoing[] = {
    {0x20009519, 1, 0},  {0x20009502, 2, 0},  {0x20009508, 3, 0}, {0x20009526, 4, 2},
    {0x10009542, 5, 0},  {0x20009509, 6, 0},  {0x20009511, 6, 0}, {0x20009565, 6, 0},
    {0x10009528, 7, 0},  {0x00009545, 8, 0},  {0x20009505, 21, 1}, {0x20009513, 22, 0},
    {0x20009514, 22, 0}, {0x20009534, 22, 0}, {0x20009573, 22, 0}, {0x20009536, 23, 0},
    {0x20009190, 23, 0}};

// How a received wire code is recorded: the reason and what its numeric inserts are.
enum class Inserts { none, sequence, codeAndValue, wrapAndValue };
struct Incoming {
  uint32_t code;
  xecReturnCode reason;
  Inserts inserts;
};
// Not the inverse of kOutgoing: code 3 leaves as 0x20009508 but is recorded as 0x20009524 on
// arrival. Codes from 10 to 19 are handled before this table is searched and so have no row here.
constexpr Incoming kIncoming[] = {
    {1, 0x20009520, Inserts::none},     {2, 0x20009547, Inserts::none},
    {3, 0x20009524, Inserts::none},     {4, 0x20009526, Inserts::sequence},
    {5, 0x20009525, Inserts::none},     {6, 0x20009527, Inserts::none},
    {7, 0x10009528, Inserts::none},     {8, 0x00009545, Inserts::none},
    {9, 0x20009527, Inserts::none},     {21, 0x20009505, Inserts::wrapAndValue},
    {22, 0x20009558, Inserts::none},    {23, 0x10009528, Inserts::none}};

// Codes from 10 to 19 stand for protocol errors and travel unchanged, with a value, in both
// directions.
constexpr uint32_t kProtocolCodeLow = 10;
constexpr uint32_t kProtocolCodeHigh = 19;

bool isErrorSegmentType(uint8_t type) {
  return type == rriSEG_STATUS || type == rriSEG_HEARTBEAT;
}

// Null when the context has no session or the session has no entry; callers then fall back to 0 or
// to no channel name.
const uint8_t* statusEntry(const RWRK* context) {
  return context->session != nullptr ? context->session->statusEntry : nullptr;
}

uint32_t seqNumberWrap(const uint8_t* entry) {
  return entry != nullptr ? xk::load_le32(entry + rriSTE_SEQ_NUMBER_WRAP) : 0;
}

// Takes the batch's message count off the last sequence number and adds one: 50 with 3 messages
// gives 48. With 5 and 6 messages the difference is -1, held as UINT32_MAX, and adding one would
// give 0, so the wrap value is returned instead.
uint32_t expectedSequence(const RWRK* context) {
  const uint8_t* entry = statusEntry(context);
  if (entry == nullptr) return 0;
  uint32_t difference = xk::load_le32(entry + rriSTE_MESSAGE_SEQUENCE) -
                        context->session->batchMessageCount;
  if (difference == UINT32_MAX) return seqNumberWrap(entry);
  return difference + 1;
}

}  // namespace

xecReturnCode rriMakeErrorSegment(RWRK* context, uint32_t* length, uint8_t* segment) {
  uint8_t type = segment[9];
  if (!isErrorSegmentType(type)) return 0;
  const RERR& block = context->errorBlock;
  uint8_t* data = segment + rriTSH_LENGTH;
  // Clears the value word before it is known whether there is anything to send, so these four
  // bytes change even when *length does not.
  xk::store_le32(data + 8, 0);
  uint32_t code = 0;
  uint32_t value = 0;
  bool withValue = false;
  // The casts turn a negative arith1 into a large unsigned number, which falls outside the range
  // and goes on to the table search.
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
      // For rows with valueFrom 0 this picks up arith2, but withValue is false and the value is
      // not written.
      value = uint32_t(o.valueFrom == 1 ? block.arith1 : block.arith2);
      break;
    }
  }
  // A reason without a wire code, including no recorded reason at all, leaves *length unchanged.
  if (code == 0) return 0;
  uint32_t dataLength = withValue ? rriERROR_DATA_LONG : rriERROR_DATA_SHORT;
  xk::store_le32(data, dataLength);
  xk::store_le32(data + 4, code);
  if (withValue) xk::store_le32(data + 8, value);
  *length += dataLength;
  return 0;
}

// Works in two steps: it reads the length, code and optional value in the sender's byte order,
// then turns the code into a reason with its inserts and records that. A segment of another type,
// one too short for length and code, or an unknown code returns 0 and leaves the error block
// alone.
xecReturnCode rriAnalyseErrorSegment(RWRK* context, uint32_t length, const uint8_t* segment) {
  xk::Reader in(segment, length);
  xk::SegmentHeaderView header;
  if (length < rriTSH_LENGTH + 1 || !xk::decodeSegmentHeader(segment, length, header) ||
      !isErrorSegmentType(header.type))
    return 0;
  in.skip(rriTSH_LENGTH);
  xk::Order order = xk::segmentOrder(header.byteOrder);
  uint32_t dataLength = 0, code = 0, value = 0;
  if (!in.u32(dataLength, order) || !in.u32(code, order)) return 0;
  // A value that is announced but cut off counts as 0; the code is still recorded.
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
        // The first insert is the sequence number this side expects, the second the one the
        // partner sent.
        arith1 = int32_t(expectedSequence(context));
        arith2 = int32_t(value);
      } else if (i.inserts == Inserts::wrapAndValue) {
        arith1 = int32_t(seqNumberWrap(statusEntry(context)));
        arith2 = int32_t(value);
      }
      break;
    }
  }
  if (reason == 0) return 0;
  const uint8_t* entry = statusEntry(context);
  const char* channelName =
      entry != nullptr ? reinterpret_cast<const char*>(entry + rriSTE_DEFINITION) : nullptr;
  // Without a status entry the name is passed as null with length 0.
  rrxError(&context->errorBlock, reason, arith1, arith2, channelName ? 20 : 0, channelName, 0,
           nullptr, 0, nullptr);
  return reason;
}
