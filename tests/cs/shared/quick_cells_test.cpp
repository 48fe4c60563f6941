#include "quick_cells.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "cs/shared/subpool_fixture.h"
#include "return_codes.h"
#include "shared_memory.h"

namespace {

class QuickCells : public xktest::SharedSubpool {
 protected:
  void SetUp() override {
    SharedSubpool::SetUp();
    ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, "CELLS", 0, 65536, 0, xstSET_MAY_GROW, &set_,
                                        nullptr, nullptr));
    ASSERT_EQ(0u, xcsAllocateQuickCellBlock(set_, 10, kPerExtent, &qcb_));
    block_ = at<xstQuickCellBlock>(qcb_);
  }
  void TearDown() override {
    EXPECT_EQ(0u, xcsFreeQuickCellBlock(set_, qcb_));
    EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xcsDisconnectSharedMem(set_));
    EXPECT_EQ(0u, xcsDestroySharedMemSet(set_, 0));
    SharedSubpool::TearDown();
  }
  template <class T>
  static T* at(const HSHMEMB& b) {
    void* p = nullptr;
    EXPECT_EQ(0u, xcsHSHMEMBtoPTRFn(&b, &p));
    return static_cast<T*>(p);
  }
  int extents() const {
    int n = 0;
    for (HSHMEMB e = block_->head; !xk::isNull(e); e = at<xstQuickCellExtent>(e)->next) ++n;
    return n;
  }
  std::vector<HQC> take(int n) {
    std::vector<HQC> cells(n);
    for (HQC& c : cells) EXPECT_EQ(0u, xcsAllocateQuickCell(qcb_, &c));
    return cells;
  }
  void giveBack(const std::vector<HQC>& cells) {
    for (const HQC& c : cells) EXPECT_EQ(0u, xcsFreeQuickCell(qcb_, c));
  }
  static constexpr uint32_t kPerExtent = 40;
  HSHMEMS set_{};
  HQCB qcb_{};
  xstQuickCellBlock* block_ = nullptr;
};

TEST_F(QuickCells, FortyCellsFillAnExtentAndTheFortyFirstMakesTheNext) {
  std::vector<HQC> first = take(kPerExtent);
  std::set<uint32_t> numbers;
  for (const HQC& c : first) {
    EXPECT_LT(c.cell, kPerExtent);
    EXPECT_TRUE(xk::sameBlock(c.extent, first[0].extent));
    numbers.insert(c.cell);
    void* p = nullptr;
    ASSERT_EQ(0u, xcsHQCtoPTRFn(c, &p));
    std::memset(p, 0xA5, 10);  // the whole cell is the caller's; neighbours stay intact
  }
  EXPECT_EQ(kPerExtent, numbers.size());
  EXPECT_EQ(1, extents());
  std::vector<HQC> second = take(1);
  EXPECT_EQ(0u, second[0].cell);
  EXPECT_FALSE(xk::sameBlock(second[0].extent, first[0].extent));
  EXPECT_EQ(2, extents());
  giveBack(first);
  giveBack(second);
}

// The rule for empty extents: any extent whose cells are all free again goes at once, the
// newest included, except the block's first extent, which lives as long as the block.
TEST_F(QuickCells, EmptyExtentsGoExceptTheFirst) {
  std::vector<HQC> first = take(kPerExtent);
  std::vector<HQC> second = take(kPerExtent);
  std::vector<HQC> third = take(kPerExtent);
  EXPECT_EQ(3, extents());
  giveBack(second);  // a middle extent
  EXPECT_EQ(2, extents());
  giveBack(third);  // the head of the chain
  EXPECT_EQ(1, extents());
  giveBack(first);  // the first extent stays
  EXPECT_EQ(1, extents());
  EXPECT_TRUE(xk::sameBlock(block_->head, first[0].extent));
  std::vector<HQC> again = take(1);
  EXPECT_TRUE(xk::sameBlock(again[0].extent, first[0].extent));
  giveBack(again);
}

