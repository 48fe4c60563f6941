// Calls of the cluster workload exit: the one-time initialisation, the in-process call of fast
// mode and the request through the serving process of safe mode.
#include <atomic>
#include <chrono>
#include <cstring>

#include "cache_internal.h"
#include "connection.h"
#include "error_log.h"
#include "event_sem.h"
#include "holder_liveness.h"
#include "mutex_sem.h"
#include "return_codes.h"
#include "shared_memory.h"
#include "storage.h"
#include "trace.h"
#include "workload.h"

namespace xk::workload {
namespace {

// Runs the workload exit for rfxCallWLM and brings back its user area, chosen destination and
// response. The first use sends an initialisation call down the same path as later ones. Fast mode
// calls the entry point directly; safe mode copies the parameters into a shared request block,
// posts it to the server and waits. The state word of that block decides who may touch it: a
// requester fills a free block under the chain mutex, posts it, and frees it once the answer is
// copied out.
constexpr xecReturnCode kExitSuppressedFunction = rrcW_SUPPRESS_FUNCTION;  // the exit answered -1
constexpr xecReturnCode kRequestFailed = 0x108008DAu;                      // reason 2266
constexpr uint32_t kWaitingMessage = 0x10007211u;
constexpr uint32_t kServerGoneMessage = 0x20007212u;

// The slice is how often a waiting requester looks again whether the server lives; the other value
// is the delay before the first warning.
uint32_t g_sliceMs = 1000;
uint32_t g_warnMs = 30000;

uint32_t flagsOf(RFXWLMCB* c) {
  return std::atomic_ref<uint32_t>(c->flags).load(std::memory_order_acquire);
}
void setFlags(RFXWLMCB* c, uint32_t bits) {
  // Bits are added atomically, so flags set by others at the same moment are not lost.
  std::atomic_ref<uint32_t>(c->flags).fetch_or(bits, std::memory_order_acq_rel);
}
uint32_t stateOf(RFXWLMRQ* r) {
  return std::atomic_ref<uint32_t>(r->state).load(std::memory_order_acquire);
}
void setState(RFXWLMRQ* r, uint32_t s) {
  // The release order makes everything written to the block before this store visible to whoever
  // reads the new state through stateOf.
  std::atomic_ref<uint32_t>(r->state).store(s, std::memory_order_release);
}
bool swapState(RFXWLMRQ* r, uint32_t from, uint32_t to) {
  // Changes the state only if it is still the expected one; a false result means that the other
  // side moved first.
  return std::atomic_ref<uint32_t>(r->state).compare_exchange_strong(from, to);
}

// A failed common service: the codes that mean the process or the system is stopping are
// passed over quietly, any other is reported first; the call fails with xecSTOP either way.
xecReturnCode serviceFailed(XkFunction function, xecReturnCode rc) {
  switch (rc) {
    case xecSTOP:
    case xecSTOP_ALL:
    case 0x20800817u:
    case 0x20800836u:
    case 0x20800893u:
      break;
    default:
      cache::report(function, rc, "Unexpected common-services code", &rc, sizeof(rc));
  }
  return xecSTOP;
}

xecReturnCode takeMutex(XkFunction function, HMTX mutex) {
  xecReturnCode rc = xcsRequestMutexSem(mutex, -1);
  // When the previous owner died the mutex still passes to this caller, so that code counts as
  // success.
  if (rc == 0 || rc == xecL_W_SEM_OWNER_DIED) return 0;
  return serviceFailed(function, rc);
}
xecReturnCode giveMutex(XkFunction function, HMTX mutex) {
  xecReturnCode rc = xcsReleaseMutexSem(mutex);
  return rc == 0 ? 0 : serviceFailed(function, rc);
}

// Turns a shared handle into an address valid in this process. A null handle and a failed
// conversion both give null, which ends the walk in takeBlock.
void* blockAt(const HSHMEMB& handle) {
  if (xk::isNull(handle)) return nullptr;
  void* p = nullptr;
  return xcsHSHMEMBtoPTRFn(&handle, &p) == 0 ? p : nullptr;
}

// The cache may lie at another address in the server, so records travel as distances from its
// start: base 0x10000 and record 0x10450 give 0x450. An offset of 0 stands for no record.
uint32_t cacheOffset(const RFXWLMCTX* c, const void* record) {
  if (record == nullptr || c->cache == nullptr) return 0;
  return uint32_t(static_cast<const uint8_t*>(record) - static_cast<const uint8_t*>(c->cache));
}

// Used both to size the request and to copy the data, so the two agree; a null buffer or a
// negative length counts as no data.
uint32_t messageBytes(const XKWXP* p) {
  return p->MsgBufferPtr != nullptr && p->MsgLength > 0 ? uint32_t(p->MsgLength) : 0;
}

// The only way results return in either mode. Anything else the exit changes in its parameter
// block is dropped.
void copyBack(RFXWLMCTX* c, XKWXP* parameters, const uint8_t* userArea, int32_t chosen,
              int32_t response) {
  if (c->userArea != nullptr) std::memcpy(c->userArea, userArea, 16);
  parameters->DestinationChosen = chosen;
  parameters->ExitResponse = response;
}

bool serverAlive(RFXWLMCB* c) {
  uint32_t pid = std::atomic_ref<uint32_t>(c->serverPid).load(std::memory_order_acquire);
  uint32_t start = std::atomic_ref<uint32_t>(c->serverStart).load(std::memory_order_acquire);
  // A pid of 0 or 1 counts as no server, so a control block that no server has filled in is not
  // probed.
  return pid > 1 && xllHolderAlive(pid_t(pid), start, 0) != 0;
}

void logWait(RFXWLMCB* c, uint32_t seconds) {
  XMSA inserts = {{'X', 'M', 'S', 'A'}, seconds, 0, nullptr, nullptr, nullptr};
  xcsDisplayMessageForSubpool(c->subpool, kWaitingMessage, inserts, xcsDEST_ERROR_LOG);
}
void logServerGone(RFXWLMCB* c) {
  XMSA inserts = {{'X', 'M', 'S', 'A'}, c->serverPid, 0, nullptr, nullptr, nullptr};
  xcsDisplayMessageForSubpool(c->subpool, kServerGoneMessage, inserts, xcsDEST_ERROR_LOG);
}

// Finds a free block of at least needed bytes, or makes one at the end of the chain. The chain
// mutex is held.
xecReturnCode takeBlock(RFXWLMCB* c, uint32_t needed, RFXWLMRQ** request, bool* made) {
  // Points at the handle field that the walk reached last, which is where a new block is hung in.
  HSHMEMB* link = &c->first;
  for (uint32_t n = 0; n < 1u << 20; ++n) {
    auto* r = static_cast<RFXWLMRQ*>(blockAt(*link));
    if (r == nullptr) break;
    // The first free block that is large enough is taken, even if a later one would fit more
    // closely.
    if (stateOf(r) == kFree && r->size >= needed) {
      *request = r;
      *made = false;
      return 0;
    }
    link = &r->next;
  }
  // Rounds up to a multiple of kRequestRound, so the block can serve slightly larger requests
  // later; an exact multiple stays unchanged.
  uint32_t size = (needed + kRequestRound - 1) / kRequestRound * kRequestRound;
  HSHMEMB block{};
  xecReturnCode rc = xcsAllocateMemBlock(c->set, size, 0, &block, nullptr);
  if (rc != 0) return serviceFailed(fn::rfiCallWLMSafe, rc);
  auto* r = static_cast<RFXWLMRQ*>(blockAt(block));
  if (r == nullptr) return serviceFailed(fn::rfiCallWLMSafe, xecS_E_INVALID_HSMB);
  // Only the fixed part is cleared; the arrays and message data behind it are written anew for
  // each request.
  std::memset(r, 0, kRequestFixed);
  std::memcpy(r->eye, "ZLWR", 4);
  r->size = size;
  r->state = kFree;
  // The block is complete before it is linked in, so a walk along the chain meets a valid size,
  // state and end.
  r->next = NULL_HSHMEMB;
  *link = block;
  *request = r;
  *made = true;
  return 0;
}

// Waits for the answer in slices; a server that died (or was never there) has the request
// withdrawn. true when the request was answered.
bool awaitAnswer(RFXWLMCB* c, RFXWLMRQ* r, HEV event) {
  auto start = std::chrono::steady_clock::now();
  uint64_t warnAt = g_warnMs;
  uint64_t step = g_warnMs;
  for (;;) {
    xecReturnCode rc = xcsWaitEventSem(event, g_sliceMs);
    // The state is read after every wait, whatever the wait returned, so an answer that coincides
    // with a timeout or an error is not lost.
    uint32_t s = stateOf(r);
    if (s == kAnswered || s == kFailed) return true;
    bool waitFailed = rc != 0 && rc != xecL_W_TIMEOUT;
    if (waitFailed) serviceFailed(fn::rfiCallWLMSafe, rc);
    if (waitFailed || !serverAlive(c)) {
      // The server may have picked the request up or not, so both states are tried. If neither
      // swap succeeds, the answer has just arrived and the next pass finds it.
      if (swapState(r, kPosted, kWithdrawn) || swapState(r, kServing, kWithdrawn)) {
        logServerGone(c);
        return false;
      }
      continue;  // answered meanwhile
    }
    if (rc == 0) {  // a stray post: the answer posts only after its state is stored
      // Without the reset the event would stay posted and the loop would spin instead of waiting.
      xcsResetEventSem(event);
      continue;
    }
    uint64_t waited = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
    if (waited >= warnAt) {
      logWait(c, uint32_t(waited / 1000));
      // The gaps double: with the default of 30000 ms the warnings come after 30, 90 and 210
      // seconds.
      step *= 2;
      warnAt += step;
    }
  }
}

}  // namespace
}  // namespace xk::workload

