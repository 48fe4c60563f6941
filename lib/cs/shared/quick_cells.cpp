// Quick cells: fixed-size records handed out from the extents of a quick-cell block.
#include "quick_cells.h"

#include <setjmp.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "pvdr.h"
#include "return_codes.h"
#include "shared_memory.h"
#include "shared_records.h"
#include "connection.h"
#include "cs_control.h"
#include "extent.h"
#include "guarded_work.h"
#include "signals.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace xk {
namespace {

// Hands out fixed-size cells from a chain of quick-cell extents, each a shared memory block with a
// header, a bitmap of free cells and the slots. The quick-cell block holds the cell size, the
// cells per extent, the head of the chain and the spin lock under which cells are taken and given
// back. Allocation searches the chain from the head and puts a new extent in front when all are
// full; freeing a cell releases its extent once that is empty, except for the last in the chain.
// Links are stored as handles and resolved on each use, since the address of shared memory can
// differ between processes.
constexpr uint32_t kSlotPrefix = sizeof(HSHMEMB);  // each slot names its extent
constexpr uint32_t kBottleneckExtents = 100;
constexpr uint32_t kBottleneckBytes = 10000;

// Rounds up to whole words: 32 cells need 1 word, 33 need 2.
uint32_t bitmapWords(uint32_t cells) { return (cells + 31) / 32; }
uint32_t* bitmap(xstQuickCellExtent* e) { return reinterpret_cast<uint32_t*>(e + 1); }
// The slots follow the bitmap, so their position depends on e->cells, which must be set before
// this is called and not change later.
uint8_t* slots(xstQuickCellExtent* e) {
  return reinterpret_cast<uint8_t*>(bitmap(e) + bitmapWords(e->cells));
}

template <class T>
T* resolve(const HSHMEMB& handle) {
  void* p = nullptr;
  // Folds a failed conversion and a null address into one result, so callers have a single test to
  // make.
  if (xcsHSHMEMBtoPTRFn(&handle, &p) != 0 || p == nullptr) return nullptr;
  return static_cast<T*>(p);
}

xstQuickCellBlock* resolveBlock(const HQCB& handle, xecReturnCode* rc) {
  *rc = 0;
  void* p = nullptr;
  if (isNull(handle)) {
    *rc = xecS_E_INVALID_HQCB;
    return nullptr;
  }
  *rc = xcsHSHMEMBtoPTRFn(&handle, &p);
  if (*rc != 0) return nullptr;
  auto* b = static_cast<xstQuickCellBlock*>(p);
  // xcsFreeQuickCellBlock overwrites the eye-catcher before it frees the block, which lets a
  // leftover handle be told from a live one here.
  if (std::memcmp(b->eye, xstQCB_EYE, 4) != 0) {
    *rc = xecS_E_INVALID_HQCB;
    return nullptr;
  }
  return b;
}

xecReturnCode allocateExtent(const HSHMEMS& set, uint32_t cellSize, uint32_t count,
                             HSHMEMB* handle) {
  FunctionTrace trace(fn::xstAllocateQuickCellExtent);
  // Computed in 64 bits, because count times slot size can exceed 32 bits; the limit below then
  // makes the cast to uint32_t exact.
  uint64_t bytes = sizeof(xstQuickCellExtent) + 4ull * bitmapWords(count) +
                   uint64_t(count) * (cellSize + kSlotPrefix);
  if (bytes > UINT32_MAX / 2) return trace.exit(xecS_E_TOO_BIG);
  xecReturnCode rc = xcsAllocateMemBlock(set, uint32_t(bytes), 0, handle, nullptr);
  if (rc != 0) return trace.exit(rc);
  auto* e = resolve<xstQuickCellExtent>(*handle);
  if (e == nullptr) return trace.exit(xecSTOP);
  std::memcpy(e->eye, xstQCE_EYE, 4);
  e->cells = count;
  e->slotSize = cellSize + kSlotPrefix;
  e->next = NULL_HSHMEMB;
  // A set bit means free. Bits beyond count in the last word are set as well and stay set:
  // takeCell stops at them by index, and allFree needs them to compare whole words.
  std::memset(bitmap(e), 0xFF, 4 * bitmapWords(count));
  return trace.exit(0);
}

// Takes the lowest free cell of one extent; xecS_E_NO_MEM when it is full.
xecReturnCode takeCell(const HSHMEMB& handle, xstQuickCellExtent* e, HQC* cell) {
  uint32_t* words = bitmap(e);
  for (uint32_t i = 0; i < bitmapWords(e->cells); ++i) {
    // Skips words without a free cell, and also keeps zero from __builtin_ctz, whose result is
    // undefined for it.
    if (words[i] == 0) continue;
    uint32_t j = uint32_t(__builtin_ctz(words[i]));
    uint32_t k = 32 * i + j;
    // With 40 cells all taken, the second word is 0xFFFFFF00, so j is 8 and k is 40, which is past
    // the last cell: the extent is full.
    if (k >= e->cells) return xecS_E_NO_MEM;
    words[i] &= ~(1u << j);
    uint8_t* slot = slots(e) + uint64_t(k) * e->slotSize;
    // The extent's handle goes in front of the cell's data. The returned data offset counts from
    // the start of the extent and points behind this prefix.
    std::memcpy(slot, &handle, sizeof handle);
    *cell = {k, uint32_t(slot + kSlotPrefix - reinterpret_cast<uint8_t*>(e)), handle};
    return 0;
  }
  return xecS_E_NO_MEM;
}

bool allFree(xstQuickCellExtent* e) {
  uint32_t* words = bitmap(e);
  for (uint32_t i = 0; i < bitmapWords(e->cells); ++i)
    if (words[i] != 0xFFFFFFFFu) return false;
  return true;
}

// Runs work under the block's spin lock (see guarded_work.h).
template <class Work>
xecReturnCode underBlockLock(xstQuickCellBlock* b, XkFunction function, Work work) {
  return underSpinLock(&b->lock, function, GuardProbes{1, 2, 6, 5}, work);
}

// These codes go to the caller as they are; xcsAllocateQuickCellBlock and xcsAllocateQuickCell
// report any other failure and return xecSTOP.
bool passOn(xecReturnCode rc) {
  return rc == xecS_E_MEM_NOT_ALLOC || rc == xecS_E_NO_MEM || rc == xecS_E_TOO_BIG ||
         rc == xecS_E_NOT_CONNECTED || rc == xecS_E_NEED_TO_BE_OWNER || rc == xecSTOP ||
         rc == xecSTOP_ALL;
}

}  // namespace
}  // namespace xk

