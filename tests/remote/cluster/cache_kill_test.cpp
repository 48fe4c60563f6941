// Processes killed at chosen points of the store, and the race between readers and the
// collector.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "cache_fixture.h"
#include "cache_records.h"
#include "return_codes.h"

namespace {

using namespace xk::cache;
using xktest::attachInChild;
using xktest::ClusterCache;
using xktest::exitedWith;
using xktest::parked;
using xktest::spawn;
using xktest::waitFor;

// What the killed child was doing when it stopped at its park point.
enum class Work { Register, Compress, Attach, Collect, Add };
struct KillCase {
  const char* point;
  Work work;
};

class KilledAt : public ClusterCache, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledAt, TheStoreStaysWholeAndTheDeadAreaGoesAtTheNextCollection) {
  std::vector<void*> objs(60);
  for (void*& o : objs) ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 16, &o));
  std::vector<uint32_t> offsets;
  for (void* o : objs) offsets.push_back(offsetOf(handle(), o));
  KillCase c = GetParam();
  pid_t child = spawn([c, offsets] {
    XIHQ* q = nullptr;
    CHILD_CHECK(ConnectToSubpoolSharedMem(xktest::kSubpool, XK_DATA_ROOT, 0, &q) == 0);
    RWRK ctx = xktest::contextFor(xk::subpoolHandle(q));
    setCacheSliceForTest(20);
    if (c.work == Work::Attach) setCacheParkForTest(c.point);
    void* h = nullptr;
    CHILD_CHECK(rfxConnectCache(&ctx, &h, 0) == 0);
    auto& hh = *static_cast<CacheHandle*>(h);
    std::vector<void*> objects;
    for (uint32_t o : offsets) objects.push_back(base(hh) + o);
    setCacheParkForTest(c.point);
    int32_t a = 0;
    int32_t b = 0;
    if (c.work == Work::Compress) {
      // The first set's words leave a hole that the third set needs.
      setCacheParkForTest(nullptr);
      rfxRegister(&ctx, h, 20, objects.data(), &a);
      rfxRegister(&ctx, h, 20, objects.data() + 20, &b);
      rfxDeregister(&ctx, h, -1, &a);
      setCacheParkForTest(c.point);
      rfxRegister(&ctx, h, 10, objects.data() + 40, &a);
    } else if (c.work == Work::Collect) {
      rfxCheckRegister(&ctx, h);
    } else if (c.work == Work::Add) {
      // An add of the repository process, built but not yet linked (nothing to harden while
      // the cache is restored).
      setHeaderFlags(hh, kRestoring);
      ClqRecord q = xktest::clq("Q1", "ID.A");
      void* out = nullptr;
      rfxAddCLQ(&ctx, h, 0, &q, nullptr, &out);
    } else {
      rfxRegister(&ctx, h, 5, objects.data(), &a);
    }
    return 3;
  });
  ASSERT_TRUE(parked(child)) << c.point;
  xktest::killAndReap(child);
  clearHeaderFlags(handle(), kRestoring);
  // A reader waits out a collection that its collector left behind, and repairs after it.
  ASSERT_EQ(0u, rfxWaitCollection(&ctx_, h_));
  leaveQuery(handle());
  ASSERT_EQ(0u, rfxCheckRegister(&ctx_, h_));
  EXPECT_EQ("", invariants()) << c.point;
  for (uint32_t o : offsets) EXPECT_EQ(1u, CheckFree(header_, o)) << c.point;
  EXPECT_EQ(offsetOf(handle(), handle().regs), header_->registrations) << c.point;
  EXPECT_EQ(0u, handle().regs->next) << c.point;
  EXPECT_EQ(0u, header_->flags & kCollecting);
  EXPECT_NE(0u, header_->flags & kReady);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledAt,
                         ::testing::Values(KillCase{"register-word", Work::Register},
                                           KillCase{"compress", Work::Compress},
                                           KillCase{"registration-link", Work::Attach},
                                           KillCase{"collecting", Work::Collect},
                                           KillCase{"object-built", Work::Add}),
                         [](const auto& info) {
                           std::string n = info.param.point;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

TEST_F(ClusterCache, AReusedPidKeepsNoDeadQueriesAlive) {
  auto* x = xktest::sharedRecord<std::atomic<int>>();
  pid_t child = spawn([x] {
    RWRK ctx;
    void* h = attachInChild(&ctx);
    rfxWaitCollection(&ctx, h);  // inside a query for good
    x->store(1);
    pause();
    return 0;
  });
  while (x->load() == 0) usleep(1000);
  // The child's area as a dead process's area looks once its pid is another process's: the
  // start time recorded no longer matches.
  RegistrationArea* area = nullptr;
  for (uint32_t o = header_->registrations; o != 0 && area == nullptr;) {
    auto* r = at<RegistrationArea>(handle(), o);
    if (r->pid == uint32_t(child)) area = r;
    o = r->next;
  }
  ASSERT_NE(nullptr, area);
  ASSERT_EQ(uint32_t(child), area->pid);
  int32_t* startWord = &area->body[area->size - 12];
  *startWord ^= 0x5A5A;
  ASSERT_EQ(0u, rfxCheckRegister(&ctx_, h_));  // does not wait for the other process's query
  EXPECT_EQ(offsetOf(handle(), handle().regs), header_->registrations);
  EXPECT_EQ(0u, handle().regs->next);
  xktest::killAndReap(child);
  EXPECT_EQ("", invariants());
}

TEST_F(ClusterCache, AnUnrepairableTilingMakesTheCacheUnready) {
  void* p = nullptr;
  ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 64, &p));
  pid_t child = spawn([] {
    RWRK ctx;
    void* h = attachInChild(&ctx);
    setCacheParkForTest("bump");
    void* q = nullptr;
    rfiAllocCacheArea(&ctx, h, 0, 64, &q);
    return 3;
  });
  ASSERT_TRUE(parked(child));
  *(static_cast<uint32_t*>(p) - 1) = 3;  // a length word that no tiling has
  xktest::killAndReap(child);
  void* q = nullptr;
  rfiAllocCacheArea(&ctx_, h_, 0, 8, &q);
  EXPECT_EQ(0u, header_->flags & kReady);
  void* other = nullptr;
  EXPECT_EQ(rrcE_REPOSITORY_ERROR, rfxConnectCache(&ctx_, &other, 0));
}