using namespace xk::workload;

XCS_BEGIN_C

void rfiSetWLMWaitForTest(uint32_t sliceMs, uint32_t warnMs) {
  // Zero is raised to 1: a slice of 0 would turn the wait into a busy loop, and a warning time of
  // 0 would never grow by doubling.
  g_sliceMs = sliceMs == 0 ? 1 : sliceMs;
  g_warnMs = warnMs == 0 ? 1 : warnMs;
}

// Fills a copy, so the exit cannot change the caller's parameters directly. The destination lists
// are passed as plain pointers, which suits only a call within this process.
void rfiSetWLMParms(RFXWLMCTX* exitContext, const XKWXP* parameters, uint32_t, uint32_t count,
                    void** destinations, void** queues, XKWXP* block) {
  xk::FunctionTrace trace(xk::fn::rfiSetWLMParms);
  *block = *parameters;
  block->ExitId = XKXT_CLUSTER_WORKLOAD_EXIT;
  if (exitContext->userArea != nullptr)
    std::memcpy(block->ExitUserArea, exitContext->userArea, sizeof(block->ExitUserArea));
  block->DestinationCount = int32_t(count);
  block->DestinationArrayPtr = destinations;
  block->QArrayPtr = queues;
  trace.exit(0);
}

// On success the caller owns the block and frees it with xcsFreeMem, as rfiCallWLMfast does.
xecReturnCode rfiMakePrivateWLMParmBlock(RFXWLMCTX* exitContext, XKWXP* parameters,
                                         uint32_t localPreference, uint32_t count,
                                         void** destinations, void** queues, XKWXP** block) {
  xk::FunctionTrace trace(xk::fn::rfiMakePrivateWLMParmBlock);
  void* mem = nullptr;
  xecReturnCode rc = xcsGetMem(xk::fn::rfiMakePrivateWLMParmBlock, sizeof(XKWXP), 0, &mem);
  if (rc != 0) return trace.exit(rc);
  *block = static_cast<XKWXP*>(mem);
  rfiSetWLMParms(exitContext, parameters, localPreference, count, destinations, queues, *block);
  return trace.exit(0);
}

