// The conversation layer: open, connect, accept, close, send and receive over a transport
// module, with the count of live conversations and the receive time-out policy.
#include "conversation.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <mutex>

#include "conversation_trace.h"
#include "cs_control.h"
#include "pvdr.h"
#include "return_codes.h"
#include "segment_header.h"
#include "storage.h"
#include "transport_config.h"
#include "transport_loader.h"

namespace {

// Process-wide state: the count of live conversations and the mutex that guards it (and that
// the TCP module takes around host-name look-ups).
uint32_t gConversationCount = 0;
// Created by the first CountLock of a threaded process. ccxNetworkInit lends its address, not the
// handle, to each record.
HTMTX gConversationMutex = xcsNULL_THREAD_MUTEX;
std::once_flag gMutexCreated;

bool processUsesThreads() { return xk::processThreaded(); }

// Holds the conversation-layer mutex in a process that uses threads.
class CountLock {
 public:
  CountLock() {
    if (!processUsesThreads()) return;
    // Threads that arrive together still create one mutex, since call_once makes the later ones
    // wait for the first.
    std::call_once(gMutexCreated, [] { xcsCreateThreadMutexSem(&gConversationMutex, 0); });
    held_ = gConversationMutex != xcsNULL_THREAD_MUTEX &&
            xcsRequestThreadMutexSem(gConversationMutex, xcsTHREAD_MUTEX_WAIT) == 0;
  }
  ~CountLock() {
    // held_ is set only when the take succeeded, so a mutex that was never taken is not released.
    if (held_) xcsReleaseThreadMutexSem(gConversationMutex);
  }
  // A copy would carry held_ with it and release the same mutex twice.
  CountLock(const CountLock&) = delete;
  CountLock& operator=(const CountLock&) = delete;

 private:
  bool held_ = false;
};

// Undoes ccxNetworkInit: one count less, then the cached buffer, the module and the record go. The
// inner block ends the lock before the module is unloaded.
void freeRecord(CONV* conv) {
  {
    CountLock lock;
    --gConversationCount;
    xtr_parms("Conversation count = %d\n", int(gConversationCount));
  }
  conv->eyeCatcher[0] = '?';
  if (conv->cachedBuffer != nullptr) xcsFreeMem(xk::component::kCommunications, conv->cachedBuffer);
  conv->cachedBuffer = nullptr;
  // The operations in conv->ops belong to this module, so none may be called from here on; the
  // handle is read before the record that holds it is freed.
  xcsUnloadFunction(conv->moduleHandle);
  xcsFreeMem(xk::component::kCommunications, conv);
}

// A number of seconds from the environment, as atol reads it, held to the i32 range.
int64_t environmentSeconds(const char* text) {
  // Reading stops at the first character that is no digit: "30s" gives 30 and "abc" gives 0. The
  // i32 limits also keep the product in ccxSetTimeOut within 64 bits.
  long long v = atoll(text);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return v;
}

// Opens a record with a local error block, runs one operation and frees the record again.
template <typename Operation>
xecReturnCode withLocalConversation(CCXP* parms, Operation operation) {
  // The error block lives on this stack frame, so the caller gets the return code but not the
  // recorded details.
  RERR local = {};
  memcpy(local.eyeCatcher, RERR_EYECATCHER, 4);
  CONV* conv = nullptr;
  xecReturnCode rc = ccxNetworkInit(parms, &conv, &local, 0);
  if (rc != 0) return rc;
  rc = operation(conv);
  // Closes and frees in one call; its result is dropped so that the operation's own code is
  // returned.
  ccxFreeConv(conv, 0, 1);
  return rc;
}

}  // namespace

uint32_t ccxConversationCount(void) {
  CountLock lock;
  return gConversationCount;
}

