// The message, send and receive exit chains: each active exit of the kind in chain order, with
// the buffer that the one before handed on; and the message-retry exit.
#include <cstring>

#include "byte_codec.h"
#include "channel_context.h"
#include "channel_exits.h"
#include "conversation.h"
#include "definition_fields.h"
#include "error_block.h"
#include "exit_call.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "trace.h"

namespace xk {
namespace {

// Runs message data and segments through the session's exits and reports the resulting buffer,
// length and reason. The chain functions put their data into a ChainData, and runChain hands it
// from one active exit to the next between trustOff and trustOn. The enum values index the
// session's exit arrays, so they must keep the order that ExitDefinition uses too. The
// message-retry exit has a single entry with its own call count and goes through callExit
// directly. An exit that asks to be suppressed is marked inactive in the session, so later calls
// skip it too.
enum Kind { kMessage = 0, kSend = 1, kReceive = 2 };

// The data as they move along a chain: the current buffer, its data length and the buffer
// length the next exit is told; inExitBuffer once an exit handed over a buffer of its own.
struct ChainData {
  // Starts as the caller's buffer and may become one that an exit supplied; nothing in the chain
  // frees it.
  uint8_t* buffer;
  int32_t dataLength;
  int32_t agentBufferLength;
  bool inExitBuffer = false;
  int32_t headerBytes = 0;
  int32_t minimumLength = 0;  // a message keeps at least its transmission header
  int32_t feedback = 0;      // a message exit suppressed the message with it
  int32_t putAuthority = 0;  // 1 default user id, 2 the message's; 0 none chosen
};

// Used when a message exit suppresses the message but leaves its feedback code at 0.
constexpr int32_t kDefaultSuppressFeedback = 268;
// Compared with the count before it is raised: on a stopped channel three calls go through and the
// fourth is refused.
constexpr int32_t kMaxRetryCallsWhenStopped = 3;

// Put-authority choice by a message exit's response flags; a later exit overrides.
void notePutAuthority(ChainData& data, int32_t flags) {
  // With neither flag set, the choice of an earlier exit stands. Both at once cannot arrive here,
  // because callExit has already refused that pair.
  if (flags & XKXR2_PUT_WITH_MSG_USERID) data.putAuthority = 2;
  else if (flags & XKXR2_PUT_WITH_DEF_USERID) data.putAuthority = 1;
}

xecReturnCode runChain(RWRK* context, Kind kind, int32_t exitKind, int32_t reason,
                       ChainData& data) {
  RSES* s = context->session;
  // One definition and one parameter block serve the whole chain, so an exit sees the definition
  // as the exits before it left it.
  ExitDefinition definition(s);
  XKCD* cd = definition.get();
  // These point at the definition's single name and data fields, which are overwritten before each
  // call so that an exit finds its own name there.
  char* singleName[] = {cd->MsgExitName, cd->SendExitName, cd->ReceiveExitName};
  char* singleData[] = {cd->MsgExitData, cd->SendExitData, cd->ReceiveExitData};
  XKCXP block;
  fillExitParameters(block, s, exitKind, reason);
  block.MaxSegmentSize = int32_t(s->transmissionSize);
  block.HeaderBytes = data.headerBytes;
  xecReturnCode result = 0;
  const uint32_t defined = s->exitsDefined[kind];
  for (uint32_t i = 0; i < defined; ++i) {
    RXEN& entry = s->exitEntries[kind][i];
    if (!entry.active) continue;
    const char* name = s->exitNames[kind] + i * def::kExitNameWidth;
    std::memcpy(singleName[kind], name, def::kExitNameWidth);
    // With one exit defined, the data field keeps what was decoded from the image; only a longer
    // list needs the entry for this position.
    if (defined > 1) {
      std::memcpy(singleData[kind], s->exitData[kind] + i * def::kExitDataWidth,
                  def::kExitDataWidth);
    }
    // The index is the position in the defined list, not among the active exits: if the first of
    // three is inactive, the second is still told 2.
    block.ExitIndex = int32_t(i + 1);
    xecReturnCode rc = callExit(context, entry, name, block, definition, &data.dataLength,
                                &data.agentBufferLength, data.buffer);
    bool ended = rc != 0;
    bool takeData = false;
    if (rc == 0) {
      switch (block.Response) {
        case XKXCC_CLOSE_CHANNEL:
          rc = terminatedByExit(context, name);
          // The reason is recorded in either case, but with the continue flag the remaining exits
          // still run. The closing exit's buffer is not taken over.
          ended = !(block.ResponseFlags & XKXR2_CONTINUE_CHAIN);
          break;
        case XKXCC_SUPPRESS_EXIT:
          // The exit is out from the next call on, but what it produced in this call still counts.
          // The guard keeps the count from dropping below zero.
          entry.active = 0;
          if (s->exitCount[kind] > 0) --s->exitCount[kind];
          takeData = true;
          break;
        case XKXCC_SUPPRESS_FUNCTION:
          // Only a message can be suppressed; for a segment being sent or received this response
          // is invalid and ends the chain.
          if (kind != kMessage) {
            rc = invalidExitResponse(context, block, name);
            ended = true;
            break;
          }
          // Suppression alone does not stop the chain: the following exits still see the message
          // unless the suppress-chain flag is set.
          data.feedback = block.FeedbackCode != 0 ? block.FeedbackCode : kDefaultSuppressFeedback;
          takeData = true;
          break;
        case XKXCC_OK:
          takeData = true;
          break;
        default:
          rc = invalidExitResponse(context, block, name);
          ended = true;
          break;
      }
    }
    // Tested before the buffer checks reuse rc, so an exit that closed the channel or gave an
    // invalid response has no say in the put authority.
    if (rc == 0 && kind == kMessage) notePutAuthority(data, block.ResponseFlags);
    if (takeData) {
      // A buffer handed over must exist before its length means anything.
      rc = checkExitBuffer(context, block, name, entry);
      if (rc == 0) {
        rc = checkExitLengths(context, block, name, data.dataLength, data.agentBufferLength,
                              entry, data.minimumLength);
      }
      if (rc == 0 && (block.ResponseFlags & XKXR2_USE_EXIT_BUFFER)) {
        // The next exit is given this buffer as its agent buffer, with the length that its owner
        // stated.
        data.buffer = static_cast<uint8_t*>(entry.exitBuffer);
        data.agentBufferLength = entry.exitBufferLength;
        data.inExitBuffer = true;
      }
      ended = rc != 0;
    }
    // Keeps the first failure. After a close with the continue flag, later exits may succeed, but
    // the chain still returns the close.
    if (result == 0) result = rc;
    if (ended || (block.ResponseFlags & XKXR2_SUPPRESS_CHAIN)) break;
  }
  // Done after a failure as well, so definition changes from the exits that ran are not lost.
  definition.writeBack();
  return result;
}

}  // namespace

// Adds up the headers in front of the application data: the transmission header and, where the
// format names announce them, a distribution header and a message extension. A message shorter
// than the transmission header gives that header's full length without being read.
uint32_t messageHeaderBytes(const uint8_t* message, uint32_t length) {
  uint32_t bytes = kTransmissionHeaderLength;
  if (length < bytes) return bytes;
  const auto formatAt = [&](uint32_t offset, const char* name) {
    return offset + 8 <= length && std::memcmp(message + offset, name, 8) == 0;
  };
  // A header's length word counts only when it lies, and the header ends, inside the message.
  const auto addHeader = [&](uint32_t lengthAt) {
    if (lengthAt + 4 > length) return false;
    const uint32_t size = load_le32(message + lengthAt);
    // The bytes counted so far never exceed the length, so the subtraction cannot wrap. With 40
    // bytes left, a size of 40 is added while 41 is refused and the count stays as it was.
    if (size > length - bytes) return false;
    bytes += size;
    return true;
  };
  uint32_t nextFormat = kFormatOffset;
  if (formatAt(kFormatOffset, "XKHDIST ")) {
    if (!addHeader(kTransmissionHeaderLength + 8)) return bytes;
    // The format of whatever follows a distribution header is named inside that header, so the
    // search for the extension moves there.
    nextFormat = kTransmissionHeaderLength + 20;
  }
  if (formatAt(nextFormat, "XKHMDE  ")) addHeader(bytes + 8);
  return bytes;
}

}  // namespace xk

