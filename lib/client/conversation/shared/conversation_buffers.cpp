// The conversation's segment buffers and the record check that every checked operation makes.
// Built into the conversation layer and into the conversation module, which gets its receive
// buffers the same way.
#include <string.h>

#include "conversation.h"
#include "conversation_trace.h"
#include "pvdr.h"
#include "return_codes.h"
#include "storage.h"

namespace {
// Records the failure in the conversation's block when there is one, then hands the same inserts
// to xcsPVDR. Without a conversation the inserts built from the arguments go out as they are.
xecReturnCode reportBadParameter(CONV* conv, xk::XkFunction function, uint32_t probe,
                                 int32_t arith1, const char* text) {
  XMSA inserts = {{'X', 'M', 'S', 'A'}, uint32_t(arith1), 0, text, nullptr, nullptr};
  if (conv != nullptr) {
    cciReportError(conv, rrcE_BAD_PARAMETER, arith1, 0, text, nullptr, nullptr);
    // rrxError keeps an earlier failure that is not a warning, so the block may hold other values
    // than this call's. The inserts are read back to match what the block really holds.
    if (RERR* block = conv->errorBlock) {
      inserts = {{'X', 'M', 'S', 'A'}, uint32_t(block->arith1), uint32_t(block->arith2),
                 block->text1, block->text2, block->text3};
    }
  }
  xcsPVDR(function, probe, rrcE_BAD_PARAMETER, inserts, nullptr, 0);
  return rrcE_BAD_PARAMETER;
}
}  // namespace

xecReturnCode cciCheckConversation(CONV* conv, uint16_t function) {
  if (conv != nullptr && memcmp(conv->eyeCatcher, CONV_EYECATCHER, 4) == 0) return 0;
  return reportBadParameter(conv, {xk::component::kCommunications, function}, 0, 0,
                            "Invalid Handle");
}

xecReturnCode cciReportBadLength(CONV* conv, uint16_t function, uint32_t length) {
  return reportBadParameter(conv, {xk::component::kCommunications, function}, 1, int32_t(length),
                            "Length");
}

xecReturnCode ccxAllocMem(CONV* conv, uint32_t kind, uint32_t length, void** address) {
  xk::InterfaceTrace trace(xk::fn::ccxAllocMem);
  *address = nullptr;
  if (xecReturnCode rc = cciCheckConversation(conv, xk::fn::ccxAllocMem.number))
    return trace.exit(rc);
  // This bound is what lets the cached buffer, maxSegmentLength bytes long, serve whichever
  // accepted request comes first.
  if (length == 0 || length > conv->maxSegmentLength)
    return trace.exit(cciReportBadLength(conv, xk::fn::ccxAllocMem.number, length));
  if (length < ccxMIN_BUFFER) length = ccxMIN_BUFFER;
  if (conv->cachedBuffer == nullptr) {
    void* buffer = nullptr;
    // Allocated at the full segment length, not the length asked for, because the buffer is kept
    // and lent again to later, possibly longer requests.
    xecReturnCode rc = xcsGetMem(xk::fn::cciTcpAllocMem, conv->maxSegmentLength, 0, &buffer);
    if (rc != 0) {
      cciReportError(conv, rc, 0, 0, nullptr, nullptr, nullptr);
      return trace.exit(rc);
    }
    conv->cachedBuffer = static_cast<uint8_t*>(buffer);
    conv->cachedBufferFree = 1;
  }
  xecReturnCode rc = 0;
  // One buffer is lent at a time: a second request before ccxFreeMem goes to the transport's
  // AllocMem.
  if (conv->cachedBufferFree) {
    *address = conv->cachedBuffer;
    conv->cachedBufferFree = 0;
  } else {
    rc = conv->ops.AllocMem(conv, kind, length, address);
  }
  xtr_parms("length(%lu) *pointer(%p)", (unsigned long)length, *address);
  return trace.exit(rc);
}

xecReturnCode ccxFreeMem(CONV* conv, void* address) {
  xk::InterfaceTrace trace(xk::fn::ccxFreeMem);
  xtr_parms("*pointer(%p)", address);
  if (xecReturnCode rc = cciCheckConversation(conv, xk::fn::ccxFreeMem.number))
    return trace.exit(rc);
  // The cached buffer is only marked free and stays with the conversation. Without the null test,
  // a null address would match a conversation that has no cached buffer yet.
  if (address != nullptr && address == conv->cachedBuffer) {
    conv->cachedBufferFree = 1;
    return trace.exit(0);
  }
  return trace.exit(conv->ops.FreeMem(conv, address));
}