// 1 ignores SIGPIPE, and other values restore the default action. While it is ignored, a write to
// a broken connection fails with an error instead of ending the process; the setting covers the
// whole process.
xecReturnCode ccxHandleSIGPIPE(uint32_t handler) {
  xk::FunctionTrace trace(xk::fn::ccxHandleSIGPIPE);
  struct sigaction action = {};
  action.sa_handler = handler == 1 ? SIG_IGN : SIG_DFL;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGPIPE, &action, nullptr) != 0) {
    // errno is saved first, as later calls may change it.
    int error = errno;
    XMSA inserts = {{'X', 'M', 'S', 'A'}, uint32_t(error), 0, strerror(error), nullptr, nullptr};
    xcsPVDR(xk::fn::ccxHandleSIGPIPE, 0, rrcE_UNEXPECTED_RETURN_CODE, inserts, nullptr, 0);
    return trace.exit(rrcE_UNEXPECTED_RETURN_CODE);
  }
  return trace.exit(0);
}

// ccxParseIni runs before transportType is read, as that field selects the module to load. A
// record obtained here is given back through ccxFreeConv with freeFlag set, which also lowers the
// count.
xecReturnCode ccxNetworkInit(CCXP* parms, CONV** conv, RERR* errorBlock, uint32_t listener) {
  xk::InterfaceTrace trace(xk::fn::ccxNetWorkInit);
  if (xecReturnCode rc = ccxParseIni(parms, errorBlock)) return trace.exit(rc);
  if (xecReturnCode rc = cciLoadLibrary(parms, conv, parms->transportType, errorBlock, listener))
    return trace.exit(rc);
  (*conv)->mutex = &gConversationMutex;
  xecReturnCode rc = 0;
  // The test for zero and the increment share one lock, so two threads cannot both act as the
  // first conversation. When the count has fallen back to 0, the next record sets SIGPIPE again.
  CountLock lock;
  if (gConversationCount == 0) rc = ccxHandleSIGPIPE(1);
  ++gConversationCount;
  xtr_parms("Conversation count = %d\n", int(gConversationCount));
  return trace.exit(rc);
}

xecReturnCode ccxAllocConv(CCXP* parms, CONV* conv, int32_t* retry) {
  xk::InterfaceTrace trace(xk::fn::ccxAllocConv);
  return trace.exit(conv->ops.AllocConv(parms, conv, retry));
}

xecReturnCode ccxAcceptConv(CCXP* parms, CONV* conv) {
  xk::InterfaceTrace trace(xk::fn::ccxAcceptConv);
  return trace.exit(conv->ops.AcceptConv(parms, conv));
}

// Closing and freeing can be split: a call with freeFlag 0 closes the connection and keeps the
// record, and a later call with freeFlag 1 frees it without calling the module again.
xecReturnCode ccxFreeConv(CONV* conv, uint32_t closeOption, uint32_t freeFlag) {
  xk::InterfaceTrace trace(xk::fn::ccxFreeConv);
  if (xecReturnCode rc = cciCheckConversation(conv, xk::fn::ccxFreeConv.number))
    return trace.exit(rc);
  if (conv->closed) {
    // A record closed earlier is freed now when asked; only a second close is a duplicate.
    if (freeFlag) {
      freeRecord(conv);
      return trace.exit(0);
    }
    cciReportError(conv, rrcW_SUPPRESS_FUNCTION, 0, 0, "Duplicate call to ccxFreeConv()",
                   nullptr, nullptr);
    return trace.exit(rrcW_SUPPRESS_FUNCTION);
  }
  // Set before the module runs, so a close that fails is not tried a second time; its code is
  // still returned after the record is freed.
  conv->closed = 1;
  xecReturnCode rc = conv->ops.FreeConv(conv, closeOption);
  if (freeFlag) freeRecord(conv);
  return trace.exit(rc);
}

