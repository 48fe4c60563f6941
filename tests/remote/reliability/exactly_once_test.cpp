// Exactly once across a broken link: a multi-batch run of persistent messages, some longer than
// a segment, is cut after each segment index in turn and the sender restarted until it
// completes; every message arrives once and both ends agree on the last committed batch.
#include "remote/reliability/channel_pair_fixture.h"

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
