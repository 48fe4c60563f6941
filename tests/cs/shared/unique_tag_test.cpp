/*
 * Checks that the 8-byte tags of a shared subpool do not repeat, and how slot numbers shape them.
 * Each tag is read as a second and a counter, and the counter advances through ranges of 4096
 * taken from the subpool. The fixture creates the subpool in slot 0; the slot 1 test destroys it
 * and creates it again, leaving the new one in q_ for TearDown.
 */
#include "unique_tag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cs/shared/subpool_fixture.h"
#include "return_codes.h"

namespace {

struct Tag {
  uint32_t second;
  uint32_t counter;
  bool operator<(const Tag& o) const {
    return second != o.second ? second < o.second : counter < o.counter;
  }
};

Tag next(HSUBPOOL sp) {
  uint8_t raw[8];
  EXPECT_EQ(0u, xcsGetUniqueTag(raw, sp));
  Tag t;
  std::memcpy(&t, raw, 8);
  return t;
}

using UniqueTags = xktest::SharedSubpool;  // slot 0: every tag takes a range

TEST_F(UniqueTags, InSlotZeroEveryTagTakesARange) {
  Tag a = next(sp_);
  Tag b = next(sp_);
  EXPECT_EQ(a.counter + 4096, b.counter);
  EXPECT_EQ(a.second, b.second);
}

// In slot 1 the low four bits of the counter hold 1 and successive tags are 16 apart, so 256 tags
// fill a range: the last is first + 4080, the next first + 4096.
TEST_F(UniqueTags, InSlotOneARangeGivesTwoHundredFiftySixTags) {
  ASSERT_TRUE(xktest::destroySubpool(q_));
  ASSERT_EQ(0u, xstSharedMemInitPhase1(xktest::kSubpool, 1, XK_DATA_ROOT, &q_));
  sp_ = xk::subpoolHandle(q_);
  Tag first = next(sp_);
  EXPECT_EQ(1u, first.counter & 0xF);
  for (int i = 1; i < 256; ++i) EXPECT_EQ(first.counter + 16u * i, next(sp_).counter);
  EXPECT_EQ(first.counter + 4096, next(sp_).counter);  // the 257th opens the next range
}

TEST_F(UniqueTags, TwoThreadsAndAWrapWithTheClockBehindNeverRepeatATag) {
  // The counter is about to run out, and the stored second lies ahead of the clock.
  q_->tag[0] = uint32_t(time(nullptr)) + 1000;
  // 0xFFFFE000 is 8192 below the 32-bit limit, room for two ranges of 4096. The 4000 tags below
  // take a range each, so the counter wraps early in the run.
  q_->tag[1] = 0xFFFFE000u;
  std::set<Tag> seen;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      // Tags are gathered per thread and merged under the mutex only at the end, so the lock does
      // not put the calls for tags in sequence.
      std::vector<Tag> mine;
      for (int i = 0; i < 2000; ++i) mine.push_back(next(sp_));
      std::lock_guard<std::mutex> g(m);
      for (const Tag& tag : mine) EXPECT_TRUE(seen.insert(tag).second);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(4000u, seen.size());
  EXPECT_GT(seen.rbegin()->second, uint32_t(time(nullptr)) + 1000);
}

TEST(UniqueTagsWithoutServices, AreRefused) {
  uint8_t raw[8];
  EXPECT_EQ(xecC_E_NOT_INIT, xcsGetUniqueTag(raw, xcsIC_MINI_SUBPOOL));
}

}  // namespace
