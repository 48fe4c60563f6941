// Attaching to the cluster cache, owning, detaching and destroying it; the cache mutex, the
// message buffer and the reports of the room.
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "cache_internal.h"
#include "cluster_cache.h"
#include "connection.h"
#include "cs_control.h"
#include "error_block.h"
#include "mutex_sem.h"
#include "pointer_check.h"
#include "process_exec.h"
#include "pvdr.h"
#include "return_codes.h"
#include "shared_memory.h"
#include "storage.h"
#include "trace.h"
#include "xkm.h"

namespace xk::cache {
namespace {

// Attaches a process to the shared cluster cache and takes it off again. A handle from
// rfxConnectCache is private memory that points into the shared segment, where a registration area
// stands for it in the header's chain. rfxOwnCache adds the open repository queue, and
// rfxDisconnectCache or rfxDestroyCache ends the handle. Changes to the shared chains run under
// CacheLock, and takeCacheMutex repairs what a dead holder left before it lets its caller go on.
// The handle also carries a private message buffer that grows on demand and shrinks after long
// disuse.
constexpr uint32_t kMinBuffer = 5000;
constexpr uint32_t kOversizedUsesKept = 10;
constexpr char kRepositoryQueue[] = "SYSTEM.CLUSTER.REPOSITORY.QUEUE";

const char* g_park = nullptr;

// Releases private memory only. The registration area lies in the cache and must already be
// unlinked and freed, and any CacheLock on this handle must have ended, since its destructor still
// uses the handle.
void freeHandle(CacheHandle* h) {
  if (h->buffer != nullptr) xcsFreeMem(xk::component::kRemoteQueueProcessor, h->buffer);
  xcsFreeMem(xk::component::kRemoteQueueProcessor, h);
}

void traceRegistration(const char* label, const RegistrationArea* r) {
  xtr_parms("%s%p:{Pid:%lu,Next:%ld,Queries:%lu,NoRegs:%lu,MaxRegs:%lu,Size:%lu,FreeHandles:%lu}",
            label, static_cast<const void*>(r), (unsigned long)r->pid, (long)r->next,
            (unsigned long)r->queries, (unsigned long)r->noRegs, (unsigned long)r->maxRegs,
            (unsigned long)r->size, (unsigned long)r->freeHandles);
}

// Unlinks the handle's registration area from the chain; false when it is not there.
bool unlinkRegistration(CacheHandle& h, bool traceEach) {
  uint32_t own = offsetOf(h, h.regs);
  // Pointing at the link rather than at the area lets the head and the middle of the chain be
  // changed the same way. Links are offsets into the cache, with 0 as the end, and guard stops the
  // walk should the chain run in a circle.
  uint32_t* link = &h.header->registrations;
  for (uint32_t guard = 0; *link != 0 && guard < cacheSize(h) / 32; ++guard) {
    auto* r = at<RegistrationArea>(h, *link);
    if (r == nullptr) return false;
    if (traceEach) traceRegistration("pReg:         ", r);
    if (*link == own) {
      publish(*link, r->next);
      return true;
    }
    link = &r->next;
  }
  return false;
}

}  // namespace

// Only the pointer is kept, so the string must stay valid for as long as parkPoint can be reached.
void setCacheParkForTest(const char* name) { g_park = name; }
void parkPoint(const char* name) {
  // SIGSTOP freezes the whole process at the named place, with whatever mutex it holds, until it
  // is continued or killed.
  if (g_park != nullptr && std::strcmp(g_park, name) == 0) raise(SIGSTOP);
}

// Hands rc back unchanged so that callers can record and return in one expression. Without a
// context nothing is recorded, but the code is still returned.
xecReturnCode recordError(RWRK* context, xecReturnCode rc, int32_t arith1, int32_t arith2,
                          const char* text1, const char* text2) {
  if (context != nullptr)
    rrxError(&context->errorBlock, rc, arith1, arith2, text1 ? -1 : 0, text1, text2 ? -1 : 0,
             text2, 0, nullptr);
  return rc;
}

void report(XkFunction function, xecReturnCode rc, const char* label1, const void* area1,
            uint32_t length1, const char* label2, const void* area2, uint32_t length2) {
  XMSA inserts = {{'X', 'M', 'S', 'A'}, 0, 0, nullptr, nullptr, nullptr};
  xcsDumpList* dump = nullptr;
  // The length is capped before the cast, because a 16-bit length would wrap: 70000 bytes would
  // become 4464 instead of 65535.
  if (area1 != nullptr)
    xcsBuildDumpPtr(&dump, xcsDUMP_NEW, label1, area1, uint16_t(length1 > 0xFFFF ? 0xFFFF : length1));
  if (area2 != nullptr)
    xcsBuildDumpPtr(&dump, xcsDUMP_ADD, label2, area2, uint16_t(length2 > 0xFFFF ? 0xFFFF : length2));
  xcsPVDR(function.component, function.number, 0, rc, inserts, dump, 0);
}

void debugPrint(const CacheHandle& h, const char* format, ...) {
  if (!debugPrinting(h)) return;
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  // Flushed at once so that the line is out even if the process is stopped or killed right
  // afterwards.
  fflush(stdout);
}

namespace {

// True only when the collecting flag is up, a pid is recorded, and that pid is neither this
// process nor one xcsCheckProcess still finds. A pid of 0 counts as not dead, which covers the
// moments when a collector has raised the flag but not yet written its pid.
bool collectorDead(const CacheHandle& h) {
  uint32_t collector = load(h.header->collector);
  return (headerFlags(h) & kCollecting) != 0 && collector != 0 &&
         collector != uint32_t(getpid()) && xcsCheckProcess(pid_t(collector)) != 0;
}

}  // namespace

// The caller must hold the semaphore. The check is made again here because another process may
// have cleaned up, or a new collector started, since the caller last looked.
void clearDeadCollection(CacheHandle& h) {
  if (!collectorDead(h)) return;
  publish(h.header->collector, 0);
  clearHeaderFlags(h, kCollecting);
}

void recoverDeadCollection(CacheHandle& h) {
  // A handle that already holds the mutex is turned away, as the release at the end would give up
  // the semaphore under its outer user.
  if (!collectorDead(h) || (h.flags & kHoldsMutex) != 0) return;
  // A collector that died holding the mutex left the chains for its next taker to repair.
  xecReturnCode rc = xcsRequestMutexSem(h.mutex, 0);
  if (rc != 0 && rc != xecL_W_SEM_OWNER_DIED) return;
  // Chains that cannot be repaired take the cache out of the ready state, after which
  // rfxConnectCache refuses it unless force is set.
  if (rc == xecL_W_SEM_OWNER_DIED && !repairFreeChains(h)) clearHeaderFlags(h, kReady);
  clearDeadCollection(h);
  xcsReleaseMutexSem(h.mutex);
}

xecReturnCode takeCacheMutex(RWRK* context, CacheHandle& h) {
  xecReturnCode rc = xcsRequestMutexSem(h.mutex, -1);
  // The semaphore is held in this case too, so after the repair it counts as an ordinary success.
  if (rc == xecL_W_SEM_OWNER_DIED) {
    // The holder died somewhere inside a change of the chains or of a collection.
    if (!repairFreeChains(h)) clearHeaderFlags(h, kReady);
    clearDeadCollection(h);
    rc = 0;
  }
  if (rc != 0) {
    if (rc != xecSTOP) report(xk::fn::rfxConnectCache, rc);
    // Callers see xecSTOP whatever went wrong; the semaphore's own code survives as the first
    // insert of the error block.
    return recordError(context, xecSTOP, int32_t(rc));
  }
  h.flags |= kHoldsMutex;
  return 0;
}

void releaseCacheMutex(CacheHandle& h) {
  // The bit goes first, while the semaphore is still held, so the handle does not claim a mutex
  // that another process may already have.
  h.flags &= ~kHoldsMutex;
  xcsReleaseMutexSem(h.mutex);
}

CacheLock::CacheLock(RWRK* context, CacheHandle& h) : h_(h) {
  // Locks on one handle may nest: an inner one finds the bit set and does not ask for the
  // semaphore, and only the lock that took it releases it.
  if ((h.flags & kHoldsMutex) != 0) return;
  rc_ = takeCacheMutex(context, h);
  took_ = rc_ == 0;
}

CacheLock::~CacheLock() {
  if (took_) releaseCacheMutex(h_);
}

}  // namespace xk::cache

