// Blocks of shared-memory sets: allocation with growth, the block chain, free and checks.
#include "blocks.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "chunk_tree.h"
#include "cs_control.h"
#include "extent.h"
#include "mutex_sem.h"
#include "pvdr.h"
#include "return_codes.h"
#include "sleep.h"
#include "subpool_memory.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace xk {
namespace {

// Allocates and frees blocks in the extents of a shared-memory set and links them into the set's
// chain. An allocation tries the existing extents, lets a set that may grow gain another one, and
// chains the block it got; a free validates the block, unchains it, deletes its mutex and returns
// the chunk, in that order. Three spin locks split the shared state: one for the extent list, one
// per extent for its chunk tree, and one for the chain. The scan follows the same chain and stops
// at the first damaged block.
constexpr int kCreatorCycles = 6;
constexpr int kRequesterCycles = 61;
constexpr int kRequesterPolls = 10;
constexpr uint32_t kRequesterPollMicros = 100000;

// These two codes go back to the caller unchanged; the callers here turn other unexpected codes
// into xecSTOP.
bool passOn(xecReturnCode rc) { return rc == xecSTOP || rc == xecSTOP_ALL; }

// Uses h->size, so the size has to be set, or checked on a block of unknown state, before this is
// called.
xstBlockTail* tailOf(xstBlockHeader* h) {
  return reinterpret_cast<xstBlockTail*>(reinterpret_cast<uint8_t*>(h) + h->size - sizeof(xstBlockTail));
}

// The lowest of the three bits wins: options 48 (16 and 32) give type 1.
uint32_t mutexType(uint32_t options) {
  if (options & 16) return 1;
  if (options & 32) return 2;
  if (options & 64) return 3;
  return 0;
}

// The size is that of the whole chunk, header and tail included. Zeroing covers all of it and so
// has to come before the frame is written.
void initialiseBlock(uint8_t* base, uint32_t offset, uint32_t options, const HMTX& mutex,
                     uint32_t size) {
  auto* h = reinterpret_cast<xstBlockHeader*>(base + offset);
  if (options & kBlockZero) std::memset(h, 0, size);
  std::memcpy(h->eye, xstBLOCK_EYE, 4);
  h->previous = NULL_HSHMEMB;
  // tailOf below reads this field.
  h->size = size;
  h->mutex = mutex;
  xstBlockTail* t = tailOf(h);
  std::memcpy(t->eye, xstBLOCK_TAIL_EYE, 4);
  for (uint8_t i = 0; i < 16; ++i) t->check[i] = i;
}

// The path of the set's n-th key file: the first extent's stored path with another number.
std::string nthKeyPath(uint8_t* firstExtent, uint32_t n) {
  // The text is taken from shared memory, so its length is bounded by the end of the extent. Only
  // the part after the last dot changes: a stored path ending in set.000 gives set.002 for n = 2.
  const xstExtentHeader* h = extentHeader(firstExtent);
  std::string path(reinterpret_cast<const char*>(firstExtent) + h->pathOffset,
                   strnlen(reinterpret_cast<const char*>(firstExtent) + h->pathOffset,
                           h->totalSize - h->pathOffset));
  size_t dot = path.rfind('.');
  char number[16];
  std::snprintf(number, sizeof number, "%03lu", static_cast<unsigned long>(n));
  return path.substr(0, dot + 1) + number;
}

// Holds the extent list's lock over the whole search, so no extent is added meanwhile; each
// extent's own lock is taken inside it.
xecReturnCode tryExtents(const HSHMEMS& set, xstSetControlBlock* scb, uint32_t size,
                         uint32_t options, ConnectionRecord& r, HSHMEMB* block, HMTX* mutex) {
  xllSpinLockRequest(&scb->extents.lock, -1);
  xecReturnCode rc = xecS_E_NO_MEM;
  uint32_t n = scb->extents.count < xstMAX_EXTENTS ? scb->extents.count : xstMAX_EXTENTS;
  // Runs from the newest extent to the oldest. Only xecS_E_NO_MEM moves on to the next one;
  // success or any other error ends the search, and an empty list gives xecS_E_NO_MEM.
  for (uint32_t i = n; i-- > 0 && rc == xecS_E_NO_MEM;)
    rc = xstAllocBlockInExtent(scb->extents.shmid[i], size, options, r, set, block, mutex);
  xllSpinLockRelease(&scb->extents.lock);
  return rc;
}

}  // namespace

