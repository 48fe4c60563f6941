// Shared-memory sets: creation, connection, the connected processes, destruction.
#include "memory_set.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "blocks.h"
#include "cs_control.h"
#include "extent.h"
#include "process_exec.h"
#include "return_codes.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace xk {
namespace {

// Builds shared-memory sets on top of extents. The first extent holds a set control block, found
// through the extent header's setOffset, and that block carries the extent list and a sorted array
// of connected process ids. Creating a set makes the extent, the control block and the first
// process entry in that order; connecting attaches the first extent, checks it, attaches the
// others and adds the process. Disconnecting removes the process entry before detaching, since the
// array lies in the memory being detached. The process array and its count are guarded by
// processLock, the extent list by its own lock.
constexpr uint32_t kProcessStep = 32;

int32_t myPid() { return int32_t(CSCtrl->xihPid); }

// The process array with the list's lock held; null when the set has none yet.
int32_t* processArray(xstSetControlBlock* scb, ConnectionRecord& r) {
  if (isNull(scb->processArray)) return nullptr;
  xstBlockHeader* h = nullptr;
  // A block that cannot be resolved also yields null. The pointer holds good only while the lock
  // is held, because xstAddConnProcessToList may move the array to another block.
  if (blockHeaderAddress(scb->processArray, r, &h) != 0) return nullptr;
  return reinterpret_cast<int32_t*>(h + 1);
}

xstSetControlBlock* setIn(uint8_t* base) {
  xstExtentHeader* h = extentHeader(base);
  // The sum is taken in 64 bits so that an offset near UINT32_MAX cannot wrap and pass. An offset
  // of 0, as xstCreateExtent leaves it, means that no set has been set up here.
  if (h->setOffset < sizeof(xstExtentHeader) ||
      uint64_t(h->setOffset) + sizeof(xstSetControlBlock) > h->totalSize)
    return nullptr;
  return reinterpret_cast<xstSetControlBlock*>(base + h->setOffset);
}

xecReturnCode attachSet(uint8_t* base, int32_t firstShmid, HSHMEMS* handle,
                        xstSetControlBlock** out, ConnectionRecord& r) {
  xstSetControlBlock* scb = setIn(base);
  // The control block must name the very segment it was reached through; otherwise the extent is
  // detached again.
  if (scb == nullptr || scb->firstShmid != firstShmid) {
    xstDisconnectExtent(base, r);
    return xecS_E_MEM_SET_NOT_FOUND;
  }
  xecReturnCode rc = xstConnectToAllExtents(&scb->extents, firstShmid, r);
  if (rc == 0) rc = xstAddConnProcessToList(scb, r, myPid());
  if (rc != 0) {
    // Takes back a partial connect, including the first extent, so scb must not be used after this
    // call.
    xstDisconnectFromAllExtentsOnList(firstShmid, &scb->extents, r);
    return rc;
  }
  *handle = {1, extentHeader(base)->setOffset, firstShmid, scb->subpool};
  *out = scb;
  return 0;
}

}  // namespace

xecReturnCode xstCreateSet(const char* prefix, const char* subpool, const char* name,
                           uint32_t size, uint32_t options, HSHMEMS* handle, int32_t* firstShmid,
                           xstSetControlBlock** out, ConnectionRecord& r) {
  FunctionTrace trace(fn::xstCreateSet);
  std::string path = extentKeyPath(prefix, subpool, name, 0);
  // Keeps size + kSetOverhead from wrapping to a small extent.
  if (size > UINT32_MAX - kSetOverhead) return trace.exit(xecS_E_TOO_BIG);
  int32_t shmid = -1;
  uint8_t* base = nullptr;
  xecReturnCode rc = xstCreateExtent(path.c_str(), size + kSetOverhead, &shmid, &base, r);
  if (rc != 0) return trace.exit(rc);
  HSHMEMS set = {1, 0, shmid, {{0, 0, 0, 0xFFFFFFFFu}}};
  HSHMEMB own{};
  // Allocates straight from the extent, because the set-level allocator takes a control block and
  // this is the block that will hold it. The handle's set offset is still 0 at this point.
  rc = xstAllocBlockInExtent(shmid, sizeof(xstSetControlBlock), 0, r, set, &own, nullptr);
  if (rc != 0) {
    // Removes the segment and its key file together, so the name can be used again.
    xstDestroyExtentBySHMID(r, shmid);
    return trace.exit(rc == xecS_E_NO_MEM ? rc : xecSTOP);
  }
  // The block handle points at the block header; the control block starts right behind it.
  uint32_t offset = own.offset + sizeof(xstBlockHeader);
  set.offset = offset;
  // The handle gets the set's final offset before it is stored as the head of the block chain.
  own.set = set;
  auto* scb = reinterpret_cast<xstSetControlBlock*>(base + offset);
  std::memset(scb, 0, sizeof *scb);
  scb->firstShmid = shmid;
  scb->subpool = set.subpool;
  scb->subpoolBlock = NULL_HSHMEMB;
  scb->size = size;
  scb->options = options;
  scb->creatorEuid = geteuid();
  scb->chainHead = own;
  scb->userBlock = NULL_HSHMEMB;
  scb->userBlockMutex = NULL_HMTX;
  scb->processArray = NULL_HSHMEMB;
  xllSpinLockInit(&scb->processLock);
  xllSpinLockInit(&scb->chainLock);
  std::strncpy(scb->name, name, xstSET_NAME_LENGTH);
  xstInitExtentList(&scb->extents);
  xstExtentHeader* eh = extentHeader(base);
  eh->firstShmid = shmid;
  // Set after the control block's fields are filled in, since setIn refuses the extent as long as
  // this is 0.
  eh->setOffset = offset;
  xllSpinLockRequest(&scb->extents.lock, -1);
  // xstAddExtentToList leaves locking to its caller. This entry lands in slot 0, the place
  // xstDestroyAllExtentsOnList takes the first extent from.
  rc = xstAddExtentToList(&scb->extents, eh);
  xllSpinLockRelease(&scb->extents.lock);
  // Comes after setOffset is written, because the set handle for allocating the process array is
  // built from it.
  if (rc == 0) rc = xstAddConnProcessToList(scb, r, myPid());
  if (rc != 0) {
    xstDestroyExtentBySHMID(r, shmid);
    return trace.exit(rc);
  }
  *handle = set;
  *firstShmid = shmid;
  *out = scb;
  return trace.exit(0);
}

