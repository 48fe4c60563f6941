// Connection records, the connected-set list and the resolution of block handles.
#include "connection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cs_control.h"
#include "extent.h"
#include "return_codes.h"
#include "shared_memory.h"
#include "thread_block.h"
#include "thread_destructors.h"
#include "thread_mutex.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace xk {
namespace {

// Tracks which sets and extents this process has attached and turns block handles into addresses.
// A handle is first looked up in a per-thread lookaside; on a miss the connected-set list is
// searched under its mutex, the extent is attached if needed, and the lookaside is refilled.
// Generation counters in the control block link the two paths: detaching an extent raises the
// counter of its slot, which makes the cached addresses there unusable in all threads.
constexpr uint32_t kListStep = 32;

// Several shmids can share a slot, where the latest one replaces the other. The unsigned cast
// keeps the index from being negative.
uint32_t slotOf(int32_t shmid) { return uint32_t(shmid) % XCS_EXTENT_LOOKASIDE; }

// Gives 0 when the thread has no entry.
uint32_t myThread() {
  XIHT* t = xihQueryThreadEntry();
  return t == nullptr ? 0 : t->xihTid;
}

xihConnectedSets& list() { return *CSCtrl->xihConnectedSets; }

constexpr uint16_t kSetsResourceManager = fn::xstThreadDestructor.component;

void endThreadSets(uint16_t, void*) { xstThreadDestructor(0, nullptr); }

SetConnection* entry(uint32_t i) { return static_cast<SetConnection*>(list().entries[i]); }

}  // namespace

uint8_t* findAttached(const ConnectionRecord& r, int32_t shmid) {
  auto it = std::lower_bound(r.extents.begin(), r.extents.end(), shmid,
                             [](const AttachedExtent& e, int32_t id) { return e.shmid < id; });
  // lower_bound gives the first shmid not below the one sought, which may be a different one,
  // hence the second comparison.
  return it != r.extents.end() && it->shmid == shmid ? it->address : nullptr;
}

// Does not look for an existing entry, so the caller should add only a shmid that findAttached
// does not find.
void addAttached(ConnectionRecord& r, int32_t shmid, uint8_t* address) {
  auto it = std::lower_bound(r.extents.begin(), r.extents.end(), shmid,
                             [](const AttachedExtent& e, int32_t id) { return e.shmid < id; });
  r.extents.insert(it, {shmid, address});
}

bool removeAttached(ConnectionRecord& r, int32_t shmid) {
  auto it = std::lower_bound(r.extents.begin(), r.extents.end(), shmid,
                             [](const AttachedExtent& e, int32_t id) { return e.shmid < id; });
  // A shmid that is not in the record is reported and changes neither the list nor the generation.
  if (it == r.extents.end() || it->shmid != shmid) {
    reportUnexpectedRc(fn::xstRemoveConnExtentFromList, 15, xecS_E_NOT_CONNECTED);
    return false;
  }
  // Every thread's cached address of this slot becomes stale.
  __atomic_add_fetch(&CSCtrl->xihExtentGenerations[slotOf(shmid)], 1, __ATOMIC_RELEASE);
  r.extents.erase(it);
  return true;
}

xecReturnCode registerThread(ConnectionRecord& r) {
  uint32_t tid = myThread();
  if (std::find(r.threads.begin(), r.threads.end(), tid) != r.threads.end())
    return xecS_W_ALREADY_CONNECTED;
  r.threads.push_back(tid);
  // A thread that ends still registered leaves its sets then: one registration per thread.
  xcsUnregisterDestructor(endThreadSets, kSetsResourceManager, nullptr, 0);
  xcsRegisterDestructor(endThreadSets, kSetsResourceManager, nullptr, nullptr);
  return 0;
}

// The last entry fills the gap, so the order of the threads is not kept; the lookups here are
// linear and do not need it.
xecReturnCode unregisterThread(ConnectionRecord& r) {
  auto it = std::find(r.threads.begin(), r.threads.end(), myThread());
  if (it == r.threads.end()) return xecS_E_NOT_CONNECTED;
  *it = r.threads.back();
  r.threads.pop_back();
  return 0;
}

// Does not fail when the control block, the list or the mutex is unavailable: locked_ is then
// false, count gives 0 and the lookups find nothing.
ConnectedSets::ConnectedSets()
    : locked_(CSCtrl != nullptr && CSCtrl->xihConnectedSets != nullptr &&
              xcsRequestThreadMutexSem(CSCtrl->xihConnectedSetsMutex, xcsTHREAD_MUTEX_WAIT) == 0) {}

ConnectedSets::~ConnectedSets() {
  if (locked_) xcsReleaseThreadMutexSem(CSCtrl->xihConnectedSetsMutex);
}

uint32_t ConnectedSets::count() const { return locked_ ? list().count : 0; }
// Checks neither the lock nor the index; i has to be below count().
SetConnection* ConnectedSets::at(uint32_t i) const { return entry(i); }

SetConnection* ConnectedSets::byShmid(int32_t firstShmid) const {
  for (uint32_t i = 0; i < count(); ++i)
    if (entry(i)->firstShmid == firstShmid) return entry(i);
  return nullptr;
}

SetConnection* ConnectedSets::byName(const HSUBPOOL& subpool, const char* name) const {
  for (uint32_t i = 0; i < count(); ++i) {
    SetConnection* c = entry(i);
    if (std::memcmp(&c->subpool, &subpool, sizeof subpool) == 0 &&
        std::strncmp(c->set->name, name, xstSET_NAME_LENGTH) == 0)
      return c;
  }
  return nullptr;
}

