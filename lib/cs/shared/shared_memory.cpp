// The public operations on shared-memory sets and their blocks.
#include "shared_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "blocks.h"
#include "cs_control.h"
#include "memory_set.h"
#include "return_codes.h"
#include "subpool_sets.h"
#include "thread_block.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace xk {
namespace {

// Creates, joins, leaves and destroys shared-memory sets, and allocates and frees blocks in them.
// Apart from destruction, which makes a connection of its own, the operations go through the
// process's list of connected sets, where an entry is found by the shmid of the set's first
// extent. An entry pairs the set's control block with a connection record naming the threads that
// use it; the process leaves a set when its last registered thread disconnects. A set must
// therefore be created or connected before blocks can be allocated in it.
constexpr uint32_t kBlockExtra = xstBLOCK_OVERHEAD;

// Reads at most 11 bytes, so a longer or unterminated name counts as 11 and is refused without
// running further through memory.
bool validName(const char* name) {
  size_t n = strnlen(name, xstSET_NAME_LENGTH + 1);
  return n >= 1 && n <= xstSET_NAME_LENGTH;
}

bool scanOn() { return (CSCtrl->xihFlags & xihFLAG_SCAN_MEMORY_BLOCKS) != 0; }

// The set is visible to connectors before its control block for users has its mutex. The
// mutex handle is published with its valid word last, so that a connector that sees the word
// set sees the whole handle.
void publishUserBlockMutex(xstSetControlBlock* scb, const HMTX& mutex) {
  // Copying the handle in one go could make its valid word visible before the rest, so a copy with
  // that word cleared goes in first.
  HMTX staged = mutex;
  staged.extent.set.valid = 0;
  scb->userBlockMutex = staged;
  // The release store pairs with the acquire load in awaitUserBlockMutex, which is what orders the
  // rest of the handle before the word.
  __atomic_store_n(&scb->userBlockMutex.extent.set.valid, mutex.extent.set.valid, __ATOMIC_RELEASE);
}

// A connector of a set whose users' block carries a mutex waits (bounded) until its creator,
// in this process or another, has published it, instead of taking a null mutex.
void awaitUserBlockMutex(const xstSetControlBlock* scb) {
  // Without a mutex option the valid word is never expected to be set, and a connector would sit
  // through the whole wait for nothing.
  if ((scb->options & (xstSET_MUTEX_FREE | xstSET_MUTEX_HELD)) == 0) return;
  // 5000 sleeps of 1 ms bound the wait to roughly five seconds.
  for (int i = 0; i < 5000; ++i) {
    if (__atomic_load_n(&scb->userBlockMutex.extent.set.valid, __ATOMIC_ACQUIRE) != 0) return;
    usleep(1000);
  }
}

// Connects this thread to the set under the process's list of connected sets; the set's control
// block is left null when the connection failed.
xecReturnCode connectSet(HSUBPOOL owner, const char* name, HSHMEMS* set,
                         const xstSetControlBlock** found) {
  // The list stays held from the lookup to the registration, so two threads connecting at once
  // cannot both add the same set.
  ConnectedSets sets;
  if (!sets.locked()) return xecC_E_NOT_INIT;
  SetConnection* c = name == nullptr ? sets.byShmid(set->shmid) : sets.byName(owner, name);
  xecReturnCode rc = 0;
  if (c != nullptr) {
    // The process is already attached, so only the thread is added. A non-zero code from here
    // still comes with the handle and the control block filled in.
    rc = registerThread(*c->record);
  } else {
    XIHQ* q = nullptr;
    xihHANDLEtoSUBPOOLFn(owner, &q);
    if (q == nullptr) return xecS_E_NOT_CONNECTED;
    auto* r = new ConnectionRecord;
    HSHMEMS made{};
    xstSetControlBlock* scb = nullptr;
    // Exactly one key is passed: a name with shmid -1, or a null name with the shmid from the
    // caller's handle.
    rc = connectSetInSubpool(q, name, name == nullptr ? set->shmid : -1, &made, &scb, *r);
    if (rc == 0) rc = sets.add({made.subpool, scb, made, made.shmid, r});
    if (rc != 0) {
      delete r;
      return rc;
    }
    // Fetches the new entry from the list, so that both paths end with an entry the list holds.
    c = sets.byShmid(made.shmid);
    registerThread(*c->record);
  }
  *set = c->handle;
  *found = c->set;
  return rc;
}

// The set's control block for its users, allocated through the set.
xecReturnCode allocateUserBlock(const HSHMEMS& set, xstSetControlBlock* scb, ConnectionRecord& r,
                                uint32_t size, uint32_t options, HSHMEMB* control,
                                HMTX* controlMutex) {
  HSHMEMB block{};
  HMTX mutex = NULL_HMTX;
  xecReturnCode rc = xstAllocBlockInSharedMemSet(set, scb, size, options, r, &block, &mutex);
  if (rc != 0) {
    // Callers see only xecSTOP or xecSTOP_ALL from here; another code is reported first, since it
    // would otherwise be lost.
    if (rc != xecSTOP && rc != xecSTOP_ALL) reportUnexpectedRc(fn::xcsCreateSharedMemSet, 1, rc);
    return rc == xecSTOP_ALL ? rc : xecSTOP;
  }
  // Must precede the publication of the mutex: a connector released by the valid word goes on to
  // read userBlock as well.
  scb->userBlock = block;
  publishUserBlockMutex(scb, mutex);
  if (control != nullptr) *control = block;
  if (controlMutex != nullptr) *controlMutex = mutex;
  return 0;
}

}  // namespace
}  // namespace xk