xecReturnCode xstConnSharedMemSet(int32_t firstShmid, HSHMEMS* handle, xstSetControlBlock** scb,
                                  ConnectionRecord& r) {
  FunctionTrace trace(fn::xstConnSharedMemSet);
  // An extent this process has already attached is used again instead of being mapped a second
  // time.
  uint8_t* base = findAttached(r, firstShmid);
  if (base == nullptr) {
    xecReturnCode rc = xstConnectExtent(firstShmid, &base, r);
    if (rc != 0) return trace.exit(rc);
  }
  return trace.exit(attachSet(base, firstShmid, handle, scb, r));
}

xecReturnCode xstConnSharedMemSetByName(const char* prefix, const char* subpool, const char* name,
                                        HSHMEMS* handle, int32_t* firstShmid,
                                        xstSetControlBlock** scb, ConnectionRecord& r) {
  FunctionTrace trace(fn::xstConnSharedMemSetByName);
  std::string path = extentKeyPath(prefix, subpool, name, 0);
  uint8_t* base = nullptr;
  int32_t shmid = -1;
  // Number 0 is the key file that xstCreateSet used for the first extent, so the name alone is
  // enough to find the set.
  xecReturnCode rc = xstConnectExtentViaFile(path.c_str(), &base, &shmid, r);
  if (rc == 0) rc = attachSet(base, shmid, handle, scb, r);
  if (rc == 0) *firstShmid = shmid;
  return trace.exit(rc);
}

xecReturnCode xstDisconnectFromSet(xstSetControlBlock* scb, ConnectionRecord& r) {
  FunctionTrace trace(fn::xstDisconnectFromSet);
  // A failure to remove the entry does not stop the detach; it is returned afterwards if the
  // detach itself succeeded. xecS_I_NO_OTHER_CONNS reaches the caller the same way.
  xecReturnCode last = xstDeleteConnProcessFromList(scb, r, myPid());
  xecReturnCode rc = xstDisconnectFromAllExtentsOnList(scb->firstShmid, &scb->extents, r);
  return trace.exit(rc != 0 ? rc : last);
}

xecReturnCode xstDestroySet(xstSetControlBlock* scb, ConnectionRecord& r) {
  FunctionTrace trace(fn::xstDestroySet);
  // Does not look at the process list: the set goes even if others are connected.
  // xstDestroySetIfUnused makes that check.
  return trace.exit(xstDestroyAllExtentsOnList(&scb->extents, r));
}

xecReturnCode xstDestroySetIfUnused(xstSetControlBlock* scb, ConnectionRecord& r) {
  FunctionTrace trace(fn::xstDestroySetIfUnused);
  uint32_t inUse = 0;
  xecReturnCode rc = xstIsConnProcessListInUse(scb, r, &inUse);
  if (rc != 0) return trace.exit(rc);
  if (inUse) return trace.exit(xecS_E_SEG_IN_USE);
  return trace.exit(xstDestroyAllExtentsOnList(&scb->extents, r));
}