// Readers enter and leave queries and flip flag bits of their own while the collector starts
// and ends collections: no reader is ever inside one, and no bit is lost.
TEST_F(ClusterCache, AMillionCollectionsNeverOverlapAReaderNorLoseAFlagBit) {
  struct Witness {
    std::atomic<int> readers;
    std::atomic<int> collecting;  // the collector is past its wait
    std::atomic<int> overlaps;
    std::atomic<int> lostBits;
    std::atomic<int> entries;
    std::atomic<int> ready;
    std::atomic<int> stop;
  };
  auto* w = xktest::sharedRecord<Witness>();
  std::vector<pid_t> children;
  for (uint32_t i = 0; i < 2; ++i)
    children.push_back(spawn([w, i] {
      cpu_set_t cpus;
      CPU_ZERO(&cpus);
      CPU_SET(i + 1, &cpus);
      sched_setaffinity(0, sizeof(cpus), &cpus);
      RWRK ctx;
      void* h = attachInChild(&ctx);
      auto& hh = *static_cast<CacheHandle*>(h);
      setCacheSliceForTest(0);
      uint32_t bit = 0x100u << i;
      w->ready.fetch_add(1);
      while (w->stop.load() == 0) {
        enterQuery(&ctx, hh);
        w->readers.fetch_add(1);
        w->entries.fetch_add(1);
        if (w->collecting.load() != 0) w->overlaps.fetch_add(1);
        w->readers.fetch_sub(1);
        leaveQuery(hh);
        setHeaderFlags(hh, bit);
        if ((headerFlags(hh) & bit) == 0) w->lostBits.fetch_add(1);
        clearHeaderFlags(hh, bit);
      }
      rfxDisconnectCache(&ctx, h);
      return 0;
    }));
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(0, &cpus);
  sched_setaffinity(0, sizeof(cpus), &cpus);
  auto allQuiet = [&] {
    for (uint32_t o = header_->registrations; o != 0;) {
      auto* r = at<RegistrationArea>(handle(), o);
      if (std::atomic_ref<uint32_t>(r->queries).load() != 0) return false;
      o = r->next;
    }
    return true;
  };
  while (w->ready.load() != 2) usleep(1000);
  // A million collections, and on until the readers, which a loaded machine may hold back,
  // have entered often enough against them.
  for (int round = 0; round < 1000000 || w->entries.load() <= 10000; ++round) {
    uint32_t before = setHeaderFlags(handle(), kCollecting);
    if ((before & kCollecting) != 0 || (before & kReady) == 0) w->lostBits.fetch_add(1);
    while (!allQuiet()) {
    }
    w->collecting.store(1);
    if (w->readers.load() != 0) w->overlaps.fetch_add(1);
    w->collecting.store(0);
    clearHeaderFlags(handle(), kCollecting);
  }
  w->stop.store(1);
  for (pid_t c : children) EXPECT_TRUE(exitedWith(waitFor(c), 0));
  CPU_ZERO(&cpus);
  for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &cpus);
  sched_setaffinity(0, sizeof(cpus), &cpus);
  EXPECT_EQ(0, w->overlaps.load());
  EXPECT_EQ(0, w->lostBits.load());
  EXPECT_GT(w->entries.load(), 10000);  // the readers did run against the collections
  EXPECT_EQ(kReady, header_->flags);
}

}  // namespace
