/*
 * Exercises a shared cluster cache at two levels: the allocator that hands out and takes back
 * areas, and the registration sets that make CheckFree answer 0 for the areas they list. The
 * fixture supplies an attached handle h_, its context ctx_ and the mapped header_, so a test calls
 * the public functions and then reads the header, a free chain or the registration area directly.
 * Many tests close by asking invariants() for an empty string. The later tests fork children that
 * attach to the same cache, and some are killed on purpose to see what the next user of the cache
 * finds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <cstring>
#include <vector>

#include "cache_fixture.h"
#include "return_codes.h"

namespace {

using namespace xk::cache;
using xktest::attachInChild;
using xktest::ClusterCache;
using xktest::exitedWith;
using xktest::parked;
using xktest::spawn;
using xktest::waitFor;

// The length is the word just before the address a caller gets, so this holds only for a pointer
// to the start of an area.
uint32_t lengthOf(void* data) { return *(static_cast<uint32_t*>(data) - 1); }

struct AllocCase {
  uint32_t request;
  uint32_t areaLength;
};

TEST_F(ClusterCache, AreasAreRoundedToWordsAndHoldAtLeastTwoLinks) {
  // A request of 1 still gives 8, 9 goes up to the next multiple of four, 12, and 100 is a
  // multiple already and stays as it is.
  for (AllocCase c : {AllocCase{1, 8}, {4, 8}, {8, 8}, {9, 12}, {100, 100}}) {
    void* p = nullptr;
    ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, c.request, &p));
    EXPECT_EQ(c.areaLength, lengthOf(p)) << c.request;
  }
  EXPECT_EQ("", invariants());
}

TEST_F(ClusterCache, OverflowingAndTooLongRequestsAreRefused) {
  // Rounded up to a multiple of four in 32 bits, the first two wrap to 0 and would pass for tiny
  // requests. kCacheSize does not wrap, but leaves no room for the header.
  for (uint32_t n : {0xFFFFFFFFu, 0xFFFFFFFDu, kCacheSize}) {
    // Starts non-null, so the null found afterwards shows that a refusal clears the output.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(rrcE_NO_STORAGE, rfiAllocCacheArea(&ctx_, h_, 0, n, &p)) << n;
    EXPECT_EQ(nullptr, p);
  }
  EXPECT_EQ("", invariants());
}

TEST_F(ClusterCache, AFreeAreaIsCutOnlyWhenMoreThanAHundredBytesAreLeft) {
  struct Case {
    uint32_t freed;
    uint32_t asked;
    uint32_t given;
  };
  // 200 out of 300 leaves exactly 100, so nothing is cut and the caller gets all 300. 200 out of
  // 304 leaves 104, of which 4 become the remainder's length word and 100 its length.
  for (Case c : {Case{300, 200, 300}, Case{304, 200, 200}}) {
    void* a = nullptr;
    void* fence = nullptr;
    ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, c.freed, &a));
    // Stays allocated behind the freed area, so that one cannot join with whatever follows it.
    ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 8, &fence));
    ASSERT_EQ(0u, rfiFreeCacheArea(&ctx_, h_, 0, a));
    void* b = nullptr;
    ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, c.asked, &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(c.given, lengthOf(b));
    if (c.given != c.freed) {
      // The first case handed its whole area out again, so the remainder is the one free area and
      // heads the address chain.
      auto* rest = at<FreeArea>(handle(), header_->freeByAddress);
      ASSERT_NE(nullptr, rest);
      EXPECT_EQ(100u, rest->length);
    }
    EXPECT_EQ("", invariants());
  }
}

TEST_F(ClusterCache, FreeingBetweenTwoFreeAreasLeavesOneCoveringAllThree) {
  void* p[4];
  for (void*& a : p) ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 40, &a));
  ASSERT_EQ(0u, rfiFreeCacheArea(&ctx_, h_, 0, p[0]));
  ASSERT_EQ(0u, rfiFreeCacheArea(&ctx_, h_, 0, p[2]));
  // Freed last, the middle area has a free neighbour on both sides and must join with each.
  ASSERT_EQ(0u, rfiFreeCacheArea(&ctx_, h_, 0, p[1]));
  auto* f = at<FreeArea>(handle(), header_->freeByAddress);
  // The chains name an area by the offset of its length word, four bytes before the caller's
  // pointer.
  EXPECT_EQ(offsetOf(handle(), p[0]) - 4, header_->freeByAddress);
  // Joining turns two of the three length words into usable bytes: 3 * 40 + 2 * 4 = 128.
  EXPECT_EQ(40u * 3 + 8, f->length);
  EXPECT_EQ(0u, f->nextByAddress);
  EXPECT_EQ("", invariants());
}

TEST_F(ClusterCache, ANonOwnerFailsAtOnceWhenNothingFitsAndReportsOnce) {
  void* p = nullptr;
  // The 4 is the length word of the new area, so this request uses the cache up to its last byte.
  uint32_t room = kCacheSize - header_->highWater - 4;
  ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, room, &p));
  EXPECT_EQ(rrcE_NO_STORAGE, rfiAllocCacheArea(&ctx_, h_, 0, 8, &p));
  EXPECT_EQ(rrcE_NO_STORAGE, rfiAllocCacheArea(&ctx_, h_, 0, 8, &p));
  EXPECT_EQ("", invariants());
}

TEST_F(ClusterCache, AttachingWithoutForceNeedsTheReadyFlag) {
  header_->flags = 0;
  void* other = nullptr;
  EXPECT_EQ(rrcE_REPOSITORY_ERROR, rfxConnectCache(&ctx_, &other, 0));
  header_->flags = kReady;
  ASSERT_EQ(0u, rfxConnectCache(&ctx_, &other, 0));
  EXPECT_EQ(0u, rfxDisconnectCache(&ctx_, other));
  EXPECT_EQ("", invariants());
}

TEST_F(ClusterCache, GetHashKeyAddsWordsOfAnyAlignment) {
  // Twelve words read from offset 1 end at byte 1 + 48 = 49, the exact size of the array.
  char name[49];
  std::memset(name, 'A', 49);
  uint32_t words = 0;
  std::memcpy(&words, name, 4);
  uint32_t sum = 12 * words;  // wraps round
  EXPECT_EQ(sum % 31, GetHashKey(name, 12, 31));
  EXPECT_EQ(sum % 31, GetHashKey(name + 1, 12, 31));
}

TEST_F(ClusterCache, OneProcessWithDaruvirdbgMakesEveryProcessPrintItsAllocations) {
  pid_t debug = spawn([] {
    setenv("DARUVIRDBG", "", 1);
    RWRK ctx;
    void* h = attachInChild(&ctx);
    rfxDisconnectCache(&ctx, h);
    return 0;
  });
  ASSERT_TRUE(exitedWith(waitFor(debug), 0));
  // The flag is kept in the shared header, so it outlasts the child that set it. The second
  // child's environment is untouched, since setenv ran in another process.
  EXPECT_NE(0u, header_->flags & kDebugPrint);
  std::string path = XK_DATA_ROOT "/printed";
  pid_t other = spawn([path] {
    CHILD_CHECK(freopen(path.c_str(), "w", stdout) != nullptr);
    RWRK ctx;
    void* h = attachInChild(&ctx);
    void* p = nullptr;
    CHILD_CHECK(rfiAllocCacheArea(&ctx, h, 0, 20, &p) == 0);
    return 0;
  });
  ASSERT_TRUE(exitedWith(waitFor(other), 0));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(std::string::npos, text.find("rfiAllocCacheArea :       20 @ ")) << text;
}

// Registration.
TEST_F(ClusterCache, AnEmptySetIsReleasedLikeAnyOther) {
  int32_t set = 0;
  ASSERT_EQ(0u, rfxRegister(&ctx_, h_, 0, nullptr, &set));
  EXPECT_LE(set, -4);
  ASSERT_EQ(0u, rfxDeregister(&ctx_, h_, -1, &set));
  EXPECT_EQ(0, set);
  EXPECT_EQ(1u, handle().regs->freeHandles);
}

TEST_F(ClusterCache, ReleasingWithAnExceptionKeepsOneWordUnderTheSameNumber) {
  void* objs[3];
  for (void*& o : objs) ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 16, &o));
  int32_t set = 0;
  ASSERT_EQ(0u, rfxRegister(&ctx_, h_, 3, objs, &set));
  int32_t kept = set;
  // The third argument is the index of the entry to keep; -1 keeps none. Here objs[1] survives and
  // the other two are let go.
  ASSERT_EQ(0u, rfxDeregister(&ctx_, h_, 1, &set));
  EXPECT_EQ(kept, set);
  EXPECT_EQ(1u, handle().regs->noRegs);
  EXPECT_EQ(0u, CheckFree(header_, offsetOf(handle(), objs[1])));
  EXPECT_EQ(1u, CheckFree(header_, offsetOf(handle(), objs[0])));
  ASSERT_EQ(0u, rfxDeregister(&ctx_, h_, -1, &set));
  EXPECT_EQ(0, set);
  EXPECT_EQ(0u, handle().regs->noRegs);
  EXPECT_EQ(1u, CheckFree(header_, offsetOf(handle(), objs[1])));
}

TEST_F(ClusterCache, ListHeadsFreeDescriptorsAndOutsideExceptionsAreRefused) {
  void* obj = nullptr;
  ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 16, &obj));
  int32_t set = 0;
  ASSERT_EQ(0u, rfxRegister(&ctx_, h_, 1, &obj, &set));
  int32_t freed = 0;
  ASSERT_EQ(0u, rfxRegister(&ctx_, h_, 1, &obj, &freed));
  // A release sets the caller's variable to 0, so the old number is saved here to be tried again.
  int32_t stale = freed;
  ASSERT_EQ(0u, rfxDeregister(&ctx_, h_, -1, &freed));
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(handle().regs),
                              reinterpret_cast<uint8_t*>(handle().regs) + 28 + 4 * 64);
  // A refused number still gets return code 0, so the byte comparison with the earlier copy is
  // what shows that nothing changed.
  for (int32_t bad : {-1, -2, -3, 5, stale, -1000}) {
    int32_t s = bad;
    EXPECT_EQ(0u, rfxDeregister(&ctx_, h_, -1, &s)) << bad;
  }
  int32_t s = set;
  EXPECT_EQ(0u, rfxDeregister(&ctx_, h_, 1, &s));  // the set holds one entry
  EXPECT_EQ(0, std::memcmp(before.data(), handle().regs, before.size()));
}

TEST_F(ClusterCache, AFullAreaIsCompressedInPlaceOrGrowsAndMoves) {
  std::vector<void*> objs(40);
  for (void*& o : objs) ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 16, &o));
  int32_t a = 0;
  int32_t b = 0;
  ASSERT_EQ(0u, rfxRegister(&ctx_, h_, 20, objs.data(), &a));
  ASSERT_EQ(0u, rfxRegister(&ctx_, h_, 20, objs.data() + 20, &b));
  ASSERT_EQ(0u, rfxDeregister(&ctx_, h_, -1, &a));
  // Releasing a leaves 20 unused entries ahead of b's. Closing that gap makes room for c, giving
  // 20 + 10 = 30; the 40 of d then need a larger area, giving 70. A pointer to the area must
  // therefore be read again after a register.
  RegistrationArea* area = handle().regs;
  int32_t c = 0;
  ASSERT_EQ(0u, rfxRegister(&ctx_, h_, 10, objs.data(), &c));  // compressed in place
  EXPECT_EQ(area, handle().regs);
  EXPECT_EQ(30u, handle().regs->noRegs);
  int32_t d = 0;
  ASSERT_EQ(0u, rfxRegister(&ctx_, h_, 40, objs.data(), &d));  // grows
  EXPECT_NE(area, handle().regs);
  EXPECT_EQ(70u, handle().regs->noRegs);
  for (void* o : objs) EXPECT_EQ(0u, CheckFree(header_, offsetOf(handle(), o)));
  ASSERT_EQ(0u, rfxDeregister(&ctx_, h_, -1, &d));
  ASSERT_EQ(0u, rfxDeregister(&ctx_, h_, -1, &c));
  // objs[25] is still held by b, whose set has to survive both the compression and the move.
  // objs[5] was held by c and d only, both released by now.
  EXPECT_EQ(0u, CheckFree(header_, offsetOf(handle(), objs[25])));
  EXPECT_EQ(1u, CheckFree(header_, offsetOf(handle(), objs[5])));
  EXPECT_EQ("", invariants());
}

// Several processes.
TEST_F(ClusterCache, ADeadReadersAreaGoesAtTheNextCollection) {
  auto* x = xktest::sharedRecord<std::atomic<uint32_t>>();
  void* obj = nullptr;
  ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 16, &obj));
  uint32_t offset = offsetOf(handle(), obj);
  pid_t child = spawn([x, offset] {
    RWRK ctx;
    void* h = attachInChild(&ctx);
    // The object travels as an offset, because its address depends on where each process has the
    // cache attached.
    void* o = base(*static_cast<xk::cache::CacheHandle*>(h)) + offset;
    int32_t set = 0;
    CHILD_CHECK(rfxRegister(&ctx, h, 1, &o, &set) == 0);
    rfxWaitCollection(&ctx, h);  // stays inside a query
    x->store(1);
    pause();
    return 0;
  });
  while (x->load() == 0) usleep(1000);
  EXPECT_EQ(0u, CheckFree(header_, offset));
  xktest::killAndReap(child);
  ASSERT_EQ(0u, rfxCheckRegister(&ctx_, h_));
  EXPECT_EQ(1u, CheckFree(header_, offset));
  // With the dead reader's area gone, the test's own area is the head of the chain and its last
  // link.
  EXPECT_EQ(offsetOf(handle(), handle().regs), header_->registrations);
  EXPECT_EQ(0u, handle().regs->next);
  EXPECT_EQ("", invariants());
}

TEST_F(ClusterCache, AReaderThatStaysInAQueryMakesTheCollectionGiveUp) {
  auto* x = xktest::sharedRecord<std::atomic<uint32_t>>();
  pid_t child = spawn([x] {
    RWRK ctx;
    void* h = attachInChild(&ctx);
    rfxWaitCollection(&ctx, h);
    x->store(1);
    pause();
    return 0;
  });
  while (x->load() == 0) usleep(1000);
  EXPECT_EQ(rrcE_ACTIVE_CACHE_QUERY, rfxCheckRegister(&ctx_, h_));
  // Giving up has to take the collecting flag back as well.
  EXPECT_EQ(0u, header_->flags & kCollecting);
  xktest::killAndReap(child);
}

// A process killed at each store of a change leaves the store whole for the next taker.
TEST_F(ClusterCache, AHolderKilledInsideAChangeLeavesTheChainsRepairable) {
  for (const char* point : {"cut", "cut-rest", "merge", "bump", "enlarge-linked"}) {
    // Freeing a[0] and a[2] leaves a[1] between two free areas, so freeing it in the "merge" case
    // has to join all three.
    std::vector<void*> a(4);
    for (void*& p : a) ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 400, &p));
    ASSERT_EQ(0u, rfiFreeCacheArea(&ctx_, h_, 0, a[0]));
    ASSERT_EQ(0u, rfiFreeCacheArea(&ctx_, h_, 0, a[2]));
    uint32_t freeThird = offsetOf(handle(), a[1]);
    pid_t child = spawn([point, freeThird] {
      RWRK ctx;
      void* h = attachInChild(&ctx);
      auto& hh = *static_cast<xk::cache::CacheHandle*>(h);
      xk::cache::setCacheParkForTest(point);
      void* p = nullptr;
      if (std::strcmp(point, "merge") == 0) {
        rfiFreeCacheArea(&ctx, h, 0, base(hh) + freeThird);
      } else if (std::strcmp(point, "bump") == 0) {
        // Even joined, the three areas hold only 3 * 400 + 2 * 4 = 1208 bytes, so 5000 must come
        // from elsewhere.
        rfiAllocCacheArea(&ctx, h, 0, 5000, &p);
      } else if (std::strcmp(point, "enlarge-linked") == 0) {
        rfxWaitCollection(&ctx, h);
        rfxEnlargeRegistration(&ctx, h, 200);
      } else {
        // 100 taken from a 400-byte area leaves 300, enough for the area to be cut.
        rfiAllocCacheArea(&ctx, h, 0, 100, &p);
      }
      // Reached only when the child did not stop at the named point.
      return 3;
    });
    ASSERT_TRUE(parked(child)) << point;
    xktest::killAndReap(child);
    void* p = nullptr;
    ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 40, &p)) << point;  // takes the mutex over
    EXPECT_EQ("", invariants()) << point;
    ASSERT_EQ(0u, rfxCheckRegister(&ctx_, h_));
    EXPECT_EQ("", invariants()) << point;
    EXPECT_NE(0u, header_->flags & kReady);
  }
}

}  // namespace