// Lays out the block as the fixed part, count queue manager offsets, count queue offsets and the
// message data. With 3 destinations the queues start 12 bytes and the data 24 bytes behind the
// fixed part. The block must have the size that rfiCallWLMsafe works out.
xecReturnCode rfiMakeSharedWLMParmBlock(RFXWLMCTX* exitContext, XKWXP* parameters,
                                        uint32_t, uint32_t count, void** destinations,
                                        void** queues, RFXWLMRQ* request) {
  xk::FunctionTrace trace(xk::fn::rfiMakeSharedWLMParmBlock);
  auto* bytes = reinterpret_cast<uint8_t*>(request);
  // A reused block still carries the marks of its last request, so they are cleared first.
  request->zero = 0;
  request->descriptorCopied = 0;
  request->dataCopied = 0;
  request->queuesCopied = 0;
  RFXWLMXP& x = request->parameters;
  // Both structures agree up to this member and are copied in one piece; from there on pointers
  // become offsets, so the rest is set field by field.
  std::memcpy(&x, parameters, offsetof(RFXWLMXP, MsgDescOffset));
  x.ExitId = XKXT_CLUSTER_WORKLOAD_EXIT;
  if (exitContext->userArea != nullptr)
    std::memcpy(x.ExitUserArea, exitContext->userArea, sizeof(x.ExitUserArea));
  x.MsgDescOffset = 0;
  x.MsgBufferOffset = 0;
  x.MsgLength = uint32_t(parameters->MsgLength);
  x.MsgBufferLength = uint32_t(parameters->MsgBufferLength);
  std::memcpy(x.Reserved2, parameters->Reserved2, sizeof(x.Reserved2));
  x.DestinationCount = count;
  x.DestinationChosen = parameters->DestinationChosen;
  if (parameters->MsgDescPtr != nullptr) {
    std::memcpy(request->messageDescriptor, parameters->MsgDescPtr, sizeof(request->messageDescriptor));
    request->descriptorCopied = 1;
    x.MsgDescOffset = offsetof(RFXWLMRQ, messageDescriptor);
  }
  auto* array = reinterpret_cast<uint32_t*>(bytes + kRequestFixed);
  for (uint32_t i = 0; i < count; ++i) array[i] = cacheOffset(exitContext, destinations[i]);
  x.DestinationArrayOffset = kRequestFixed;
  x.QArrayOffset = 0;
  if (queues != nullptr) {
    for (uint32_t i = 0; i < count; ++i) array[count + i] = cacheOffset(exitContext, queues[i]);
    request->queuesCopied = 1;
    x.QArrayOffset = kRequestFixed + 4 * count;
  }
  uint32_t data = messageBytes(parameters);
  if (data > 0) {
    std::memcpy(bytes + kRequestFixed + 8 * count, parameters->MsgBufferPtr, data);
    request->dataCopied = 1;
    // The space for queue offsets is reserved even when no queues are given, so the data position
    // depends on count alone.
    x.MsgBufferOffset = kRequestFixed + 8 * count;
  } else {
    // Clears a length that came with a null buffer or was negative, so the server is not told of
    // data that was not copied.
    x.MsgLength = 0;
  }
  return trace.exit(0);
}

