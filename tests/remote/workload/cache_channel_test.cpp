/*
 * Reports channel states by channel name and checks which cluster queue manager records in the
 * cache take them. Each test adds its own records through the fixture, calls
 * rriUpdateCacheChannel, and then reads the records directly or, in the last test, watches which
 * queue instance is chosen. The context's session decides how an unmatched name ends: not found
 * without a session, success with one that holds a cache handle.
 */
#include <gtest/gtest.h>

#include "return_codes.h"
#include "workload_fixture.h"

namespace {

using namespace xk::cache;
using xktest::blank;
using xktest::WorkloadCache;

constexpr uint32_t kAgentStopped = 5;  // kept in the cache as 6, "Stopped"

class CacheChannel : public WorkloadCache {};

TEST_F(CacheChannel, TheChannelsRecordsCarryTheMappedStateAndOthersKeepTheirs) {
  ClqmgrRecord* b1 = addQmgr("QMB", "QMB_ID", "TO.QMB");
  ClqmgrRecord* b2 = addQmgr("QMB2", "QMB2_ID", "TO.QMB");
  ClqmgrRecord* c = addQmgr("QMC", "QMC_ID", "TO.QMC");
  for (uint32_t state : {1u, 2u, 3u, 9u, kAgentStopped}) {
    ASSERT_EQ(0u, rriUpdateCacheChannel(&ctx_, blank("TO.QMB", 20).c_str(), state));
    EXPECT_EQ(rriCacheStatus(state), b1->channelState);
    EXPECT_EQ(rriCacheStatus(state), b2->channelState);
    EXPECT_EQ(0u, c->channelState);
  }
  // kAgentStopped came last in the loop, so its mapped value still stands; the literal 6 checks
  // the mapping without rriCacheStatus.
  EXPECT_EQ(6u, b1->channelState);
}

TEST_F(CacheChannel, AnUnknownChannelWithoutASessionIsNotFound) {
  EXPECT_EQ(rrcE_CHANNEL_NOT_FOUND, rriUpdateCacheChannel(&ctx_, blank("NOSUCH", 20).c_str(), 3));
}

TEST_F(CacheChannel, TheWalkStopsAtALocalRecord) {
  addQmgr("QMB", "QMB_ID", "TO.QMB");
  addQmgr("QML", "QML_ID", "TO.QMB", kInUse | kQmgrLocal);
  addQmgr("QMD", "QMD_ID", "TO.QMB");
  void* records[8];
  uint32_t n = 8;
  int32_t set = 0;
  ASSERT_EQ(0u, rfxQueryCLQMGR(&ctx_, h_, kLive, kInUse, 3, blank("TO.QMB", 20).c_str(), &n,
                               records, 0, &set));
  ASSERT_EQ(3u, n);
  ASSERT_EQ(0u, rriUpdateCacheChannel(&ctx_, blank("TO.QMB", 20).c_str(), 3));
  // Expectations follow the order the query returned: records up to and including the local one
  // take the state, later ones keep 0.
  bool past = false;
  for (void* r : {records[0], records[1], records[2]}) {
    auto* q = static_cast<ClqmgrRecord*>(r);
    EXPECT_EQ(past ? 0u : rriCacheStatus(3), q->channelState) << nameOf(q);
    past = past || (q->flags & kQmgrLocal);
  }
}

TEST_F(CacheChannel, ASessionKeepsTheRecordItWrote) {
  ClqmgrRecord* b = addQmgr("QMB", "QMB_ID", "TO.QMB");
  RSES session{};
  session.clusterCacheHandle = h_;
  ctx_.session = &session;
  EXPECT_EQ(0u, rriUpdateCacheChannel(&ctx_, blank("TO.QMB", 20).c_str(), 3));
  EXPECT_EQ(b, session.clusterCacheRecord);
  EXPECT_EQ(0u, rriUpdateCacheChannel(&ctx_, blank("NOSUCH", 20).c_str(), 3));  // nothing told
  // The session is a local of this test while ctx_ belongs to the fixture, so the pointer must not
  // outlive it.
  ctx_.session = nullptr;
}

TEST_F(CacheChannel, AStoppedChannelLosesTheChoice) {
  addQmgr("QMB", "QMB_ID", "TO.QMB");
  addQmgr("QMC", "QMC_ID", "TO.QMC");
  addQueue("CQ", "QMB_ID");
  addQueue("CQ", "QMC_ID");
  ASSERT_EQ(0u, rriUpdateCacheChannel(&ctx_, blank("TO.QMC", 20).c_str(), kAgentStopped));
  // Equal candidates would take turns, so four times QMB shows that the stopped state decides.
  for (int i = 0; i < 4; ++i) EXPECT_EQ("QMB", chooseQueue("CQ"));
}

}  // namespace