using namespace xk;

XCS_BEGIN_C

xecReturnCode rriCallSndExit(RWRK* context, uint32_t bufferSize, uint32_t* dataLength,
                             uint8_t** buffer) {
  FunctionTrace trace(xk::fn::rriCallSndExit);
  RSES* s = context->session;
  trustOff(context);
  // A segment to send lies in a conversation buffer, which is never shorter than that.
  if (bufferSize < ccxMIN_BUFFER) bufferSize = ccxMIN_BUFFER;
  ChainData data{*buffer, int32_t(*dataLength), int32_t(bufferSize)};
  xecReturnCode rc = runChain(context, kSend, XKXT_CHANNEL_SEND_EXIT, XKXR_XMIT, data);
  // If no exit supplied a buffer, the data were changed in place and already lie in the caller's
  // buffer.
  if (rc == 0 && data.inExitBuffer) {
    const uint32_t length = uint32_t(data.dataLength);
    if (length > bufferSize) {
      // The old buffer is given up and the pointer cleared before the new request, so after a
      // failed allocation the caller holds null and not a freed address.
      ccxFreeMem(s->conversation, *buffer);
      *buffer = nullptr;
      void* replacement = nullptr;
      rc = ccxAllocMem(s->conversation, 1, length, &replacement);
      if (rc != 0) rriCommsError(context);
      else *buffer = static_cast<uint8_t*>(replacement);
    }
    // An exit may hand back an address within the same buffer, so the copy has to allow for
    // overlap.
    if (rc == 0) std::memmove(*buffer, data.buffer, length);
  }
  if (rc == 0) *dataLength = uint32_t(data.dataLength);
  trustOn(context);
  return trace.exit(rc);
}