xecReturnCode rfiCallWLMfast(RFXWLMCTX* exitContext, XKWXP* parameters,
                             uint32_t localPreference, uint32_t count, void** destinations,
                             void** queues) {
  xk::FunctionTrace trace(xk::fn::rfiCallWLMFast);
  // Without an entry point the call succeeds and leaves the parameters alone, so the destination
  // already chosen stands.
  if (exitContext->entry == nullptr) return trace.exit(0);
  XKWXP* block = nullptr;
  xecReturnCode rc = rfiMakePrivateWLMParmBlock(exitContext, parameters, localPreference, count,
                                                destinations, queues, &block);
  if (rc != 0) return trace.exit(rc);
  xtr_text("About to call the CLWL EXIT");
  exitContext->entry(block);
  xtr_text("Returned from the CLWL EXIT");
  copyBack(exitContext, parameters, block->ExitUserArea, block->DestinationChosen,
           block->ExitResponse);
  // Freed only after copyBack has read it. A failure here becomes the result although the exit's
  // answer has already been copied back.
  rc = xcsFreeMem(xk::component::kRemoteQueueProcessor, block);
  return trace.exit(rc);
}

xecReturnCode rfiCallWLMsafe(RFXWLMCTX* exitContext, XKWXP* parameters,
                             uint32_t localPreference, uint32_t count, void** destinations,
                             void** queues) {
  xk::FunctionTrace trace(xk::fn::rfiCallWLMSafe);
  RFXWLMCB* c = exitContext->control;
  if ((flagsOf(c) & kSafeCallsOff) != 0) return trace.exit(0);
  // Held until the request is posted: a block stays marked free while it is being filled, and a
  // second requester could otherwise take the same one.
  xecReturnCode rc = takeMutex(xk::fn::rfiCallWLMSafe, c->chainMutex);
  if (rc != 0) return trace.exit(rc);
  // Computed in 64 bits, so a huge message cannot wrap to a small size before the limit below is
  // tested.
  uint64_t needed = uint64_t(messageBytes(parameters)) + kRequestFixed + 8ull * count;
  RFXWLMRQ* r = nullptr;
  bool made = false;
  rc = needed > 0x7FFFFF00u ? serviceFailed(xk::fn::rfiCallWLMSafe, xecS_E_NO_MEM)
                            : takeBlock(c, uint32_t(needed), &r, &made);
  if (rc == 0)
    rc = rfiMakeSharedWLMParmBlock(exitContext, parameters, localPreference, count,
                                   destinations, queues, r);
  // The requester keeps its own copy of the event: once it withdraws, the block is the
  // server's to free.
  HEV event = NULL_HEV;
  if (rc == 0) {
    xecReturnCode created = xcsCreateTypedEventSem(c->subpool, 1, 0, &event);
    if (created != 0) rc = serviceFailed(xk::fn::rfiCallWLMSafe, created);
    r->event = event;
  }
  if (rc == 0) setState(r, kPosted);
  xecReturnCode released = giveMutex(xk::fn::rfiCallWLMSafe, c->chainMutex);
  if (rc == 0) rc = released;
  if (rc != 0) {
    // Reached in the posted state when only the mutex release failed: nobody will wait for the
    // answer, so the request is withdrawn. After earlier failures the block is still free and
    // stays usable.
    if (r != nullptr && stateOf(r) == kPosted) setState(r, kWithdrawn);
    return trace.exit(rc);
  }
  xecReturnCode posted = xcsPostEventSem(c->wake);
  // A wake event that is already posted does its job. Other failures are only reported, since the
  // wait below notices a server that is gone.
  if (posted != 0 && posted != xecL_I_ALREADY_POSTED) serviceFailed(xk::fn::rfiCallWLMSafe, posted);

  bool answered = awaitAnswer(c, r, event);
  xcsResetEventSem(event);
  xcsCloseEventSem(event);
  if (!answered) return trace.exit(kRequestFailed);
  // The results are read before the state changes below; once the block is free, another requester
  // may overwrite it.
  copyBack(exitContext, parameters, r->parameters.ExitUserArea, r->parameters.DestinationChosen,
           r->parameters.ExitResponse);
  rc = stateOf(r) == kFailed ? kRequestFailed : 0;
  // A block made for this call and larger than kKeepLimit is withdrawn instead of being kept for
  // reuse; others go back to the chain as free.
  setState(r, made && r->size > kKeepLimit ? kWithdrawn : kFree);
  return trace.exit(rc);
}

