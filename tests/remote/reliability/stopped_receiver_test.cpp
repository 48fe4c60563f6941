// A cut link without RetryAll on the receiving side: the receiver, an agent on a thread of
// QMB's running listener, ends stopped and gives its status entry up. The sender's restart is
// refused because the channel is stopped, not because a gone thread still holds it; once an
// operator starts the receiver, the restarted sender delivers each message once.
#include <chrono>
#include <cstring>
#include <thread>

#include "channel_control.h"
#include "remote/reliability/channel_pair_fixture.h"
#include "status_table.h"

namespace xk::test {
namespace {

class StoppedReceiverTest : public ChannelPairTest {
 protected:
  StoppedReceiverTest() { retryAll_ = false; }
};

// The receiver's entry in QMB's status table, if it is in use.
bool receiverEntry(RWRK* c, RSTE& out) {
  RSTH* h = reinterpret_cast<RSTH*>(c->statusTable);
  const std::string name = blank("QMA.TO.QMB", 20);
  for (uint32_t at = h->firstEntry; at + rriSTATUS_ENTRY_LENGTH <= h->endOffset;
       at += rriSTATUS_ENTRY_LENGTH) {
    const auto* e = reinterpret_cast<const RSTE*>(c->statusTable + at);
    if (e->inUse != 0 && std::memcmp(e->channelName, name.data(), 20) == 0) {
      std::memcpy(&out, e, sizeof out);
      return true;
    }
  }
  return false;
}

TEST_F(StoppedReceiverTest, CutReceiverIsStoppedNotInUseAndAStartLetsTheSenderComplete) {
  Load load;
  putLoad(load);
  route(FaultProxy::cutAfter(5));
  runSender();
  AgentContext operatorContext("QMB");
  RWRK* c = operatorContext.get();
  ASSERT_EQ(0u, rrxAccessStatusTable(0, c));
  RSTE e{};
  bool stopped = false;
  for (int i = 0; i < 200 && !stopped; ++i) {
    stopped = receiverEntry(c, e) && e.state == rriSTATE_STOPPED && e.owned == 0;
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(stopped) << "the receiver's entry: state " << int(e.state) << ", owned " << e.owned;

  route([](int, bool, const std::string&) { return FaultProxy::Action::forward; });
  runSender();
  EXPECT_GT(depthOf("QMA", "QMB.XMIT"), 0) << "a stopped receiver refuses the restart";
  ASSERT_TRUE(receiverEntry(c, e));
  EXPECT_EQ(rriSTATE_STOPPED, e.state);
  EXPECT_EQ(0u, e.owned) << "the refusal took no ownership";

  rrxStartChannel(blank("QMA.TO.QMB", 20).data(), 0, c);
  EXPECT_FALSE(receiverEntry(c, e)) << "the start frees the stopped entry";
  rrxReleaseStatusTable(c);
  EXPECT_GT(runUntilComplete(), 0);
  expectExactlyOnce(load);
}

}  // namespace
}  // namespace xk::test