// Stores a copy of the entry, but the record pointer in it still refers to the caller's record.
xecReturnCode ConnectedSets::add(const SetConnection& c) {
  if (!locked_) return xecC_E_NOT_INIT;
  xihConnectedSets& l = list();
  if (l.count == l.capacity) {
    // The result goes into a separate variable so that a failed realloc leaves the old list and
    // its capacity valid.
    void* grown = std::realloc(l.entries, sizeof(void*) * (l.capacity + kListStep));
    if (grown == nullptr) {
      reportUnexpectedRc(fn::xihAddSetConnToList, 15, xecS_E_NONE);
      return xecSTOP;
    }
    l.entries = static_cast<void**>(grown);
    l.capacity += kListStep;
  }
  l.entries[l.count++] = new SetConnection(c);
  std::sort(l.entries, l.entries + l.count, [](void* a, void* b) {
    return static_cast<SetConnection*>(a)->firstShmid < static_cast<SetConnection*>(b)->firstShmid;
  });
  return 0;
}

// Does not check locked_, so the caller has to have made sure of it. An unknown shmid changes
// nothing.
void ConnectedSets::remove(int32_t firstShmid) {
  xihConnectedSets& l = list();
  for (uint32_t i = 0; i < l.count; ++i) {
    if (entry(i)->firstShmid != firstShmid) continue;
    delete entry(i);
    // Closes the gap in the pointer array: removing index 1 of 5 moves 3 pointers and keeps the
    // list sorted.
    std::memmove(&l.entries[i], &l.entries[i + 1], sizeof(void*) * (l.count - i - 1));
    l.entries[--l.count] = nullptr;
    return;
  }
}

// Checks where the header lies, not what it contains; callers that need an intact block use
// blockDamage as well.
xecReturnCode blockHeaderAddress(const HSHMEMB& block, ConnectionRecord& r, xstBlockHeader** out) {
  uint8_t* base = findAttached(r, block.shmid);
  bool attachedHere = base == nullptr;
  if (attachedHere) {
    xecReturnCode rc = xstConnectExtent(block.shmid, &base, r);
    // A handle whose extent cannot be attached is treated as an invalid handle; only xecSTOP is
    // passed through.
    if (rc != 0) return rc == xecSTOP ? rc : xecS_E_INVALID_HSMB;
  }
  const xstExtentHeader* h = extentHeader(base);
  // The extent must be one of the handle's own set, not any extent this process can reach.
  if (h->firstShmid != block.set.shmid) {
    // Undoes only an attachment made by this call; an extent that was attached before stays.
    if (attachedHere) xstDisconnectExtent(base, r);
    return xecS_E_INVALID_HSMB;
  }
  // Refuses offsets inside the extent header and those with no room left for a header and tail.
  // The 64-bit sum keeps a large offset from wrapping past the check.
  if (block.offset < sizeof(xstExtentHeader) || block.offset % 4 != 0 ||
      uint64_t(block.offset) + xstBLOCK_OVERHEAD > h->totalSize)
    return xecS_E_INVALID_HSMB;
  *out = reinterpret_cast<xstBlockHeader*>(base + block.offset);
  return 0;
}

}  // namespace xk

extern "C" xecReturnCode xcsHSHMEMBtoPTRFn(const HSHMEMB* block, void** address) {
  *address = nullptr;
  // A null handle is not an error: the address is null and the result 0.
  if (block == nullptr || xk::isNull(*block)) return 0;
  XIHT* t = xihPeekThreadEntry();
  uint32_t slot = xk::slotOf(block->shmid);
  // The fast path takes no mutex. It needs both the shmid, because slots are shared, and the
  // current generation, because the extent may have been detached since.
  if (t != nullptr && t->xihExtentShmId[slot] == uint32_t(block->shmid) &&
      t->xihExtentGeneration[slot] ==
          __atomic_load_n(&CSCtrl->xihExtentGenerations[slot], __ATOMIC_ACQUIRE)) {
    *address = reinterpret_cast<uint8_t*>(t->xihExtentAddress[slot]) + block->offset +
               sizeof(xstBlockHeader);
    return 0;
  }
  xk::FunctionTrace trace(xk::fn::xcsHSHMEMBtoPTR);
  // Holds the list's mutex until the function returns, which covers the lookup, a possible attach
  // and the refill of the lookaside.
  xk::ConnectedSets sets;
  xk::SetConnection* c = sets.byShmid(block->set.shmid);
  if (c == nullptr) return trace.exit(xecS_E_NOT_CONNECTED);
  // Read before the address is looked up, so if the slot is invalidated in between, the entry
  // stored below carries an old generation and is not used.
  uint32_t generation = __atomic_load_n(&CSCtrl->xihExtentGenerations[slot], __ATOMIC_ACQUIRE);
  xstBlockHeader* header = nullptr;
  xecReturnCode rc = xk::blockHeaderAddress(*block, *c->record, &header);
  if (rc != 0) {
    xk::reportUnexpectedRc(xk::fn::xcsHSHMEMBtoPTR, 1, rc);
    return trace.exit(rc);
  }
  if (t != nullptr) {
    t->xihExtentGeneration[slot] = generation;
    t->xihExtentShmId[slot] = uint32_t(block->shmid);
    // Caches the start of the extent rather than the block, so later calls for other blocks of
    // this extent hit as well.
    t->xihExtentAddress[slot] = uintptr_t(xk::findAttached(*c->record, block->shmid));
  }
  *address = reinterpret_cast<uint8_t*>(header) + sizeof(xstBlockHeader);
  return trace.exit(0);
}