xecReturnCode rriCallMsgExit(RWRK* context, uint32_t agentBufferLength, uint32_t* dataLength,
                             uint8_t* message, uint8_t** out, int32_t* feedback,
                             int32_t* putAuthority) {
  FunctionTrace trace(xk::fn::rriCallMsgExit);
  trustOff(context);
  ChainData data{message, int32_t(*dataLength), int32_t(agentBufferLength)};
  data.headerBytes = int32_t(messageHeaderBytes(message, *dataLength));
  data.minimumLength = int32_t(kTransmissionHeaderLength);
  // The result is not copied back as it is for a send: *out may point to an exit's own buffer,
  // which the caller must not treat as its own. The three outputs are set on failure too, but the
  // length only on success.
  xecReturnCode rc = runChain(context, kMessage, XKXT_CHANNEL_MSG_EXIT, XKXR_MSG, data);
  *out = data.buffer;
  *feedback = data.feedback;
  *putAuthority = data.putAuthority;
  if (rc == 0) *dataLength = uint32_t(data.dataLength);
  trustOn(context);
  return trace.exit(rc);
}

// *response and *retryInterval are written only when the exit has run and given a fitting
// response. With an inactive exit the function returns 0 and leaves them alone, so the caller must
// set them beforehand.
xecReturnCode rriCallMsgRetryExit(RWRK* context, uint32_t agentBufferLength,
                                  uint32_t* dataLength, uint8_t* message, uint8_t** out,
                                  int32_t retryReason, int32_t* response,
                                  int32_t* retryInterval) {
  FunctionTrace trace(xk::fn::rriCallMsgRetryExit);
  RSES* s = context->session;
  RXEN& entry = s->retryExit;
  const RSTE* status = reinterpret_cast<const RSTE*>(s->statusEntry);
  *out = message;
  if (entry.callCount >= kMaxRetryCallsWhenStopped && status != nullptr &&
      status->state == rriSTATE_STOPPED) {
    const char* channel = sessionChannelName(s);
    rrxError(&context->errorBlock, rrcE_CHANNEL_DISABLED, 0, 0,
             int32_t(strnlen(channel, def::kChannelNameWidth)), channel, 0, nullptr, 0, nullptr);
    return trace.exit(rrcE_CHANNEL_DISABLED);
  }
  // Counted even when no exit is active, so the limit for a stopped channel works without one. It
  // also makes the retry count 1 for the first call.
  ++entry.callCount;
  if (!entry.active) return trace.exit(0);

  trustOff(context);
  xecReturnCode rc = 0;
  {
    // The inner block ends the definition's life before the connection is switched back; the name
    // below points into it and is valid only inside.
    ExitDefinition definition(s);
    const char* name = definition.get()->MsgRetryExitName;
    XKCXP block;
    fillExitParameters(block, s, XKXT_CHANNEL_MSG_RETRY_EXIT, XKXR_RETRY);
    block.RetryReason = retryReason;
    block.RetryCount = int32_t(entry.callCount);
    block.RetryInterval = *retryInterval;
    block.HeaderBytes = int32_t(messageHeaderBytes(message, *dataLength));
    block.MaxSegmentSize = int32_t(s->transmissionSize);
    // The exit works on copies of the lengths, so the caller's length changes only once the checks
    // have passed.
    int32_t length = int32_t(*dataLength), agentLength = int32_t(agentBufferLength);
    rc = callExit(context, entry, name, block, definition, &length, &agentLength, message);
    if (rc == 0) {
      switch (block.Response) {
        case XKXCC_CLOSE_CHANNEL:
          rc = terminatedByExit(context, name);
          break;
        case XKXCC_SUPPRESS_FUNCTION:
          *response = XKXCC_SUPPRESS_FUNCTION;
          break;
        case XKXCC_SUPPRESS_EXIT:
        case XKXCC_OK:
          // The exit is switched off for later retries, but its response, interval and data from
          // this call are still used.
          if (block.Response == XKXCC_SUPPRESS_EXIT) entry.active = 0;
          *response = block.Response;
          *retryInterval = block.RetryInterval;
          rc = checkExitBuffer(context, block, name, entry);
          if (rc == 0) rc = checkExitLengths(context, block, name, length, agentLength, entry);
          if (rc == 0 && (block.ResponseFlags & XKXR2_USE_EXIT_BUFFER)) {
            *out = static_cast<uint8_t*>(entry.exitBuffer);
          }
          if (rc == 0) *dataLength = uint32_t(length);
          break;
        default:
          rc = invalidExitResponse(context, block, name);
          break;
      }
    }
    definition.writeBack();
  }
  trustOn(context);
  return trace.exit(rc);
}

xecReturnCode rriCallRcvExit(RWRK* context, uint32_t bufferSize, uint32_t* dataLength,
                             uint8_t* buffer, uint8_t** out) {
  FunctionTrace trace(xk::fn::rriCallRcvExit);
  trustOff(context);
  // A received segment lies in a conversation buffer, which is never shorter than that.
  if (bufferSize < ccxMIN_BUFFER) bufferSize = ccxMIN_BUFFER;
  ChainData data{buffer, int32_t(*dataLength), int32_t(bufferSize)};
  // As with messages, the data stay where the last exit put them, and *out tells the caller which
  // buffer to read.
  xecReturnCode rc = runChain(context, kReceive, XKXT_CHANNEL_RCV_EXIT, XKXR_XMIT, data);
  *out = data.buffer;
  if (rc == 0) *dataLength = uint32_t(data.dataLength);
  trustOn(context);
  return trace.exit(rc);
}

XCS_END_C
