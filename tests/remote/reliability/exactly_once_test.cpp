// Exactly once across a broken link: a multi-batch run of persistent messages, some longer than
// a segment, is cut after each segment index in turn and the sender restarted until it
// completes; every message arrives once and both ends agree on the last committed batch.
#include <cstring>

#include "remote/reliability/channel_pair_fixture.h"
#include "sync.h"

namespace xk::test {
namespace {

TEST_F(ChannelPairTest, CleanRunMovesEveryMessageOnceInOneRun) {
  Load load;
  putLoad(load);
  EXPECT_EQ(1, runUntilComplete(1));
  expectExactlyOnce(load);
  // The cut cases below cut after each of these but the last.
  EXPECT_EQ(kSegmentsOfARun, proxy_->passed()) << "segments crossing a clean run";
}

TEST_F(ChannelPairTest, PendingResetNumbersTheRunFromItsValueAtBothEnds) {
  Load load;
  load.resetTo = 100;
  putLoad(load);
  EXPECT_EQ(1, runUntilComplete(1));
  expectExactlyOnce(load);
}

// A batch that an earlier run left in doubt under the connection-name key (written before the
// partner's name was known) is resolved with the partner and kept, not deleted.
TEST_F(ChannelPairTest, BatchInDoubtUnderTheConnectionNameIsResolvedAndKept) {
  Load load;
  putLoad(load);
  sync::SyncRecord r;
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.key.transmissionQueue, blank("QMB.XMIT", 48).data(), 48);
  std::memcpy(r.key.channelName, blank("QMA.TO.QMB", 20).data(), 20);
  // The key holds the connection name as the session leaves it, without its port.
  std::memcpy(r.key.connectionName, blank("127.0.0.1", 264).data(), 264);
  // Nothing was numbered yet: only the identifiers tell the committed and the open batch apart.
  std::memset(r.committedLuw, 1, 8);
  std::memset(r.batchLuw, 2, 8);
  r.version = sync::kSyncVersion;
  r.indoubt = 'Y';
  r.length = sync::kRecordLength;
  r.channelType = 1;
  r.savedState = sync::kNoSavedState;
  ASSERT_EQ(0, qmtest::inChild([&] {
    AgentContext a("QMA");
    RSYN* h = nullptr;
    if (rrxOpenSync(rrxSYNC_OPEN_UPDATE, &h, a.get()) != 0) return 1;
    return int(rrxWriteSync(h, reinterpret_cast<uint8_t*>(&r), rrxSYNC_INDOUBT, a.get()) != 0);
  }));
  EXPECT_EQ(1, runUntilComplete(1));
  expectExactlyOnce(load);
  AgentContext a("QMA");
  RSYN* h = nullptr;
  ASSERT_EQ(0u, rrxOpenSync(rrxSYNC_OPEN_READ, &h, a.get()));
  sync::SyncRecord kept = r;
  kept.key.padNumber = 0;
  uint32_t length = sizeof kept;
  EXPECT_EQ(0u, rrxReadSync(h, rrxSYNC_READ_KEY, sync::kKeyLength,
                            reinterpret_cast<uint8_t*>(&kept.key), nullptr, 0, &length,
                            reinterpret_cast<uint8_t*>(&kept), a.get()))
      << "the record under the connection name was deleted";
  EXPECT_EQ('N', kept.indoubt);
  rrxCloseSync(h, a.get());
}

class CutAfterSegmentTest : public ChannelPairTest, public ::testing::WithParamInterface<int> {};

TEST_P(CutAfterSegmentTest, SenderRestartedUntilCompleteDeliversEachMessageOnce) {
  Load load;
  putLoad(load);
  route(FaultProxy::cutAfter(GetParam()));
  EXPECT_GT(runUntilComplete(), 0) << "the channel did not complete after the cut";
  EXPECT_TRUE(proxy_->faulted());
  expectExactlyOnce(load);
}

INSTANTIATE_TEST_SUITE_P(EverySegment, CutAfterSegmentTest, ::testing::Range(0, kSegmentsOfARun - 1));

}  // namespace
}  // namespace xk::test