xecReturnCode addExtentLocked(xstSetControlBlock* scb, uint32_t size, ConnectionRecord& r) {
  xecReturnCode rc = 0;
  uint8_t* first = findAttached(r, scb->firstShmid);
  // The first extent has to be attached in this process because the new key file's path is derived
  // from the path stored there.
  if (scb->extents.count >= xstMAX_EXTENTS || first == nullptr) {
    reportUnexpectedRc(fn::xstAllocBlockInSharedMemSet, 2, xecS_E_TOO_BIG);
    rc = xecSTOP;
  } else {
    std::string path = nthKeyPath(first, scb->extents.count);
    int32_t shmid = -1;
    uint8_t* base = nullptr;
    rc = xstCreateExtent(path.c_str(), size, &shmid, &base, r);
    if (rc == 0) {
      // Has to be set before the extent can be used: blockHeaderAddress refuses a block whose
      // extent names another first shmid than its handle.
      extentHeader(base)->firstShmid = scb->firstShmid;
      rc = xstAddExtentToList(&scb->extents, extentHeader(base));
    }
  }
  return rc;
}

namespace {

xecReturnCode addExtent(xstSetControlBlock* scb, uint32_t size, ConnectionRecord& r) {
  xllSpinLockRequest(&scb->extents.lock, -1);
  xecReturnCode rc = addExtentLocked(scb, size, r);
  xllSpinLockRelease(&scb->extents.lock);
  return rc;
}

// A process of another user asks the creator's processes for an extent and waits a while.
xecReturnCode requestExtent(xstSetControlBlock* scb, uint32_t size) {
  xllSpinLockRequest(&scb->extents.lock, -1);
  // The largest pending request wins, so one new extent can serve several waiting processes.
  if (scb->extensionSize < size) scb->extensionSize = size;
  // Read under the lock and before the request is raised, so an extension made right afterwards is
  // seen as a change by the polling below.
  uint32_t made = scb->extensionsMade;
  scb->extensionRequested = 1;
  xllSpinLockRelease(&scb->extents.lock);
  for (int i = 0; i < kRequesterPolls; ++i) {
    xcsUSleep(kRequesterPollMicros);
    if (__atomic_load_n(&scb->extensionsMade, __ATOMIC_ACQUIRE) != made) break;
  }
  // Gives 0 even when nothing changed within the ten polls of 0.1 s, about one second; the caller
  // then tries the extents again and asks once more if they are still full.
  return 0;
}

// The chain is singly linked from the newest block to the oldest through header->previous.
void chain(xstSetControlBlock* scb, xstBlockHeader* header, const HSHMEMB& block) {
  xllSpinLockRequest(&scb->chainLock, -1);
  header->previous = scb->chainHead;
  scb->chainHead = block;
  xllSpinLockRelease(&scb->chainLock);
}

// Takes the block off its set's chain; a block that is not on it is left alone.
xecReturnCode unchain(xstSetControlBlock* scb, ConnectionRecord& r, const HSHMEMB& block,
                      const xstBlockHeader* header) {
  xllSpinLockRequest(&scb->chainLock, -1);
  xecReturnCode rc = 0;
  if (sameBlock(scb->chainHead, block)) {
    scb->chainHead = header->previous;
  } else {
    // Looks for the block whose previous link names the one to remove. With the chain C, B, A and
    // B to be removed, the walk stops at C and sets its link to A.
    HSHMEMB at = scb->chainHead;
    while (!isNull(at)) {
      xstBlockHeader* h = nullptr;
      // Neighbours can lie in extents this process has not attached yet, so each step resolves the
      // handle instead of assuming an address.
      if (blockHeaderAddress(at, r, &h) != 0) {
        reportUnexpectedRc(fn::xstFreeBlockFromSharedMemSet, 1, xecS_E_INVALID_HSMB);
        rc = xecSTOP;
        break;
      }
      if (sameBlock(h->previous, block)) {
        h->previous = header->previous;
        break;
      }
      at = h->previous;
    }
  }
  xllSpinLockRelease(&scb->chainLock);
  return rc;
}

}  // namespace