using namespace xk;

extern "C" {

xecReturnCode xcsAllocateQuickCellBlock(HSHMEMS set, uint32_t cellSize, uint32_t count,
                                        HQCB* out) {
  ComponentInterfaceTrace trace(fn::xcsAllocateQuickCellBlock);
  if (cellSize == 0) return trace.exit(xecS_E_BLOCKSIZEZERO);
  if (count == 0) return trace.exit(xecS_E_INIT_ALLOCATION_ZERO);
  // Keeps the rounding below from wrapping: 0xFFFFFFFE would become 0. An ordinary size such as 10
  // becomes 12.
  if (cellSize > UINT32_MAX - 64) return trace.exit(xecS_E_TOO_BIG);
  cellSize = (cellSize + 3u) & ~3u;
  HSHMEMB header{};
  xecReturnCode rc = xcsAllocateMemBlock(set, sizeof(xstQuickCellBlock), 0, &header, nullptr);
  if (rc != 0) {
    if (passOn(rc)) return trace.exit(rc);
    reportUnexpectedRc(fn::xcsAllocateQuickCellBlock, 1, rc);
    return trace.exit(xecSTOP);
  }
  auto* b = resolve<xstQuickCellBlock>(header);
  HSHMEMB first{};
  rc = b == nullptr ? xecSTOP : allocateExtent(set, cellSize, count, &first);
  if (rc != 0) {
    // Without its first extent the block is of no use, so its memory is given back before the
    // error is returned.
    xcsFreeMemBlock(set, header);
    return trace.exit(rc);
  }
  std::memcpy(b->eye, xstQCB_EYE, 4);
  b->cellsPerExtent = count;
  b->cellSize = cellSize;
  // The fields are filled without taking the lock, because the handle is not given out until the
  // end.
  xllSpinLockInit(&b->lock);
  b->set = set;
  b->head = first;
  b->bottleneckReported = 0;
  *out = header;
  return trace.exit(0);
}

xecReturnCode xcsAllocateQuickCell(HQCB handle, HQC* cell) {
  ComponentInterfaceTrace trace(fn::xcsAllocateQuickCell);
  xecReturnCode rc = 0;
  xstQuickCellBlock* b = resolveBlock(handle, &rc);
  if (b == nullptr) return trace.exit(rc);
  return trace.exit(underBlockLock(b, fn::xcsAllocateQuickCell, [&]() -> xecReturnCode {
    uint32_t full = 0;
    // Here full counts the extents already found full, starting with the newest, which stands at
    // the head.
    for (HSHMEMB at = b->head; !isNull(at); ++full) {
      auto* e = resolve<xstQuickCellExtent>(at);
      if (e == nullptr) return xecSTOP;
      xecReturnCode taken = takeCell(at, e, cell);
      if (taken == 0) return 0;
      // Many small extents make this walk long. The warning comes once per block, from the 102nd
      // full extent on, if an extent holds under 10000 bytes of cells: 10 cells of 100 bytes
      // qualify.
      if (full > kBottleneckExtents && !b->bottleneckReported &&
          uint64_t(b->cellsPerExtent) * b->cellSize < kBottleneckBytes) {
        b->bottleneckReported = 1;
        reportUnexpectedRc(fn::xcsAllocateQuickCell, 7, xecL_W_PERFORMANCE_BOTTLENECK);
      }
      at = e->next;
    }
    HSHMEMB fresh{};
    // Still under the block's lock, so the chain that was just found full cannot change before the
    // new extent is linked in.
    xecReturnCode made = allocateExtent(b->set, b->cellSize, b->cellsPerExtent, &fresh);
    if (made != 0) {
      if (passOn(made)) return made;
      reportUnexpectedRc(fn::xcsAllocateQuickCell, 4, made);
      return xecSTOP;
    }
    auto* e = resolve<xstQuickCellExtent>(fresh);
    if (e == nullptr || takeCell(fresh, e, cell) != 0) {
      // The extent is not in the chain yet, so it can be freed without any unlinking.
      xcsFreeMemBlock(b->set, fresh);
      reportUnexpectedRc(fn::xcsAllocateQuickCell, 3, xecS_E_NO_MEM);
      return xecSTOP;
    }
    // Added in front, so the next allocation finds free cells at once and the block's original
    // extent stays at the end, where xcsFreeQuickCell recognises it by its null next.
    e->next = b->head;
    b->head = fresh;
    return 0;
  }));
}

xecReturnCode xcsFreeQuickCell(HQCB handle, HQC cell) {
  ComponentInterfaceTrace trace(fn::xcsFreeQuickCell);
  // A null block handle means there is nothing to free and counts as success.
  if (isNull(handle)) return trace.exit(0);
  xecReturnCode rc = 0;
  xstQuickCellBlock* b = resolveBlock(handle, &rc);
  if (b == nullptr) return trace.exit(xecS_E_INVALID_HQCB);
  return trace.exit(underBlockLock(b, fn::xcsFreeQuickCell, [&]() -> xecReturnCode {
    auto* e = resolve<xstQuickCellExtent>(cell.extent);
    if (e == nullptr || std::memcmp(e->eye, xstQCE_EYE, 4) != 0) return xecS_E_INVALID_HQC;
    // The data offset must hit the start of a cell exactly. With start 100 and slot size 40, 180
    // is cell 2, while 190 is refused. The index is worked out from this offset; cell.cell is not
    // consulted.
    uint64_t start = uint64_t(slots(e) - reinterpret_cast<uint8_t*>(e)) + kSlotPrefix;
    if (cell.dataOffset < start || (cell.dataOffset - start) % e->slotSize != 0 ||
        (cell.dataOffset - start) / e->slotSize >= e->cells)
      return xecS_E_INVALID_HQC;
    uint32_t k = uint32_t((cell.dataOffset - start) / e->slotSize);
    bitmap(e)[k / 32] |= 1u << (k % 32);
    // The block's first extent (the end of the chain) stays; any other empty one goes.
    if (!allFree(e) || isNull(e->next)) return 0;
    if (sameBlock(b->head, cell.extent)) {
      b->head = e->next;
    } else {
      HSHMEMB at = b->head;
      xstQuickCellExtent* before = nullptr;
      // The chain is linked one way, so the predecessor has to be searched for from the head. If
      // none is found, the extent is not in this block's chain, and the result is xecSTOP_ALL.
      while (!isNull(at) && (before = resolve<xstQuickCellExtent>(at)) != nullptr &&
             !sameBlock(before->next, cell.extent))
        at = before->next;
      if (isNull(at) || before == nullptr) {
        reportUnexpectedRc(fn::xcsFreeQuickCell, 4, xecSTOP);
        return xecSTOP_ALL;
      }
      before->next = e->next;
    }
    // Freed after it has been unlinked, so the chain never leads to released memory.
    return xcsFreeMemBlock(b->set, cell.extent);
  }));
}

xecReturnCode xcsFreeQuickCellBlock(HSHMEMS set, HQCB handle) {
  ComponentInterfaceTrace trace(fn::xcsFreeQuickCellBlock);
  if (isNull(set)) return trace.exit(xecS_E_INVALID_HSMS);
  xecReturnCode rc = 0;
  xstQuickCellBlock* b = resolveBlock(handle, &rc);
  if (b == nullptr) return trace.exit(rc);
  rc = underBlockLock(b, fn::xcsFreeQuickCellBlock, [&]() -> xecReturnCode {
    for (HSHMEMB at = b->head; !isNull(at);) {
      auto* e = resolve<xstQuickCellExtent>(at);
      if (e == nullptr) return xecSTOP;
      // Read before the free, since e must not be used once its block is released.
      HSHMEMB next = e->next;
      xecReturnCode freed = xcsFreeMemBlock(set, at);
      if (freed != 0) return freed;
      at = next;
    }
    b->head = NULL_HSHMEMB;
    return 0;
  });
  // The lock lies in the block itself, so the block is freed only here, after underBlockLock has
  // returned. If freeing an extent failed, the block is kept.
  if (rc != 0) return trace.exit(rc);
  std::memcpy(b->eye, xstQCB_FREED_EYE, 4);
  return trace.exit(xcsFreeMemBlock(set, handle));
}

xecReturnCode xcsHQCtoPTRFn(HQC cell, void** address) {
  *address = nullptr;
  // A null cell handle gives a null address and counts as success.
  if (isNull(cell.extent)) return 0;
  void* extent = nullptr;
  if (xcsHSHMEMBtoPTRFn(&cell.extent, &extent) != 0 || extent == nullptr) return xecS_E_INVALID_HSMB;
  *address = static_cast<uint8_t*>(extent) + cell.dataOffset;
  return 0;
}

xecReturnCode xcsPTRtoHSHMEMB(const void* address, HQC* record) {
  if (CSCtrl == nullptr) return xecI_S_NOT_INIT;
  // Read under the list's mutex: another thread may be growing a connection record.
  ConnectedSets sets;
  auto* p = static_cast<const uint8_t*>(address);
  // Goes from the last set to the first; the decrement inside the test also handles a count of 0.
  for (uint32_t i = sets.count(); i-- > 0;) {
    for (const AttachedExtent& e : sets.at(i)->record->extents) {
      uint32_t total = extentHeader(e.address)->totalSize;
      // The range is half open: the byte at e.address + total is already outside the extent.
      if (p < e.address || p >= e.address + total) continue;
      // The address is taken as the start of a block's data, so stepping back over the block
      // header gives the offset a block handle would carry. It is stored in dataOffset, with
      // extent.offset left at 0.
      record->dataOffset = uint32_t(p - e.address) - uint32_t(sizeof(xstBlockHeader));
      record->extent.offset = 0;
      record->extent.shmid = e.shmid;
      record->extent.set.offset = 0;
      record->extent.set.subpool.word[1] = 0;
      return 0;
    }
  }
  return xecS_E_NOT_CONNECTED;
}

const char* xllDisplayHQCasString(uint32_t, uint32_t dataOffset, uint32_t extentOffset,
                                  int32_t extentShmid) {
  // One buffer serves all calls, so the text lasts until the next one. Shmid 5 with offsets 100
  // and 20 gives "5_120"; two ten-digit numbers still fit.
  static char text[32];
  std::snprintf(text, sizeof text, "%lu_%lu", static_cast<unsigned long>(uint32_t(extentShmid)),
                static_cast<unsigned long>(dataOffset + extentOffset));
  return text;
}

const char* xllDisplayHSHMEMBasString(const void* address) {
  // Zeroed first, because xcsPTRtoHSHMEMB does not write every field; cell, which is passed on
  // below, is one it leaves alone.
  HQC r{};
  if (xcsPTRtoHSHMEMB(address, &r) != 0) return "<BadPtr>";
  return xllDisplayHQCasString(r.cell, r.dataOffset, r.extent.offset, r.extent.shmid);
}

}  // extern "C"