using namespace xk::cache;

XCS_BEGIN_C

xecReturnCode rfxConnectCache(RWRK* context, void** handle, uint32_t force) {
  xk::FunctionTrace trace(xk::fn::rfxConnectCache);
  void* mem = nullptr;
  xecReturnCode rc = xcsGetMem(xk::component::kRemoteQueueProcessor,
                               xk::fn::rfxConnectCache.number, sizeof(CacheHandle), 0, &mem);
  if (rc != 0) return trace.exit(recordError(context, rc));
  auto* h = static_cast<CacheHandle*>(mem);
  std::memset(h, 0, sizeof(*h));
  // The memset leaves zeros, so the fields whose empty value is not taken to be zero are set by
  // hand; -1 stands for no open queue.
  h->set = NULL_HSHMEMS;
  h->queue = -1;
  HSHMEMB first = NULL_HSHMEMB;
  rc = xcsConnectSharedMem(context->subpool, kSetName, 3, &h->set, &first, &h->mutex);
  // One code besides 0 lets the attach go on, and the set, first block and mutex are then used
  // just as after 0.
  if (rc != 0 && rc != 0x10806085u) {
    freeHandle(h);
    return trace.exit(recordError(context, rrcE_REPOSITORY_ERROR, int32_t(rc)));
  }
  void* address = nullptr;
  if (xcsHSHMEMBtoPTRFn(&first, &address) != 0 || address == nullptr) {
    freeHandle(h);
    return trace.exit(recordError(context, rrcE_REPOSITORY_ERROR));
  }
  h->header = static_cast<CacheHeader*>(address);
  // A nonzero force attaches even to a cache that is not ready. The refusal returns its code
  // without filling the error block.
  if (force == 0 && (headerFlags(*h) & kReady) == 0) {
    freeHandle(h);
    return trace.exit(rrcE_REPOSITORY_ERROR);
  }
  // The flag is set in the shared header, not in this handle.
  if (getenv("DARUVIRDBG") != nullptr) setHeaderFlags(*h, kDebugPrint);
  {
    CacheLock lock(context, *h);
    rc = lock.rc();
    void* area = nullptr;
    if (rc == 0)
      rc = allocArea(context, *h, kRegistrationHeaderBytes + 4 * kNewRegistrationWords, &area);
    if (rc == 0) {
      h->regs = static_cast<RegistrationArea*>(area);
      initRegistration(*h->regs);
      // The new area is complete, including its link to the old head, before its offset is
      // published, so the chain is whole at every moment. The park point sits between the two
      // steps to let a test stop there.
      h->regs->next = h->header->registrations;
      parkPoint("registration-link");
      publish(h->header->registrations, offsetOf(*h, h->regs));
    }
  }
  if (rc != 0) {
    freeHandle(h);
    return trace.exit(rc);
  }
  *handle = h;
  return trace.exit(0);
}