// The checks run in an order that keeps the reads in bounds: the tail's address comes from
// header->size, so the size is compared with the room left in the extent before the tail is
// touched.
const char* blockDamage(const xstBlockHeader* header, uint32_t roomInExtent) {
  if (std::memcmp(header->eye, xstBLOCK_EYE, 4) != 0) return "invalid header eyecatcher";
  if (header->size < xstBLOCK_OVERHEAD || header->size % 4 != 0 || header->size > roomInExtent)
    return "invalid header eyecatcher";
  const auto* t = reinterpret_cast<const xstBlockTail*>(reinterpret_cast<const uint8_t*>(header) +
                                                        header->size - sizeof(xstBlockTail));
  if (std::memcmp(t->eye, xstBLOCK_TAIL_EYE, 4) != 0) return "invalid tail eyecatcher";
  for (uint8_t i = 0; i < 16; ++i)
    if (t->check[i] != i) return "invalid tail check block";
  return nullptr;
}

xecReturnCode xstAllocBlockInExtent(int32_t shmid, uint32_t size, uint32_t options,
                                    ConnectionRecord& r, const HSHMEMS& set, HSHMEMB* block,
                                    HMTX* mutex) {
  FunctionTrace trace(fn::xstAllocBlockInExtent);
  uint8_t* base = findAttached(r, shmid);
  if (base == nullptr) {
    xecReturnCode rc = xstConnectExtent(shmid, &base, r);
    if (rc != 0) return trace.exit(rc);
  }
  // Leaves space for adding the overhead and for rounding up to a multiple of 4 without wrapping
  // around to a small chunk.
  if (size > UINT32_MAX - xstBLOCK_OVERHEAD - 3) return trace.exit(xecS_E_NO_MEM);
  xstExtentHeader* h = extentHeader(base);
  xllSpinLockRequest(&h->lock, -1);
  // Goes in as the size wanted and comes back as the size taken, which can be larger. That value
  // is stored in the header, so a later free returns the whole chunk.
  uint32_t chunk = size + xstBLOCK_OVERHEAD;
  uint32_t offset = 0;
  xecReturnCode rc = allocateChunk(base, &h->freeRoot, &chunk, &offset);
  if (rc == 0) initialiseBlock(base, offset, options, NULL_HMTX, chunk);
  xllSpinLockRelease(&h->lock);
  if (rc != 0) {
    if (rc != xecS_E_NO_MEM && !passOn(rc)) {
      reportUnexpectedRc(fn::xstAllocBlockInExtent, 15, rc);
      rc = xecSTOP;
    }
    return trace.exit(rc);
  }
  // The mutex is made outside the extent's lock: its quick cell may come from this extent.
  // Blocks get one only while the subpool is ready (none before its phase 2 and from its
  // termination on).
  HMTX made = NULL_HMTX;
  XIHQ* q = nullptr;
  // Without a mutex option q stays null, and the block keeps the null mutex it was initialised
  // with.
  if ((options & (kBlockMutexFree | kBlockMutexHeld)) != 0) xihHANDLEtoSUBPOOLFn(set.subpool, &q);
  if (q != nullptr && q->state == 2) {
    rc = xclCSCreateMutex(q, (options & kBlockMutexHeld) ? 1 : 0, mutexType(options), &made);
    if (rc != 0) {
      if (!passOn(rc)) {
        reportUnexpectedRc(fn::xstAllocBlockInExtent, 4, rc);
        rc = xecSTOP;
      }
      // The block is not on the chain yet, so returning its chunk undoes the allocation.
      xllSpinLockRequest(&h->lock, -1);
      freeChunk(base, &h->freeRoot, chunk, offset);
      xllSpinLockRelease(&h->lock);
      return trace.exit(rc);
    }
    reinterpret_cast<xstBlockHeader*>(base + offset)->mutex = made;
  }
  *block = {offset, shmid, set};
  if (mutex != nullptr) *mutex = made;
  return trace.exit(0);
}