xecReturnCode ccxSend(CONV* conv, uint32_t length, uint8_t* segment, int32_t* retry) {
  xk::InterfaceTrace trace(xk::fn::ccxSend);
  if (xecReturnCode rc = cciCheckConversation(conv, xk::fn::ccxSend.number)) return trace.exit(rc);
  // A segment shorter than its header has no room for the length field.
  if (length > conv->maxSegmentLength || length < rriTSH_LENGTH)
    return trace.exit(cciReportBadLength(conv, xk::fn::ccxSend.number, length));
  // The length is written into the caller's own segment, so the buffer must be writable and its
  // header needs no length beforehand.
  xk::storeSegmentLength(segment, length);
  return trace.exit(conv->ops.Send(conv, length, segment, retry));
}

xecReturnCode ccxReceive(CONV* conv, uint32_t* length, uint8_t** segment, int32_t* retry) {
  xk::InterfaceTrace trace(xk::fn::ccxReceive);
  if (xecReturnCode rc = cciCheckConversation(conv, xk::fn::ccxReceive.number))
    return trace.exit(rc);
  return trace.exit(conv->ops.Receive(conv, length, segment, retry));
}

// Derives the receive limit from an interval in seconds. Below 1 there is no limit and the
// environment is not consulted.
xecReturnCode ccxSetTimeOut(CONV** conv, int32_t seconds) {
  xk::FunctionTrace trace(xk::fn::ccxSetTimeOut);
  if (seconds < 1) {
    (*conv)->receiveTimeout = 0;
    return trace.exit(0);
  }
  // Short intervals are doubled and longer ones get a minute more, which meet at 60: 30 gives 60,
  // 59 gives 118, 60 gives 120 and 300 gives 360.
  int64_t timeout = seconds < 60 ? 2 * int64_t(seconds) : int64_t(seconds) + 60;
  if (const char* to = getenv("XKRCVBLKTO")) {
    // With seconds at 30, "x3" gives 90, "+10" gives 40 and a plain "45" gives 45, whatever the
    // default was.
    if (to[0] == 'x' || to[0] == 'X')
      timeout = environmentSeconds(to + 1) * seconds;
    else if (to[0] == '+')
      timeout = environmentSeconds(to + 1) + seconds;
    else
      timeout = environmentSeconds(to);
    xtr_text("TimeOut overridden by XKRCVBLKTO environment variable");
  }
  // Applied after the override, and only ever raises the value: a minimum of 100 turns 60 into 100
  // but leaves 360 alone.
  if (const char* min = getenv("XKRCVBLKMIN")) {
    int64_t minimum = environmentSeconds(min);
    if (minimum > timeout) {
      timeout = minimum;
      xtr_text("TimeOut overridden by XKRCVBLKMIN environment variable");
    }
  }
  // Beyond the i32 range the wait is as good as unlimited; a negative one means none.
  if (timeout > std::numeric_limits<int32_t>::max()) timeout = std::numeric_limits<int32_t>::max();
  // An override of "-5" without a minimum ends as 0, which the record takes as no limit.
  if (timeout < 0) timeout = 0;
  (*conv)->receiveTimeout = int32_t(timeout);
  xtr_parms("TimeOut set to %ld", long(timeout));
  return trace.exit(0);
}

xecReturnCode ccxSetTraceIdentifier(CONV* conv, const char* identifier) {
  // Copies a fixed 20 bytes and adds no terminator, so the identifier must have that many readable
  // bytes, padding included.
  memcpy(conv->traceIdentifier, identifier, ccxTRACE_ID_SIZE);
  return 0;
}

xecReturnCode ccxCheckComms(CCXP* parms) {
  xk::FunctionTrace trace(xk::fn::ccxCheckComms);
  // The temporary record serves to load the module and reach its operation; no partner is
  // connected.
  return trace.exit(withLocalConversation(parms, [](CONV* conv) { return conv->ops.CheckComms(); }));
}

xecReturnCode ccxCheckConfig(CCXP* parms) {
  xk::FunctionTrace trace(xk::fn::ccxCheckConfig);
  return trace.exit(
      withLocalConversation(parms, [parms](CONV* conv) { return conv->ops.CheckConfig(parms); }));
}