xecReturnCode rfxOwnCache(RWRK* context, void* handle) {
  xk::FunctionTrace trace(xk::fn::rfxOwnCache);
  CacheHandle& h = *handleOf(handle);
  XKOD od = XKOD_DEFAULT;
  od.Version = XKOD_VERSION_3;
  // Object names are fixed-width and blank-padded, so the field is filled with blanks and the name
  // copied without its terminating null.
  std::memset(od.ObjectName, ' ', sizeof(od.ObjectName));
  std::memcpy(od.ObjectName, kRepositoryQueue, sizeof(kRepositoryQueue) - 1);
  int32_t cc = 0;
  int32_t reason = 0;
  int32_t hobj = -1;
  XKOPEN(context->connectionHandle, &od, 0x1C, &hobj, &cc, &reason);
  if (cc != 0) {
    h.queue = -1;
    return trace.exit(recordError(context, rrcE_XKOPEN_FAILED, reason, cc, kRepositoryQueue));
  }
  h.queue = hobj;
  return trace.exit(0);
}

xecReturnCode rfxDisconnectCache(RWRK* context, void* handle) {
  xk::FunctionTrace trace(xk::fn::rfxDisconnectCache);
  CacheHandle* h = handleOf(handle);
  if (h == nullptr) return trace.exit(0);
  // Only the owner has the repository queue open, so only it closes the queue.
  if (isOwner(*h)) {
    int32_t cc = 0;
    int32_t reason = 0;
    XKCLOSE(context->connectionHandle, &h->queue, 0, &cc, &reason);
    h->queue = -1;
  }
  if (h->regs != nullptr) {
    CacheLock lock(context, *h);
    traceRegistration("pCache->pRegs:", h->regs);
    // If the mutex cannot be had, the area stays in the chain, and the collector's sweep frees it
    // once this process is gone.
    if (lock.rc() == 0) {
      if (unlinkRegistration(*h, true)) {
        freeArea(context, *h, h->regs);
      } else {
        // An area missing from the chain is reported and not freed, since it may already belong to
        // something else.
        report(xk::fn::rfxDisconnectCache, rrcE_CLUS_CACHE_ERROR, "Cache Handle", h,
               sizeof(*h), "Registration Area (not in chain)", h->regs,
               kRegistrationHeaderBytes + 4 * kNewRegistrationWords);
      }
    }
  } else {
    xtr_parms("pCache->pRegs:%p", static_cast<void*>(h->regs));
  }
  freeHandle(h);
  return trace.exit(0);
}

