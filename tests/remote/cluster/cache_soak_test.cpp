// Soak: four readers query and register while an owner adds versions, deletes and collects,
// for two minutes; one of them at a time is killed with -9 at a random moment and started
// again. After every kill the store's invariants hold, and no reader ever finds a record that
// it holds registered changed under it.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "cache_records.h"
#include "channel_context.h"

namespace {

using namespace xk::cache;
using xktest::blank;

constexpr int kReaders = 4;
constexpr int kNames = 12;
constexpr auto kSoak = std::chrono::seconds(120);

struct Witness {
  std::atomic<int> spoiled;  // a registered record found changed
  std::atomic<long> queries;
  std::atomic<long> changes;
};

std::string queueName(unsigned i) { return "SOAK.Q" + std::to_string(i % kNames); }

int owner(Witness* w, unsigned seed) {
  RWRK ctx;
  void* h = xktest::attachInChild(&ctx);
  qmtest::Conn conn;
  ctx.connectionHandle = conn.h;
  xecReturnCode rc = 0;
  for (int i = 0; i < 200 && (rc = rfxOwnCache(&ctx, h)) != 0; ++i) usleep(50000);
  CHILD_CHECK(rc == 0);
  std::mt19937 random(seed);
  for (;;) {
    unsigned pick = random();
    ClqRecord q = xktest::clq(queueName(pick), "ID." + std::to_string(pick % 3), pick);
    ClusterRecord c = xktest::cluster("CL" + std::to_string(pick % 2));
    void* out = nullptr;
    switch (pick % 10) {
      case 0: rfxDeleteCLQ(&ctx, h, 0x3, &q, nullptr, &out); break;
      case 1: rfxCheckRegister(&ctx, h); break;
      default: rfxAddCLQ(&ctx, h, 0, &q, &c, &out); break;
    }
    conn.commit();
    w->changes++;
  }
}

int reader(Witness* w, unsigned seed) {
  RWRK ctx;
  void* h = xktest::attachInChild(&ctx);
  std::mt19937 random(seed);
  for (;;) {
    std::string name = queueName(random());
    void* found[8];
    uint32_t n = 8;
    int32_t set = 0;
    rfxQueryCLQ(&ctx, h, 0, 0, blank(name).c_str(), nullptr, &n, found, &set);
    w->queries++;
    uint32_t held = n < 8 ? n : 8;
    std::vector<ClqRecord> copies;
    for (uint32_t i = 0; i < held; ++i) copies.push_back(*static_cast<ClqRecord*>(found[i]));
    usleep(random() % 2000);
    for (uint32_t i = 0; i < held; ++i) {
      // A registered record keeps its bytes but for the words others may change in place.
      ClqRecord now = *static_cast<ClqRecord*>(found[i]);
      now.status = copies[i].status;
      now.clusters = copies[i].clusters;
      now.seq = copies[i].seq;
      if (std::memcmp(&now, &copies[i], sizeof(now)) != 0) w->spoiled++;
    }
    rfxDeregister(&ctx, h, -1, &set);
  }
}

class CacheSoak : public xktest::RepositoryCache {};

TEST_F(CacheSoak, ReadersAndAnOwnerKilledAtRandomKeepTheStoreWhole) {
  // The owner's queue goes to the owner process.
  int32_t cc = 0;
  int32_t reason = 0;
  XKCLOSE(conn_->h, &handle().queue, 0, &cc, &reason);
  handle().queue = -1;
  auto* w = xktest::sharedRecord<Witness>();
  std::mt19937 random(20261227);
  auto start = [&](int who) {
    unsigned seed = random();
    return who == kReaders ? xktest::spawn([w, seed] { return owner(w, seed); })
                           : xktest::spawn([w, seed] { return reader(w, seed); });
  };
  std::vector<pid_t> pids;
  for (int i = 0; i <= kReaders; ++i) pids.push_back(start(i));
  int kills = 0;
  auto end = std::chrono::steady_clock::now() + kSoak;
  while (std::chrono::steady_clock::now() < end) {
    usleep(200000 + random() % 800000);
    int victim = int(random() % (kReaders + 1));
    xktest::killAndReap(pids[victim]);
    ++kills;
    {
      CacheLock lock(&ctx_, handle());
      ASSERT_EQ(0u, lock.rc());
      ASSERT_EQ("", invariants()) << "after kill " << kills;
    }
    pids[victim] = start(victim);
  }
  for (pid_t p : pids) xktest::killAndReap(p);
  EXPECT_EQ(0, w->spoiled.load());
  EXPECT_GT(w->queries.load(), 1000);
  EXPECT_GT(w->changes.load(), 100);
  EXPECT_GT(kills, 50);
  ASSERT_EQ(0u, rfxCheckRegister(&ctx_, h_));
  EXPECT_EQ("", invariants());
}

}  // namespace
