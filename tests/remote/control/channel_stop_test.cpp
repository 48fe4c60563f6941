// Stopping a channel: every stop mode on a channel whose agent is a live process and on one
// without a status entry, with the transmission queue's attributes and the stopped event.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "agent_services.h"
#include "cs/shared_memory_fixture.h"
#include "remote/control/control_fixture.h"
#include "return_codes.h"
#include "status_table_layout.h"
#include "xkm.h"

namespace xk::test {
namespace {

// Runs rrxStopChannel through a table of the stop modes 0 to 5, once against a live agent and once
// with no status entry, and compares the entry, the transmission queue's attributes and the events
// with the mode's row. Each round takes the attributes and events before the stop and frees the
// entries after it, so no mode sees what the previous one left. The other tests cover the older
// event number, a repeated stop and the channels that are refused.
struct StopRow {
  uint32_t mode;
  bool stopped;        // the entry's state becomes stopped
  bool stopRequested;  // the agent is asked to end
  bool jobEnded;       // the agent's process is ended
  bool queueStopped;   // the transmission queue's gets inhibited and triggering off
  bool event;          // the stopped event
};

// Mode 1 ends the process instead of asking it, so its stopRequested is false and jobEnded true.
// Modes 3 and 5 have equal rows and differ only without an entry, where 3 leaves a stopped one and
// 5 warns.
const StopRow kRows[] = {
    {0, true, true, false, true, true},     {1, true, false, true, true, true},
    {2, false, false, false, false, false}, {3, false, false, true, false, false},
    {4, false, true, false, true, false},   {5, false, false, true, false, false},
};

using ChannelStop = ControlTest;

TEST_F(ChannelStop, EachModeOnARunningProcessAgent) {
  const std::string name = blank("TO.QMB", 20);
  for (const StopRow& row : kRows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode));
    takeQueueAttributes();
    takeEvents();
    AgentChild agent("TO.QMB");
    ASSERT_TRUE(agent.ready());
    RSTE before;
    ASSERT_TRUE(entryOf("TO.QMB", before));
    EXPECT_EQ(0u, rrxStopChannel(name.data(), 0, row.mode, nullptr, 0, context(), nullptr))
        << context()->errorBlock.arith1;
    RSTE after;
    ASSERT_TRUE(entryOf("TO.QMB", after));
    EXPECT_EQ(row.stopped ? uint8_t(rriSTATE_STOPPED) : before.state, after.state);
    EXPECT_EQ(row.stopRequested ? 1u : 0u, after.stopRequested);
    // The entry is read right after the stop, so ownership must already be cleared by then, even
    // if the process takes a moment longer to vanish.
    EXPECT_EQ(row.jobEnded ? 0u : 1u, after.owned);
    EXPECT_EQ(after.state, after.savedState) << "the state is saved with the status record";
    if (row.jobEnded)
      EXPECT_TRUE(xktest::eventually([&] { return !agent.alive(); }));
    else
      EXPECT_TRUE(agent.alive());
    auto [inhibited, trigger] = takeQueueAttributes();
    EXPECT_EQ(row.queueStopped ? XKQA_GET_INHIBITED : XKQA_GET_ALLOWED, inhibited);
    EXPECT_EQ(row.queueStopped ? XKTC_OFF : XKTC_ON, trigger);
    EXPECT_EQ(row.event ? std::vector<int32_t>{2279} : std::vector<int32_t>{}, takeEvents());
    // Modes 0, 2 and 4 leave the agent alive, and the next round needs the channel for a new one.
    agent.kill9();
    freeEntries();
  }
}

TEST_F(ChannelStop, WithoutAnEntryModesZeroToThreeLeaveAStoppedOne) {
  const std::string name = blank("TO.QMB", 20);
  for (const StopRow& row : kRows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode));
    takeQueueAttributes();
    takeEvents();
    const xecReturnCode rc =
        rrxStopChannel(name.data(), 0, row.mode, nullptr, 0, context(), nullptr);
    RSTE e;
    const bool created = entryOf("TO.QMB", e);
    // The row's stopped column does not apply here: modes 2 and 3 leave a running channel's state
    // alone, yet without an entry they create a stopped one.
    if (row.mode <= 3) {
      EXPECT_EQ(0u, rc);
      ASSERT_TRUE(created);
      EXPECT_EQ(rriSTATE_STOPPED, e.state);
      EXPECT_EQ(0u, e.owned);
    } else {
      EXPECT_EQ(rrcW_CHANNEL_NOT_ACTIVE, rc);
      EXPECT_EQ(rrcW_CHANNEL_NOT_ACTIVE, context()->errorBlock.reason);
      EXPECT_FALSE(created);
    }
    auto [inhibited, trigger] = takeQueueAttributes();
    EXPECT_EQ(row.queueStopped ? XKQA_GET_INHIBITED : XKQA_GET_ALLOWED, inhibited);
    EXPECT_EQ(row.event ? std::vector<int32_t>{2279} : std::vector<int32_t>{}, takeEvents());
    freeEntries();
  }
}

TEST_F(ChannelStop, StoppedEventIs2283WithTheOldEventSetting) {
  setenv("XKCHLEV50", "1", 1);
  const std::string name = blank("TO.QMB", 20);
  EXPECT_EQ(0u, rrxStopChannel(name.data(), 0, 0, nullptr, 0, context(), nullptr));
  // The stop runs in this process, so it sees the variable. EXPECT does not leave the test on
  // failure, so this line is reached and later tests keep the default event.
  unsetenv("XKCHLEV50");
  EXPECT_EQ(std::vector<int32_t>{2283}, takeEvents());
}

TEST_F(ChannelStop, StoppingAStoppedChannelWithoutAgentOnlyWarns) {
  const std::string name = blank("TO.QMB", 20);
  ASSERT_EQ(0u, rrxStopChannel(name.data(), 0, 0, nullptr, 0, context(), nullptr));
  takeEvents();
  // Taking the attributes also sets gets back to allowed. Without it the last check would still
  // find the queue inhibited by the first stop.
  takeQueueAttributes();
  EXPECT_EQ(rrcW_CHANNEL_NOT_ACTIVE,
            rrxStopChannel(name.data(), 0, 0, nullptr, 0, context(), nullptr));
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(XKQA_GET_ALLOWED, takeQueueAttributes().first) << "nothing ran: no queue step";
}

TEST_F(ChannelStop, UnknownChannelAndClientConnectionAreRefused) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 define TO.CLIENT ChannelType=6 "
                            "'ConnectionName=localhost(1)'",
                            &out))
      << out;
  // The unknown name fails at the look-up, while TO.CLIENT is found and refused for its type.
  EXPECT_EQ(rrcE_CHANNEL_NOT_FOUND,
            rrxStopChannel(blank("NO.SUCH", 20).data(), 0, 0, nullptr, 0, context(), nullptr));
  EXPECT_EQ(rrcE_BAD_CHANNEL_TYPE,
            rrxStopChannel(blank("TO.CLIENT", 20).data(), 0, 0, nullptr, 0, context(), nullptr));
}

}  // namespace
}  // namespace xk::test