TEST_F(QuickCells, AfterTheNewestExtentIsGoneTheOlderOnesAreUsedNewestFirst) {
  std::vector<HQC> first = take(kPerExtent);
  std::vector<HQC> second = take(kPerExtent);
  std::vector<HQC> third = take(kPerExtent);
  EXPECT_EQ(0u, xcsFreeQuickCell(qcb_, second[5]));
  EXPECT_EQ(0u, xcsFreeQuickCell(qcb_, first[7]));
  giveBack(third);
  std::vector<HQC> next = take(2);
  EXPECT_TRUE(xk::sameBlock(next[0].extent, second[0].extent));
  EXPECT_EQ(second[5].cell, next[0].cell);
  EXPECT_TRUE(xk::sameBlock(next[1].extent, first[0].extent));
  EXPECT_EQ(first[7].cell, next[1].cell);
}

TEST_F(QuickCells, BadHandlesAreRefused) {
  EXPECT_EQ(0u, xcsFreeQuickCell(NULL_HQCB, NULL_HQC));
  HQC c{};
  EXPECT_EQ(xecS_E_INVALID_HQCB, xcsAllocateQuickCell(NULL_HQCB, &c));
  std::vector<HQC> cells = take(1);
  HQC skewed = cells[0];
  skewed.dataOffset += 4;
  EXPECT_EQ(xecS_E_INVALID_HQC, xcsFreeQuickCell(qcb_, skewed));
  void* p = nullptr;
  EXPECT_EQ(0u, xcsHQCtoPTRFn(NULL_HQC, &p));
  EXPECT_EQ(nullptr, p);
  giveBack(cells);
}

TEST_F(QuickCells, HandlesAndAddressesAreShownAsShmidAndOffset) {
  EXPECT_STREQ("5_1160", xllDisplayHQCasString(3, 160, 1000, 5));
  int local = 0;
  EXPECT_STREQ("<BadPtr>", xllDisplayHSHMEMBasString(&local));
  std::vector<HQC> cells = take(1);
  void* p = nullptr;
  ASSERT_EQ(0u, xcsHQCtoPTRFn(cells[0], &p));
  HQC located{};
  ASSERT_EQ(0u, xcsPTRtoHSHMEMB(p, &located));
  EXPECT_EQ(cells[0].extent.shmid, located.extent.shmid);
  // The located offset is the cell's data offset within the extent block, plus the block's
  // header offset: where the data sits in the segment, less a block header.
  EXPECT_EQ(cells[0].extent.offset + cells[0].dataOffset, located.dataOffset);
  giveBack(cells);
}

// A fault while the cells are worked on returns to the operation's recovery point: the result
// is xecSTOP_ALL and the block's lock is free again.
TEST_F(QuickCells, AFaultInsideTheRecoveryFrameLeavesTheLockFree) {
  std::vector<HQC> cells = take(1);
  auto* e = at<xstQuickCellExtent>(block_->head);
  uint8_t* slots = reinterpret_cast<uint8_t*>(e + 1) + 4 * ((kPerExtent + 31) / 32);
  // Slot 1 is moved onto a page of the segment that this process may not touch.
  uintptr_t page = (reinterpret_cast<uintptr_t>(slots) + 2 * 4096) & ~uintptr_t(4095);
  uint32_t oldSlotSize = e->slotSize;
  e->slotSize = uint32_t(page - reinterpret_cast<uintptr_t>(slots));
  ASSERT_EQ(0, mprotect(reinterpret_cast<void*>(page), 4096, PROT_NONE));
  HQC c{};
  EXPECT_EQ(xecSTOP_ALL, xcsAllocateQuickCell(qcb_, &c));
  EXPECT_EQ(xllSPIN_FREE, block_->lock.lock);
  EXPECT_EQ(xllSPIN_NO_OWNER, block_->lock.owner);
  ASSERT_EQ(0, mprotect(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_WRITE));
  e->slotSize = oldSlotSize;
  uint32_t* bitmap = reinterpret_cast<uint32_t*>(e + 1);
  bitmap[0] |= 2;  // the cell the faulting operation had marked
  giveBack(cells);
}

}  // namespace
