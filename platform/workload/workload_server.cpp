// The serving side of safe mode. Requests are claimed under the chain mutex (0 -> 2) and
// answered outside it, so that a slow exit holds up no requester but its own; an answer is
// stored only if the request is still claimed, so a request that its requester withdrew is
// never answered.
#include "workload_server.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "connection.h"
#include "event_sem.h"
#include "holder_liveness.h"
#include "mutex_sem.h"
#include "return_codes.h"
#include "shared_memory.h"
#include "shared_records.h"
#include "subpool_memory.h"

namespace xkwlm {
namespace {

using namespace xk::workload;

// Moves a request from one state to another in a single atomic step. It returns true only to the
// caller that made the change, so a request that was withdrawn while being served no longer
// matches kServing and the swap fails.
bool swap(RFXWLMRQ* r, uint32_t from, uint32_t to) {
  return std::atomic_ref<uint32_t>(r->state).compare_exchange_strong(from, to);
}

// A null handle and a handle that cannot be turned into an address both give nullptr, which
// walkChain takes as the end of the chain.
RFXWLMRQ* blockAt(const HSHMEMB& handle) {
  if (xk::isNull(handle)) return nullptr;
  void* p = nullptr;
  return xcsHSHMEMBtoPTRFn(&handle, &p) == 0 ? static_cast<RFXWLMRQ*>(p) : nullptr;
}

// Holds the chain mutex for a scope. The request can fail, so a caller that must not go on without
// the mutex asks held().
class ChainLock {
 public:
  explicit ChainLock(RFXWLMCB* c) : c_(c) {
    xecReturnCode rc = xcsRequestMutexSem(c->chainMutex, -1);
    // When the previous owner died the mutex is still obtained, so this counts as held and the
    // destructor has to release it.
    held_ = rc == 0 || rc == xecL_W_SEM_OWNER_DIED;
  }
  ~ChainLock() {
    if (held_) xcsReleaseMutexSem(c_->chainMutex);
  }
  bool held() const { return held_; }