xecReturnCode xstAllocBlockInSharedMemSet(const HSHMEMS& set, xstSetControlBlock* scb,
                                          uint32_t size, uint32_t options, ConnectionRecord& r,
                                          HSHMEMB* block, HMTX* mutex) {
  FunctionTrace trace(fn::xstAllocBlockInSharedMemSet);
  xecReturnCode rc = tryExtents(set, scb, size, options, r, block, mutex);
  if (rc == xecS_E_NO_MEM && (scb->options & xstSET_MAY_GROW) != 0) {
    // The new extent is at least as large as the set's own size, and larger when the request is:
    // with a set size of 65536 and a request of 100000, want is 100000 plus the overhead.
    uint32_t want = (scb->size > size ? scb->size : size) + xstBLOCK_OVERHEAD;
    bool creator = geteuid() == scb->creatorEuid;
    int cycles = creator ? kCreatorCycles : kRequesterCycles;
    // One round may not be enough, because the list's lock is released between growing and
    // searching and another process can take the new room first. A requester's round can last
    // about a second, so it gets 61 of them.
    for (int i = 0; i < cycles && rc == xecS_E_NO_MEM; ++i) {
      rc = creator ? addExtent(scb, want, r) : requestExtent(scb, want);
      if (rc == 0) rc = tryExtents(set, scb, size, options, r, block, mutex);
    }
  }
  if (rc != 0) return trace.exit(rc);
  xstBlockHeader* header = nullptr;
  rc = blockHeaderAddress(*block, r, &header);
  if (rc != 0) {
    reportUnexpectedRc(fn::xstAllocBlockInSharedMemSet, 1, rc);
    return trace.exit(xecSTOP);
  }
  // Done last, when the block has its frame and mutex, so whoever walks the chain finds a complete
  // block.
  chain(scb, header, *block);
  return trace.exit(0);
}

xecReturnCode xstFreeBlockFromSharedMemSet(const HSHMEMS&, xstSetControlBlock* scb,
                                           ConnectionRecord& r, const HSHMEMB& block) {
  FunctionTrace trace(fn::xstFreeBlockFromSharedMemSet);
  xstBlockHeader* header = nullptr;
  xecReturnCode rc = blockHeaderAddress(block, r, &header);
  if (rc != 0) return trace.exit(rc);
  uint8_t* base = findAttached(r, block.shmid);
  xstExtentHeader* eh = extentHeader(base);
  // The offset has already been checked against totalSize by blockHeaderAddress, so the
  // subtraction cannot wrap.
  if (blockDamage(header, eh->totalSize - block.offset) != nullptr)
    return trace.exit(xecS_E_INVALID_HSMB);
  // A block whose chunk is already free storage is not unchained a second time.
  xllSpinLockRequest(&eh->lock, -1);
  bool alreadyFree = overlapsFreeChunk(base, eh->freeRoot, header->size, block.offset);
  xllSpinLockRelease(&eh->lock);
  if (alreadyFree) return trace.exit(xecS_E_BLOCK_ALREADY_FREE);
  // Has to precede freeChunk, which writes a tree node into free storage and can overwrite this
  // header, including the link that the chain depends on.
  rc = unchain(scb, r, block, header);
  if (rc != 0) return trace.exit(rc);
  rc = xclDeleteMutexMem(header->mutex);
  if (rc != 0) return trace.exit(rc == xecS_E_BLOCK_NOT_FREE || passOn(rc) ? rc : xecSTOP);
  xllSpinLockRequest(&eh->lock, -1);
  rc = freeChunk(base, &eh->freeRoot, header->size, block.offset);
  xllSpinLockRelease(&eh->lock);
  return trace.exit(rc);
}

xecReturnCode xstScanMemBlocksInSet(xstSetControlBlock* scb, ConnectionRecord& r) {
  FunctionTrace trace(fn::xstScanMemBlocksInSet);
  xllSpinLockRequest(&scb->chainLock, -1);
  xecReturnCode rc = 0;
  // A header is checked before its previous link is followed, so the walk never continues from a
  // block found damaged.
  for (HSHMEMB at = scb->chainHead; !isNull(at) && rc == 0;) {
    xstBlockHeader* h = nullptr;
    if (blockHeaderAddress(at, r, &h) != 0) {
      reportUnexpectedRc(fn::xstScanMemBlocksInSet, 111, xecS_E_INVALID_HSMB);
      rc = xecSTOP;
      break;
    }
    const char* damage = blockDamage(h, extentHeader(findAttached(r, at.shmid))->totalSize - at.offset);
    if (damage != nullptr) {
      XMSA m = emptyInserts();
      m.comment1 = damage;
      xcsDumpList* dump = nullptr;
      xcsBuildDumpPtr(&dump, xcsDUMP_NEW, "Set", scb, sizeof *scb);
      xcsBuildDumpPtr(&dump, xcsDUMP_ADD, "Block", h, sizeof *h);
      xcsPVDR(fn::xstScanMemBlocksInSet, 110, xecSTOP_ALL, m, dump, 0);
      xcsBuildDumpPtr(&dump, xcsDUMP_FREE, nullptr, nullptr, 0);
      rc = xecSTOP_ALL;
      break;
    }
    at = h->previous;
  }
  xllSpinLockRelease(&scb->chainLock);
  return trace.exit(rc);
}

}  // namespace xk