xecReturnCode xstAddConnProcessToList(xstSetControlBlock* scb, ConnectionRecord& r, pid_t pid) {
  FunctionTrace trace(fn::xstAddConnProcessToList);
  // The set's first extent must already be attached in r, as the handle's offset is read from its
  // header.
  HSHMEMS set = {1, extentHeader(findAttached(r, scb->firstShmid))->setOffset, scb->firstShmid,
                 scb->subpool};
  xllSpinLockRequest(&scb->processLock, -1);
  xecReturnCode rc = 0;
  if (scb->processCount >= scb->processCapacity) {
    // The array moves to a larger block while the lock keeps every reader out.
    HSHMEMB grown{};
    // Capacity grows from 0 to 32 to 64. When the 33rd process arrives, 32 ids are copied into a
    // new block of 64 * 4 = 256 bytes.
    uint32_t capacity = scb->processCapacity + kProcessStep;
    rc = xstAllocBlockInSharedMemSet(set, scb, capacity * 4, kBlockZero, r, &grown, nullptr);
    if (rc == 0) {
      xstBlockHeader* h = nullptr;
      rc = blockHeaderAddress(grown, r, &h);
      int32_t* old = processArray(scb, r);
      // The control block switches to the new array only after the copy and the release of the old
      // block succeeded, so until then it still describes the old one.
      if (rc == 0 && old != nullptr) std::memcpy(h + 1, old, scb->processCount * 4);
      if (rc == 0 && !isNull(scb->processArray))
        rc = xstFreeBlockFromSharedMemSet(set, scb, r, scb->processArray);
      if (rc == 0) {
        scb->processArray = grown;
        scb->processCapacity = capacity;
      }
    }
    if (rc != 0 && rc != xecSTOP && rc != xecSTOP_ALL) {
      reportUnexpectedRc(fn::xstAddConnProcessToList, 15, rc);
      rc = xecSTOP;
    }
  }
  if (rc == 0) {
    int32_t* a = processArray(scb, r);
    a[scb->processCount++] = int32_t(pid);
    // xstDeleteConnProcessFromList searches with lower_bound and depends on this order. Equal ids
    // are not merged: a process added twice has two entries.
    std::sort(a, a + scb->processCount);
  }
  xllSpinLockRelease(&scb->processLock);
  return trace.exit(rc);
}

xecReturnCode xstDeleteConnProcessFromList(xstSetControlBlock* scb, ConnectionRecord& r,
                                           pid_t pid) {
  FunctionTrace trace(fn::xstDeleteConnProcessFromList);
  xllSpinLockRequest(&scb->processLock, -1);
  int32_t* a = processArray(scb, r);
  xecReturnCode rc = 0;
  if (a == nullptr) {
    rc = xecSTOP;
  } else {
    int32_t* end = a + scb->processCount;
    int32_t* it = std::lower_bound(a, end, int32_t(pid));
    // Deleting 20 from {10, 20, 30} moves 30 down, puts -1 in the last place and leaves a count of
    // 2. An id that is not listed changes nothing and returns 0.
    if (it != end && *it == int32_t(pid)) {
      std::memmove(it, it + 1, (end - it - 1) * 4);
      end[-1] = -1;
      if (--scb->processCount == 0) rc = xecS_I_NO_OTHER_CONNS;
    }
  }
  xllSpinLockRelease(&scb->processLock);
  return trace.exit(rc);
}

xecReturnCode xstIsConnProcessListInUse(xstSetControlBlock* scb, ConnectionRecord& r,
                                        uint32_t* inUse) {
  FunctionTrace trace(fn::xstIsConnProcessListInUse);
  *inUse = 0;
  xllSpinLockRequest(&scb->processLock, -1);
  int32_t* a = processArray(scb, r);
  uint32_t mine = 0;
  uint32_t kept = 0;
  for (uint32_t i = 0; a != nullptr && i < scb->processCount; ++i) {
    int32_t pid = a[i];
    // The calling process counts as live without being probed.
    bool live = pid == myPid() || xcsCheckProcess(pid) == 0;
    if (pid == myPid()) ++mine;
    else if (live) *inUse = 1;
    // Compacts in place: kept never passes i, so only entries already read are overwritten. If 20
    // is gone, {10, 20, 30} becomes {10, 30, -1}, still sorted.
    if (live) a[kept++] = pid;
  }
  for (uint32_t i = kept; a != nullptr && i < scb->processCount; ++i) a[i] = -1;
  scb->processCount = kept;
  xllSpinLockRelease(&scb->processLock);
  // The caller must be listed exactly once. With no entry or with two, the list cannot be relied
  // on to decide about destruction, so the result is xecSTOP.
  if (mine != 1) {
    reportUnexpectedRc(fn::xstIsConnProcessListInUse, 15, mine);
    return trace.exit(xecSTOP);
  }
  return trace.exit(0);
}

}  // namespace xk
