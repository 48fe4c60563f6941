/*
 * Checks the tree of free chunks that lives inside the very memory it hands out, addressed by
 * offsets from the area's base. A test begins by freeing the whole area into an empty tree, which
 * gives one chunk, then takes and frees pieces of it. The results are compared with what
 * inspectChunkTree finds by walking the tree, or with the raw bytes of the area.
 */
#include "chunk_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "return_codes.h"

namespace {

using xk::allocateChunk;
using xk::freeChunk;
using xk::inspectChunkTree;

// An extent-like area whose first 40 bytes stand for the header.
class ChunkTree : public ::testing::Test {
 protected:
  // Chunks start behind the header, so offset 0 is not a chunk and a root of 0 can stand for an
  // empty tree.
  static constexpr uint32_t kStart = 40;
  void make(uint32_t bytes) {
    area_.assign(kStart + bytes, 0xEE);
    root_ = 0;
    ASSERT_EQ(0u, freeChunk(base(), &root_, bytes, kStart));
  }
  uint8_t* base() { return area_.data(); }
  uint32_t limit() const { return uint32_t(area_.size()); }
  uint32_t take(uint32_t size) {
    uint32_t off = 0;
    // The size may be raised by the call, and that is dropped here. Callers that free with the
    // size they asked for must pick sizes that split exactly.
    EXPECT_EQ(0u, allocateChunk(base(), &root_, &size, &off));
    return off;
  }
  std::vector<uint8_t> area_;
  uint32_t root_ = 0;
};

TEST_F(ChunkTree, RandomSoakKeepsTheInvariantsAndTheBytes) {
  constexpr uint32_t kBytes = 1 << 20;
  make(kBytes);
  std::mt19937 rng(17);
  std::map<uint32_t, uint32_t> taken;  // offset -> size
  uint64_t takenBytes = 0;
  for (int step = 0; step < 100000; ++step) {
    // Slightly more allocations than frees, so the area fills up and xecS_E_NO_MEM comes up too.
    bool alloc = taken.empty() || rng() % 100 < 55;
    if (alloc) {
      uint32_t size = 1 + rng() % (rng() % 8 == 0 ? 20000 : 300);
      uint32_t off = 0;
      uint32_t got = size;
      xecReturnCode rc = allocateChunk(base(), &root_, &got, &off);
      if (rc == xecS_E_NO_MEM) continue;
      ASSERT_EQ(0u, rc);
      ASSERT_GE(got, size);
      // The size is rounded up to 4, and a remainder of up to 12 bytes goes with it: 100 may
      // become 112. Requests below 12 may gain 12 more, so 5 gives at most 8 + 12 + 12 = 32.
      ASSERT_LE(got, ((size + 3) & ~3u) + 12 + (size < 12 ? 12 : 0));
      ASSERT_EQ(0u, off % 4);
      taken[off] = got;
      takenBytes += got;
    } else {
      auto it = taken.begin();
      std::advance(it, rng() % taken.size());
      ASSERT_EQ(0u, freeChunk(base(), &root_, it->second, it->first));
      takenBytes -= it->second;
      taken.erase(it);
    }
    auto shape = inspectChunkTree(base(), root_, limit());
    ASSERT_TRUE(shape.sound) << "step " << step;
    // Counted with the sizes granted, not those requested, no byte may be lost or counted twice.
    ASSERT_EQ(kBytes, shape.freeBytes + takenBytes) << "step " << step;
  }
  for (auto& [off, size] : taken) ASSERT_EQ(0u, freeChunk(base(), &root_, size, off));
  auto shape = inspectChunkTree(base(), root_, limit());
  EXPECT_EQ(1u, shape.chunks);  // all merged back into one
  EXPECT_EQ(kBytes, shape.freeBytes);
}

TEST_F(ChunkTree, ASecondFreeOrAnOverlapIsRefusedAndChangesNothing) {
  make(4096);
  uint32_t a = take(100);
  take(100);
  ASSERT_EQ(0u, freeChunk(base(), &root_, 100, a));
  std::vector<uint8_t> before = area_;
  uint32_t rootBefore = root_;
  EXPECT_EQ(xecS_E_BLOCK_ALREADY_FREE, freeChunk(base(), &root_, 100, a));
  // Starts inside the free chunk and runs past its end.
  EXPECT_EQ(xecS_E_BLOCK_ALREADY_FREE, freeChunk(base(), &root_, 100, a + 40));
  EXPECT_EQ(xecS_E_BLOCK_ALREADY_FREE, freeChunk(base(), &root_, 200, a + 300));  // the tail
  // The tree's nodes lie in the area, so equal bytes and an equal root mean an unchanged tree.
  EXPECT_EQ(before, area_);
  EXPECT_EQ(rootBefore, root_);
}

TEST_F(ChunkTree, AChunkOfExactlyTheRequestAndTwelveIsTakenWhole) {
  // Splitting off 100 would leave 12 bytes, which are handed out with the request instead.
  make(112);
  uint32_t size = 100;
  uint32_t off = 0;
  ASSERT_EQ(0u, allocateChunk(base(), &root_, &size, &off));
  EXPECT_EQ(112u, size);
  EXPECT_EQ(0u, root_);
  size = 4;
  EXPECT_EQ(xecS_E_NO_MEM, allocateChunk(base(), &root_, &size, &off));
}

TEST_F(ChunkTree, FreeingBetweenTwoFreeChunksLeavesOneChunk) {
  make(300);
  uint32_t a = take(100);
  uint32_t b = take(100);
  uint32_t c = take(100);
  ASSERT_EQ(0u, freeChunk(base(), &root_, 100, a));
  ASSERT_EQ(0u, freeChunk(base(), &root_, 100, c));
  // The middle block is still taken, so its free neighbours do not touch.
  EXPECT_EQ(2u, inspectChunkTree(base(), root_, limit()).chunks);
  ASSERT_EQ(0u, freeChunk(base(), &root_, 100, b));
  auto shape = inspectChunkTree(base(), root_, limit());
  EXPECT_EQ(1u, shape.chunks);
  EXPECT_EQ(300u, shape.largest);
  EXPECT_EQ(kStart, root_);
}

TEST_F(ChunkTree, TwoFittingChildrenOfEqualSizeSendTheAllocationLeft) {
  // The seven pieces use up all 1000 bytes, so the three freed below are the only free chunks, and
  // the taken separators keep them from merging.
  make(100 * 6 + 400);
  std::vector<uint32_t> parts;  // separator, hole, separator, big, separator, hole, rest
  for (uint32_t size : {100u, 100u, 100u, 400u, 100u, 100u, 100u}) parts.push_back(take(size));
  ASSERT_EQ(0u, freeChunk(base(), &root_, 400, parts[3]));
  ASSERT_EQ(0u, freeChunk(base(), &root_, 100, parts[1]));
  ASSERT_EQ(0u, freeChunk(base(), &root_, 100, parts[5]));
  // Freed first and largest, the 400-byte chunk is the root with the two holes as its children.
  // Both fit a request of 100.
  ASSERT_EQ(parts[3], root_);
  EXPECT_EQ(parts[1], take(100));
  EXPECT_EQ(parts[5], take(100));
}

}  // namespace