xecReturnCode rfxDestroyCache(RWRK* context, void* handle) {
  xk::FunctionTrace trace(xk::fn::rfxDestoryCache);
  CacheHandle* h = handleOf(handle);
  if (isOwner(*h)) {
    // Hardening writes through the repository queue, so it must come before the close.
    rfiHardenCache(context, h);
    int32_t cc = 0;
    int32_t reason = 0;
    XKCLOSE(context->connectionHandle, &h->queue, 0, &cc, &reason);
    h->queue = -1;
  }
  // When the header cannot be reached there is no shared state to tidy, and only the private
  // handle is freed.
  if (h->header == nullptr || xcsCheckPointer(h->header, sizeof(CacheHeader), 2) != 0) {
    freeHandle(h);
    return trace.exit(0);
  }
  {
    // The inner scope ends the lock before the set is destroyed, because the mutex came from the
    // same attach as the set.
    CacheLock lock(context, *h);
    if (lock.rc() == 0 && h->regs != nullptr && unlinkRegistration(*h, false))
      freeArea(context, *h, h->regs);
  }
  HSHMEMS set = h->set;
  xecReturnCode rc = xcsDestroySharedMemSet(set, 1);
  freeHandle(h);
  return trace.exit(rc);
}

xecReturnCode rfiCheckMsgBuffer(RWRK* context, void* handle, uint32_t length) {
  xk::FunctionTrace trace(xk::fn::rfiCheckMsgBuffer);
  CacheHandle& h = *handleOf(handle);
  if (length < kMinBuffer) length = kMinBuffer;
  // With a buffer of 40000 and requests of 6000, half the buffer exceeds the request, so the use
  // is counted; the eleventh in a row frees it and 6000 bytes are allocated below. One request of
  // 20000 or more resets the count.
  if (h.bufferSize > kMinBuffer && h.bufferSize / 2 > length) {
    if (++h.oversizedUses > kOversizedUsesKept) {
      rfiFreeMsgBuffer(context, handle);
      h.oversizedUses = 0;
    }
  } else {
    h.oversizedUses = 0;
  }
  if (h.bufferSize < length) {
    // The old buffer is freed before the new one is requested, so its contents are lost, and a
    // failed allocation leaves a null buffer of size 0.
    rfiFreeMsgBuffer(context, handle);
    void* mem = nullptr;
    xecReturnCode rc = xcsGetMem(xk::component::kRemoteQueueProcessor,
                                 xk::fn::rfiCheckMsgBuffer.number, length, 0, &mem);
    if (rc != 0) return trace.exit(recordError(context, rc));
    h.buffer = static_cast<uint8_t*>(mem);
    h.bufferSize = length;
  }
  return trace.exit(0);
}

xecReturnCode rfiFreeMsgBuffer(RWRK*, void* handle) {
  xk::FunctionTrace trace(xk::fn::rfiFreeMsgBuffer);
  CacheHandle& h = *handleOf(handle);
  if (h.buffer != nullptr) xcsFreeMem(xk::component::kRemoteQueueProcessor, h.buffer);
  h.buffer = nullptr;
  // A size of 0 makes the next rfiCheckMsgBuffer allocate afresh, and freeing twice does no harm.
  h.bufferSize = 0;
  return trace.exit(0);
}

XCS_END_C