 private:
  RFXWLMCB* c_;
  bool held_ = false;
};

// Walks the chain with the mutex held: unlinks and frees the withdrawn blocks, and hands each
// other block to visit.
template <class Visit>
void walkChain(RFXWLMCB* c, Visit visit) {
  // Points at the link that leads to the current block, so the head and a middle block are
  // unlinked alike. With A withdrawn and B after it, first is set to B, link stays where it is,
  // and the next turn looks at B.
  HSHMEMB* link = &c->first;
  // The limit of 1048576 steps ends the walk even if the links form a ring.
  for (uint32_t n = 0; n < 1u << 20; ++n) {
    RFXWLMRQ* r = blockAt(*link);
    if (r == nullptr) return;
    if (std::atomic_ref<uint32_t>(r->state).load() == kWithdrawn) {
      HSHMEMB gone = *link;
      *link = r->next;
      xcsFreeMemBlock(c->set, gone);
      continue;
    }
    visit(r);
    link = &r->next;
  }
}

// Answers one claimed request outside the mutex. If the parameters cannot be rebuilt in this
// process, the exit is not called and the request ends as kFailed; a null exit still ends as
// kAnswered.
void answer(RFXWLMRQ* r, const void* cache, XKCLWL_EXIT* exit) {
  uint32_t capacity = (r->size - kRequestFixed) / 8;
  std::vector<void*> destinations(capacity), queues(capacity);
  XKWXP native{};
  bool ok = r->size >= kRequestFixed &&
            rfxFixupWLMParms(r, r->size, cache, &native, destinations.data(), queues.data(),
                             capacity) == 0;
  if (ok && exit != nullptr) exit(&native);
  if (ok) rfxAnswerWLMParms(r, &native);
  // The event is copied before the swap, because the block may be withdrawn and freed by a walk
  // once its state has left kServing.
  HEV event = r->event;
  if (swap(r, kServing, ok ? kAnswered : kFailed)) xcsPostEventSem(event);
}

}  // namespace

xecReturnCode openControl(HSUBPOOL subpool, uint32_t flags, RFXWLMCB** control, HSHMEMS* set) {
  if (connectControl(subpool, control, set) == 0) {
    std::atomic_ref<uint32_t>((*control)->flags).store(flags);
    return 0;
  }
  HSHMEMB block = NULL_HSHMEMB;
  HMTX setMutex{};
  xecReturnCode rc = xcsCreateSharedMemSet(subpool, kControlSetName, 3, kControlSetBytes,
                                           sizeof(RFXWLMCB), xstSET_ZERO | xstSET_MUTEX_FREE, set,
                                           &block, &setMutex);
  if (rc != 0) return rc;
  void* p = nullptr;
  if ((rc = xcsHSHMEMBtoPTRFn(&block, &p)) != 0) return rc;
  auto* c = static_cast<RFXWLMCB*>(p);
  XIHQ* q = nullptr;
  if ((rc = xihHANDLEtoSUBPOOLFn(subpool, &q)) != 0) return rc;
  if ((rc = xclCSCreateMutex(q, 0, 0, &c->chainMutex)) != 0) return rc;
  if ((rc = xclCSCreateMutex(q, 0, 0, &c->initMutex)) != 0) return rc;
  if ((rc = xcsCreateTypedEventSem(subpool, 1, 0, &c->wake)) != 0) return rc;
  // A null first handle is the empty chain.
  c->first = NULL_HSHMEMB;
  c->subpool = subpool;
  c->set = *set;
  c->flags = flags;
  std::memcpy(c->eye, "WLMC", 4);
  *control = c;
  return 0;
}

xecReturnCode destroyControl(RFXWLMCB* c, HSHMEMS set) {
  // The first walk marks each remaining block withdrawn, and only the second one frees them, since
  // walkChain tests the state before it calls visit.
  walkChain(c, [](RFXWLMRQ* r) { std::atomic_ref<uint32_t>(r->state).store(kWithdrawn); });
  walkChain(c, [](RFXWLMRQ*) {});
  xclDeleteMutexMem(c->chainMutex);
  xclDeleteMutexMem(c->initMutex);
  xcsCloseEventSem(c->wake);
  xcsDisconnectSharedMem(set);  // the destroy connects for itself
  return xcsDestroySharedMemSet(set, 0);
}

void claimServer(RFXWLMCB* c) {
  {
    ChainLock lock(c);
    walkChain(c, [](RFXWLMRQ* r) {
      HEV event = r->event;
      // Only claimed requests are failed here. Posted ones keep their state and are claimed by the
      // next servePass.
      if (swap(r, kServing, kFailed)) xcsPostEventSem(event);
    });
  }
  // The start stamp is stored before the pid, so a reader that sees the new pid and then reads the
  // stamp does not get the old one.
  std::atomic_ref<uint32_t>(c->serverStart).store(xllStartStamp(xllOwnStartTime()));
  std::atomic_ref<uint32_t>(c->serverPid).store(uint32_t(xllOwnPid()));
}

uint32_t servePass(RFXWLMCB* c, const void* cache, XKCLWL_EXIT* exit, uint32_t waitMs) {
  // The result of the wait is not used, so a pass that timed out walks the chain as well.
  xcsWaitEventSem(c->wake, waitMs);
  // The reset comes before the walk. A wake posted during the walk then stays set and starts the
  // next pass at once.
  xcsResetEventSem(c->wake);
  std::vector<RFXWLMRQ*> claimed;
  {
    ChainLock lock(c);
    if (!lock.held()) return 0;
    walkChain(c, [&](RFXWLMRQ* r) {
      if (swap(r, kPosted, kServing)) claimed.push_back(r);
    });
  }
  for (RFXWLMRQ* r : claimed) answer(r, cache, exit);
  // Counts the claimed requests, including those that ended as failed or were withdrawn meanwhile.
  return uint32_t(claimed.size());
}

uint32_t requestBlocks(RFXWLMCB* c) {
  uint32_t bytes = 0;
  ChainLock lock(c);
  // The walk frees withdrawn blocks on its way, so they do not count towards the sum.
  walkChain(c, [&](RFXWLMRQ* r) { bytes += r->size; });
  return bytes;
}

}  // namespace xkwlm