using namespace xk;

extern "C" {

xecReturnCode xcsCreateSharedMemSet(HSUBPOOL subpool, const char* name, uint32_t,
                                    uint32_t size, uint32_t controlSize, uint32_t options,
                                    HSHMEMS* set, HSHMEMB* control, HMTX* controlMutex) {
  ComponentInterfaceTrace trace(fn::xcsCreateSharedMemSet);
  xecReturnCode check = 0;
  // Size 0 with control size 0 reaches the last test and gives xecS_E_INVALID_SIZE, while size 0
  // with control size 16 already fails the second as xecS_E_CONTROL_SIZE_BAD.
  if (size == 1) check = xecS_E_MUST_BE_FINITE;
  else if (size < controlSize) check = xecS_E_CONTROL_SIZE_BAD;
  else if (size == 0) check = xecS_E_INVALID_SIZE;
  // This check and the next overwrite an earlier code, so when several arguments are bad the last
  // failing check decides the result.
  if (name != nullptr && !validName(name)) check = xecS_E_INVALID_NAME;
  if ((options & (xstSET_MUTEX_FREE | xstSET_MUTEX_HELD)) != 0 && controlSize == 0)
    check = xecS_E_CONTROL_SIZE_BAD;
  if (check != 0) return trace.exit(check);
  // The users' control block is allocated inside the set, so its 88-byte header and 20-byte tail
  // are added: a size of 4096 becomes 4204.
  if (controlSize != 0) size += kBlockExtra;
  ConnectionRecord* r = nullptr;
  xstSetControlBlock* scb = nullptr;
  {
    ConnectedSets sets;
    XIHQ* q = nullptr;
    xihHANDLEtoSUBPOOLFn(subpool, &q);
    if (!sets.locked() || q == nullptr) return trace.exit(xecS_E_NOT_CONNECTED);
    r = new ConnectionRecord;
    xecReturnCode rc = createSetInSubpool(q, name, size, options, set, &scb, *r);
    if (rc == 0) rc = sets.add({set->subpool, scb, *set, set->shmid, r});
    if (rc != 0) {
      delete r;
      return trace.exit(rc);
    }
    // The creating thread counts as a user of the set and has to disconnect like any other.
    registerThread(*r);
  }
  if (controlSize == 0) return trace.exit(0);
  return trace.exit(allocateUserBlock(*set, scb, *r, controlSize, options, control, controlMutex));
}

xecReturnCode xcsConnectSharedMem(HSUBPOOL subpool, const char* name, uint32_t, HSHMEMS* set,
                                  HSHMEMB* control, HMTX* controlMutex) {
  ComponentInterfaceTrace trace(fn::xcsConnectSharedMem);
  if (name == nullptr && (set == nullptr || isNull(*set))) return trace.exit(xecS_E_INVALID_HSMS);
  if (name != nullptr && !validName(name)) return trace.exit(xecS_E_INVALID_NAME);
  if (name != nullptr && !isNull(*set)) return trace.exit(xecS_E_AMBIGUOUS_NAME);
  const xstSetControlBlock* scb = nullptr;
  // When connecting by handle, the subpool comes from the handle and the subpool argument is not
  // used.
  xecReturnCode rc = connectSet(name == nullptr ? set->subpool : subpool, name, set, &scb);
  // Failure is judged by the missing control block, not by the code, because a non-zero code from
  // registering the thread still belongs to a usable connection.
  if (scb == nullptr) return trace.exit(rc);
  // Runs after connectSet has let go of the list, so other threads can work with their sets during
  // the sleeps.
  awaitUserBlockMutex(scb);
  if (control != nullptr) *control = scb->userBlock;
  if (controlMutex != nullptr) *controlMutex = scb->userBlockMutex;
  return trace.exit(rc);
}

xecReturnCode xcsDisconnectSharedMem(HSHMEMS set) {
  ComponentInterfaceTrace trace(fn::xcsDisconnectSharedMem);
  if (isNull(set)) return trace.exit(xecS_E_INVALID_HSMS);
  ConnectedSets sets;
  SetConnection* c = sets.byShmid(set.shmid);
  if (c == nullptr || unregisterThread(*c->record) != 0) return trace.exit(xecS_E_NOT_CONNECTED);
  // Other threads of this process still use the set, so only the calling thread's registration
  // goes and the mapping stays.
  if (!c->record->threads.empty()) return trace.exit(0);
  XIHQ* q = nullptr;
  xihHANDLEtoSUBPOOLFn(c->subpool, &q);
  if (q == nullptr) return trace.exit(xecS_E_NOT_CONNECTED);
  xecReturnCode rc = disconnectSetInSubpool(q, c->set, *c->record);
  // Both codes mean that the process has left the set. On another code the entry and its record
  // stay in the list.
  if (rc == 0 || rc == xecS_I_NO_OTHER_CONNS) {
    delete c->record;
    sets.remove(set.shmid);
  }
  return trace.exit(rc);
}

xecReturnCode xcsDestroySharedMemSet(HSHMEMS set, uint32_t flag) {
  ComponentInterfaceTrace trace(fn::xcsDestroySharedMemSet);
  if (isNull(set)) return trace.exit(xecS_E_INVALID_HSMS);
  // This temporary record lives on the stack and is not entered in the list, so each early return
  // below has to give the connection back itself.
  ConnectionRecord r;
  HSHMEMS attached{};
  xstSetControlBlock* scb = nullptr;
  xecReturnCode rc = xstConnSharedMemSet(set.shmid, &attached, &scb, r);
  if (rc != 0) return trace.exit(rc);
  if (scanOn() && xstScanMemBlocksInSet(scb, r) != 0) {
    xstDisconnectFromSet(scb, r);
    return trace.exit(xecSTOP_ALL);
  }
  XIHQ* q = nullptr;
  xihHANDLEtoSUBPOOLFn(set.subpool, &q);
  if (q == nullptr) {
    xstDisconnectFromSet(scb, r);
    return trace.exit(xecS_E_NOT_CONNECTED);
  }
  // With flag 1 and a process count of 2 the set survives and only this connection ends; with a
  // count of 1 it is destroyed.
  if (flag == 1 && scb->processCount >= 2) return trace.exit(disconnectSetInSubpool(q, scb, r));
  return trace.exit(destroySetInSubpool(q, set, scb, r, false));
}

xecReturnCode xcsAllocateMemBlock(HSHMEMS set, uint32_t size, uint32_t options, HSHMEMB* block,
                                  HMTX* mutex) {
  ComponentInterfaceTrace trace(fn::xcsAllocateMemBlock);
  if (size == 1) return trace.exit(xecS_E_MUST_BE_FINITE);
  if (size == 0) return trace.exit(xecS_E_BLOCKSIZEZERO);
  if (isNull(set)) return trace.exit(xecS_E_INVALID_HSMS);
  // The list's mutex stays held: the connection record may grow by a lazily attached extent.
  ConnectedSets sets;
  SetConnection* found = sets.byShmid(set.shmid);
  if (found == nullptr) return trace.exit(xecS_E_NOT_CONNECTED);
  SetConnection& c = *found;
  HSHMEMB made{};
  HMTX madeMutex = NULL_HMTX;
  xecReturnCode rc = xstAllocBlockInSharedMemSet(c.handle, c.set, size, options, *c.record, &made,
                                                 &madeMutex);
  // With scanning on, a damaged chain turns a successful allocation into a failure, and the
  // caller's handles are left untouched.
  if (rc == 0 && scanOn()) rc = xstScanMemBlocksInSet(c.set, *c.record);
  if (rc == xecS_E_NONE) rc = xecS_E_NO_MEM;
  if (rc != 0) return trace.exit(rc);
  if (block != nullptr) *block = made;
  if (mutex != nullptr) *mutex = madeMutex;
  return trace.exit(0);
}

xecReturnCode xcsFreeMemBlock(HSHMEMS set, HSHMEMB block) {
  ComponentInterfaceTrace trace(fn::xcsFreeMemBlock);
  if (isNull(block)) return trace.exit(xecS_E_INVALID_HSMB);
  if (isNull(set)) return trace.exit(xecS_E_INVALID_HSMS);
  ConnectedSets sets;
  // Looked up by the block's own set, so that a block passed with the handle of a different set
  // shows up as a mismatch below.
  SetConnection* found = sets.byShmid(block.set.shmid);
  if (found == nullptr) return trace.exit(xecS_E_NOT_CONNECTED);
  if (!sameSet(set, found->handle) || !sameSet(block.set, found->handle)) {
    reportUnexpectedRc(fn::xstFreeMemBlock, 1, xecS_E_HSMS_HSMB_MISMATCH);
    return trace.exit(xecSTOP);
  }
  SetConnection& c = *found;
  // The scan comes before the free, so a damaged chain is not changed any further.
  if (scanOn() && xstScanMemBlocksInSet(c.set, *c.record) != 0) return trace.exit(xecSTOP_ALL);
  return trace.exit(xstFreeBlockFromSharedMemSet(c.handle, c.set, *c.record, block));
}

xecReturnCode xcsCheckExtendMemory(HSUBPOOL subpool) {
  ComponentInterfaceTrace trace(fn::xcsCheckExtendMemory);
  ConnectedSets sets;
  xecReturnCode rc = 0;
  // The first failure ends the walk; sets later in the list keep their requests for the next call.
  for (uint32_t i = 0; i < sets.count() && rc == 0; ++i) {
    SetConnection* c = sets.at(i);
    xstSetControlBlock* scb = c->set;
    // Word 3 of a subpool handle is what tells subpools apart here; sets nobody asked to extend
    // are passed over.
    if (c->subpool.word[3] != subpool.word[3] || scb->extensionRequested == 0) continue;
    xllSpinLockRequest(&scb->extents.lock, -1);
    rc = addExtentLocked(scb, scb->extensionSize, *c->record);
    // Answered either way: the waiter sees the counter move and tries its allocation again.
    scb->extensionRequested = 0;
    __atomic_add_fetch(&scb->extensionsMade, 1, __ATOMIC_RELEASE);
    xllSpinLockRelease(&scb->extents.lock);
    if (rc != 0) reportUnexpectedRc(fn::xcsCheckExtendMemory, 2, rc);
  }
  return trace.exit(rc);
}

xecReturnCode xstThreadDestructor(uint32_t, struct XIHQ* subpool) {
  FunctionTrace trace(fn::xstThreadDestructor);
  // Each pass disconnects at most one set, after the inner block has released the list, because
  // xcsDisconnectSharedMem takes the list itself and removes an entry. A thread that is the sole
  // user of two sets needs three passes: two that disconnect and one that finds nothing.
  for (;;) {
    HSHMEMS last = NULL_HSHMEMS;
    {
      ConnectedSets sets;
      uint32_t me = xihQueryThreadEntry() == nullptr ? 0 : xihQueryThreadEntry()->xihTid;
      for (uint32_t i = 0; i < sets.count() && isNull(last); ++i) {
        SetConnection* c = sets.at(i);
        if (subpool != nullptr && c->subpool.word[3] != uint32_t(subpool->shmid)) continue;
        std::vector<uint32_t>& threads = c->record->threads;
        bool registered = std::find(threads.begin(), threads.end(), me) != threads.end();
        // Where other threads remain, dropping the registration is enough and leaves the list's
        // entries in place, so the walk can continue.
        if (registered && threads.size() == 1) last = c->handle;
        else if (registered) unregisterThread(*c->record);
      }
    }
    if (isNull(last)) return trace.exit(0);
    xecReturnCode rc = xcsDisconnectSharedMem(last);
    if (rc != 0 && rc != xecS_I_NO_OTHER_CONNS) {
      reportUnexpectedRc(fn::xstThreadDestructor, 15, rc);
      return trace.exit(xecSTOP);
    }
  }
}

}  // extern "C"