xecReturnCode rfiInitWLM(RFXWLMCTX* exitContext, XKWXP* parameters) {
  xk::FunctionTrace trace(xk::fn::rfiInitWLM);
  RFXWLMCB* c = exitContext->control;
  xecReturnCode rc = takeMutex(xk::fn::rfiInitWLM, c->initMutex);
  if (rc != 0) return trace.exit(rc);
  // Tested again under the mutex, because rfxCallWLM looks at the flag without it and several
  // callers can arrive together; the later ones find the work done.
  if ((flagsOf(c) & kInitialised) == 0) {
    // The exit's response and choice land in this copy and not in the caller's parameters, while
    // its user area is kept through the exit context.
    XKWXP init = *parameters;
    init.ExitReason = XKXR_INIT;
    init.ExitResponse = 0;
    init.MsgDescPtr = nullptr;
    init.MsgBufferPtr = nullptr;
    init.MsgLength = 0;
    init.MsgBufferLength = 0;
    rc = (flagsOf(c) & kFastMode) ? rfiCallWLMfast(exitContext, &init, 0, 0, nullptr, nullptr)
                                  : rfiCallWLMsafe(exitContext, &init, 0, 0, nullptr, nullptr);
    // Set only after success, so the next call tries a failed initialisation again.
    if (rc == 0) setFlags(c, kInitialised);
  }
  xecReturnCode released = giveMutex(xk::fn::rfiInitWLM, c->initMutex);
  return trace.exit(rc != 0 ? rc : released);
}

xecReturnCode rfxCallWLM(RFXWLMCTX* exitContext, XKWXP* parameters, uint32_t localPreference,
                         uint32_t count, void** destinations, void** queues) {
  xk::FunctionTrace trace(xk::fn::rfxCallWLM);
  xtr_parms("DestinationCount:%ld DestinationChosen:%ld", long(count),
            long(parameters->DestinationChosen));
  RFXWLMCB* c = exitContext->control;
  xecReturnCode rc = 0;
  if ((flagsOf(c) & kInitialised) == 0) rc = rfiInitWLM(exitContext, parameters);
  if (rc != 0) return trace.exit(rc);
  // Either path can return 0 without calling the exit, and an old response left here would then be
  // taken for a new answer.
  parameters->ExitResponse = 0;
  rc = (flagsOf(c) & kFastMode)
           ? rfiCallWLMfast(exitContext, parameters, localPreference, count, destinations, queues)
           : rfiCallWLMsafe(exitContext, parameters, localPreference, count, destinations, queues);
  // The present choice still counts; from the next one on, exitWanted sees the flag and skips the
  // exit.
  if (rc == 0 && parameters->ExitResponse == XKXCC_SUPPRESS_EXIT) setFlags(c, kSuppressed);
  // Turns the exit's refusal into an error code, which makes rfiChooseOne return without a
  // destination.
  if (rc == 0 && parameters->ExitResponse == XKXCC_SUPPRESS_FUNCTION) rc = kExitSuppressedFunction;
  xtr_parms("DestinationChosen:%ld", long(parameters->DestinationChosen));
  return trace.exit(rc);
}

XCS_END_C
