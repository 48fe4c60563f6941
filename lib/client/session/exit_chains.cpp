// The send and receive exit chains: each active exit of the kind in chain order, with the
// buffer that the one before handed on.
#include <cstring>

#include "channel_context.h"
#include "channel_exits.h"
#include "conversation.h"
#include "definition_fields.h"
#include "error_block.h"
#include "exit_call.h"
#include "trace.h"

namespace xk {
namespace {

enum Kind { kMessage = 0, kSend = 1, kReceive = 2 };

// The data as they move along a chain: the current buffer, its data length and the buffer
// length the next exit is told; inExitBuffer once an exit handed over a buffer of its own.
struct ChainData {
  uint8_t* buffer;
  int32_t dataLength;
  int32_t agentBufferLength;
  bool inExitBuffer = false;
};

xecReturnCode runChain(RWRK* context, Kind kind, int32_t exitKind, int32_t reason,
                       ChainData& data) {
  RSES* s = context->session;
  ExitDefinition definition(s);
  XKCD* cd = definition.get();
  char* singleName[] = {cd->MsgExitName, cd->SendExitName, cd->ReceiveExitName};
  char* singleData[] = {cd->MsgExitData, cd->SendExitData, cd->ReceiveExitData};
  XKCXP block;
  fillExitParameters(block, s, exitKind, reason);
  block.MaxSegmentSize = int32_t(s->transmissionSize);
  xecReturnCode result = 0;
  const uint32_t defined = s->exitsDefined[kind];
  for (uint32_t i = 0; i < defined; ++i) {
    RXEN& entry = s->exitEntries[kind][i];
    if (!entry.active) continue;
    const char* name = s->exitNames[kind] + i * def::kExitNameWidth;
    std::memcpy(singleName[kind], name, def::kExitNameWidth);
    if (defined > 1) {
      std::memcpy(singleData[kind], s->exitData[kind] + i * def::kExitDataWidth,
                  def::kExitDataWidth);
    }
    block.ExitIndex = int32_t(i + 1);
    xecReturnCode rc = callExit(context, entry, name, block, definition, &data.dataLength,
                                &data.agentBufferLength, data.buffer);
    bool ended = rc != 0;
    bool takeData = false;
    if (rc == 0) {
      switch (block.Response) {
        case XKXCC_CLOSE_CHANNEL:
          rc = terminatedByExit(context, name);
          ended = !(block.ResponseFlags & XKXR2_CONTINUE_CHAIN);
          break;
        case XKXCC_SUPPRESS_EXIT:
          entry.active = 0;
          if (s->exitCount[kind] > 0) --s->exitCount[kind];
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
    if (takeData) {
      // A buffer handed over must exist before its length means anything.
      rc = checkExitBuffer(context, block, name, entry);
      if (rc == 0) {
        rc = checkExitLengths(context, block, name, data.dataLength, data.agentBufferLength,
                              entry);
      }
      if (rc == 0 && (block.ResponseFlags & XKXR2_USE_EXIT_BUFFER)) {
        data.buffer = static_cast<uint8_t*>(entry.exitBuffer);
        data.agentBufferLength = entry.exitBufferLength;
        data.inExitBuffer = true;
      }
      ended = rc != 0;
    }
    if (result == 0) result = rc;
    if (ended || (block.ResponseFlags & XKXR2_SUPPRESS_CHAIN)) break;
  }
  definition.writeBack();
  return result;
}

}  // namespace
}  // namespace xk

using namespace xk;

XCS_BEGIN_C

xecReturnCode rriCallSndExit(RWRK* context, uint32_t bufferSize, uint32_t* dataLength,
                             uint8_t** buffer) {
  FunctionTrace trace(xk::fn::rriCallSndExit);
  RSES* s = context->session;
  trustOff(context);
  ChainData data{*buffer, int32_t(*dataLength), int32_t(bufferSize)};
  xecReturnCode rc = runChain(context, kSend, XKXT_CHANNEL_SEND_EXIT, XKXR_XMIT, data);
  if (rc == 0 && data.inExitBuffer) {
    const uint32_t length = uint32_t(data.dataLength);
    if (length > bufferSize) {
      ccxFreeMem(s->conversation, *buffer);
      *buffer = nullptr;
      void* replacement = nullptr;
      rc = ccxAllocMem(s->conversation, 1, length, &replacement);
      if (rc != 0) rriCommsError(context);
      else *buffer = static_cast<uint8_t*>(replacement);
    }
    if (rc == 0) std::memmove(*buffer, data.buffer, length);
  }
  if (rc == 0) *dataLength = uint32_t(data.dataLength);
  trustOn(context);
  return trace.exit(rc);
}

xecReturnCode rriCallRcvExit(RWRK* context, uint32_t bufferSize, uint32_t* dataLength,
                             uint8_t* buffer, uint8_t** out) {
  FunctionTrace trace(xk::fn::rriCallRcvExit);
  trustOff(context);
  ChainData data{buffer, int32_t(*dataLength), int32_t(bufferSize)};
  xecReturnCode rc = runChain(context, kReceive, XKXT_CHANNEL_RCV_EXIT, XKXR_XMIT, data);
  *out = data.buffer;
  if (rc == 0) *dataLength = uint32_t(data.dataLength);
  trustOn(context);
  return trace.exit(rc);
}

XCS_END_C
