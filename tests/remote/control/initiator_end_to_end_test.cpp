// The channel initiator end to end: a transmission queue of QM1 triggers into its initiation
// queue, runxkchi starts the sender, and the message reaches QMB through its listener; a stop
// of QM1 ends the initiator. Also the stand-in's first-trigger rules that this relies on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <functional>

#include "agent_services.h"
#include "channel_control.h"
#include "cs/shared_memory_fixture.h"
#include "initiator.h"
#include "remote/control/control_fixture.h"
#include "status_table.h"
#include "xk_config.h"
#include "xkm.h"

namespace xk::test {
namespace {

using qmtest::xkqm;

TEST_F(ControlTest, FirstTriggerFiresWhenTheLastReaderLeavesMessagesBehind) {
  std::string out;
  ASSERT_EQ(0, xkqm("define QM1 local WATCHED TRIGGER_CONTROL=1 TRIGGER_TYPE=1 "
                    "INITIATION_Q_NAME=SYSTEM.CHANNEL.INITQ",
                    &out))
      << out;
  qmtest::Conn app;
  int32_t reader = app.open("WATCHED", XKOO_INPUT_SHARED);
  ASSERT_EQ(qmtest::kOk, app.put1("WATCHED", "left behind"));
  EXPECT_TRUE(app.browseAll("SYSTEM.CHANNEL.INITQ").empty()) << "a reader is there";
  app.close(reader);
  EXPECT_EQ(1u, app.browseAll("SYSTEM.CHANNEL.INITQ").size());
}

TEST_F(ControlTest, FirstTriggerFiresWhenTriggeringIsSwitchedOnOverMessages) {
  std::string out;
  ASSERT_EQ(0, xkqm("define QM1 local WATCHED TRIGGER_CONTROL=0 TRIGGER_TYPE=1 "
                    "INITIATION_Q_NAME=SYSTEM.CHANNEL.INITQ",
                    &out))
      << out;
  qmtest::Conn app;
  ASSERT_EQ(qmtest::kOk, app.put1("WATCHED", "waiting"));
  EXPECT_TRUE(app.browseAll("SYSTEM.CHANNEL.INITQ").empty());
  int32_t hobj = app.open("WATCHED", XKOO_SET);
  ASSERT_EQ(qmtest::kOk, app.setInt(hobj, XKIA_TRIGGER_CONTROL, XKTC_ON));
  app.close(hobj);
  EXPECT_EQ(1u, app.browseAll("SYSTEM.CHANNEL.INITQ").size());
}

class InitiatorEndToEnd : public PartnerTest {
 protected:
  void SetUp() override {
    PartnerTest::SetUp();
    std::string out;
    ASSERT_EQ(0, xkqm("alter QM1 local QMB TRIGGER_CONTROL=1 TRIGGER_TYPE=1 "
                      "INITIATION_Q_NAME=SYSTEM.CHANNEL.INITQ TRIGGER_DATA=TO.QMB",
                      &out))
        << out;
    ASSERT_EQ(0, xkqm("define QMB local TARGET", &out)) << out;
  }
  // Puts messages for TARGET on QMB and starts the sender by command.
  void putAndStart(int messages) {
    qmtest::Conn app;
    for (int i = 0; i < messages; ++i)
      ASSERT_EQ(qmtest::kOk, app.put1("QMB", transmissionMessage("TARGET", "QMB", "numbered"),
                                      XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
    ASSERT_EQ(0u, rrxStartChannel(blank("TO.QMB", 20).data(), 1, context()));
  }
  // Whether the sender's agent has let its entry go.
  bool agentGone() {
    RSTE e;
    return !entryOf("TO.QMB", e) || e.owned == 0;
  }
  // Starts the initiator for a sender that runs on a thread, started by operator commands
  // rather than triggers: the initiator's process.
  void startInitiatorForThreads(pid_t& initiator) {
    std::string out;
    ASSERT_EQ(0, xkqm("alter QM1 local QMB TRIGGER_CONTROL=0", &out)) << out;
    ASSERT_EQ(0, xkqm("channel QM1 alter TO.QMB MCAType=2", &out)) << out;
    ASSERT_EQ(0u, rrxStartChannelInitiator(blank("SYSTEM.CHANNEL.INITQ", 48).data(), context()));
    ASSERT_TRUE(xktest::eventually([&] { return (initiator = initiatorPid()) > 1; }));
  }
  // The process of the initiator that claimed the slot of the initiation queue; 0 for none yet.
  pid_t initiatorPid() {
    RSTI* slot = nullptr;
    if (rriAccessInitEntry(blank("SYSTEM.CHANNEL.INITQ", 48).data(), 0, &slot, context()) != 0)
      return 0;
    return pid_t(slot->pid);
  }
};

TEST_F(InitiatorEndToEnd, TriggeredInitiatorStartsTheSenderAndQmgrStopEndsIt) {
  ASSERT_EQ(0u, rrxStartChannelInitiator(blank("SYSTEM.CHANNEL.INITQ", 48).data(), context()));
  pid_t initiator = 0;
  ASSERT_TRUE(xktest::eventually([&] { return (initiator = initiatorPid()) > 1; }));
  qmtest::Conn app;
  ASSERT_EQ(qmtest::kOk, app.put1("QMB", transmissionMessage("TARGET", "QMB", "through"),
                                  XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
  EXPECT_TRUE(xktest::eventually([] { return depthOf("QMB", "TARGET") == 1; }))
      << "the trigger started the sender";
  EXPECT_EQ(0, depthOf("QM1", "QMB"));
  rrxReleaseStatusTable(context());
  xkqm("stop QM1");
  EXPECT_TRUE(xktest::eventually([&] { return kill(initiator, 0) != 0; }))
      << "the initiator ends with its queue manager";
}

TEST_F(InitiatorEndToEnd, OperatorStartOfAThreadChannelRunsOnAThreadOfTheInitiator) {
  pid_t initiator = 0;
  ASSERT_NO_FATAL_FAILURE(startInitiatorForThreads(initiator));
  {
    qmtest::Conn app;
    ASSERT_EQ(qmtest::kOk, app.put1("QMB", transmissionMessage("TARGET", "QMB", "by thread"),
                                    XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
  }
  ASSERT_EQ(0u, rrxStartChannel(blank("TO.QMB", 20).data(), 1, context()));
  // The entry keeps the process of its last owner after a threaded agent has ended and given
  // the entry up.
  uint32_t owner = 0;
  EXPECT_TRUE(xktest::eventually([&] {
    RSTE e;
    if (entryOf("TO.QMB", e) && e.ownerPid != 0) owner = e.ownerPid;
    return depthOf("QMB", "TARGET") == 1;
  }));
  EXPECT_EQ(uint32_t(initiator), owner) << "the agent was a thread of the initiator";
}

// A thread agent's end leaves the initiator's own hold on its queue manager's subpool alone.
TEST_F(InitiatorEndToEnd, ThreadChannelRunsAgainInTheSameInitiatorAfterItsEnd) {
  pid_t initiator = 0;
  ASSERT_NO_FATAL_FAILURE(startInitiatorForThreads(initiator));
  for (int32_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // The last agent switched triggering on again, as agents do: a trigger from the put would
    // start the channel too, and its agent would hold the queue that the start checks.
    std::string out;
    ASSERT_EQ(0, xkqm("alter QM1 local QMB TRIGGER_CONTROL=0", &out)) << out;
    {
      qmtest::Conn app;
      ASSERT_EQ(qmtest::kOk, app.put1("QMB", transmissionMessage("TARGET", "QMB", "again"),
                                      XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
    }
    ASSERT_EQ(0u, rrxStartChannel(blank("TO.QMB", 20).data(), 1, context()));
    ASSERT_TRUE(xktest::eventually([&] { return depthOf("QMB", "TARGET") == run; }));
    // The agent ends after its disconnect interval; its queue-manager connection, which holds
    // the transmission queue, goes after it has given its entry up.
    ASSERT_TRUE(xktest::eventually([&] {
      RSTE e;
      if (entryOf("TO.QMB", e) && e.owned != 0) return false;
      qmtest::Conn app;
      qmtest::Rc rc;
      int32_t hobj = app.open("QMB", XKOO_INPUT_EXCLUSIVE, &rc);
      if (rc == qmtest::kOk) app.close(hobj);
      return rc == qmtest::kOk;
    }));
    EXPECT_EQ(0, kill(initiator, 0)) << "the initiator goes on";
  }
}

TEST_F(InitiatorEndToEnd, StoppedChannelRunsAgainAfterAStart) {
  const std::string name = blank("TO.QMB", 20);
  ASSERT_EQ(0u, rrxStopChannel(name.data(), 0, 0, nullptr, 0, context(), nullptr));
  {
    qmtest::Conn app;
    ASSERT_EQ(qmtest::kOk, app.put1("QMB", transmissionMessage("TARGET", "QMB", "after stop"),
                                    XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
  }
  EXPECT_EQ(1, depthOf("QM1", "QMB")) << "stopped: the message waits";
  ASSERT_EQ(0u, rrxStartChannel(name.data(), 1, context()));
  EXPECT_TRUE(xktest::eventually([] { return depthOf("QMB", "TARGET") == 1; }));
}

TEST_F(InitiatorEndToEnd, ResetMakesTheNextMessageCarryItsNumberOnce) {
  const std::string name = blank("TO.QMB", 20);
  ASSERT_EQ(0u, rrxStopChannel(name.data(), 0, 0, nullptr, 0, context(), nullptr));
  ASSERT_EQ(0u, rrxResetChannel(name.data(), 5, context()));
  // Two messages in one batch: the first carries 5, the last 6.
  putAndStart(2);
  ASSERT_TRUE(xktest::eventually([] { return depthOf("QMB", "TARGET") == 2; }));
  ASSERT_TRUE(xktest::eventually([&] { return agentGone(); }))
      << "the sender ends after its disconnect interval";
  EXPECT_EQ(6u, syncRecord().committedSequence);
  wire::ChannelDefinition d;
  ASSERT_TRUE(definition("TO.QMB", d));
  EXPECT_EQ(0, d.PendingResetSequence) << "the confirmed batch used the reset up";
  // The next start goes on from there.
  putAndStart(1);
  ASSERT_TRUE(xktest::eventually([] { return depthOf("QMB", "TARGET") == 3; }));
  ASSERT_TRUE(xktest::eventually([&] { return agentGone(); }));
  EXPECT_EQ(7u, syncRecord().committedSequence);
}

TEST_F(InitiatorEndToEnd, ReceiverResetNumbersTheFirstMessageItsAgentExpects) {
  const std::string name = blank("TO.QMB", 20);
  // The receiver's agent reads QMB's definition file.
  auto atReceiver = [&](const std::function<void()>& f) {
    const std::string library = getenv("XKCHLLIB");
    setenv("XKCHLLIB", XK_DATA_ROOT "/qmgrs/QMB", 1);
    f();
    setenv("XKCHLLIB", library.c_str(), 1);
  };
  putAndStart(2);
  ASSERT_TRUE(xktest::eventually([] { return depthOf("QMB", "TARGET") == 2; }));
  ASSERT_TRUE(xktest::eventually([&] { return agentGone(); }));
  // The sender loses its sync data and numbers from 1 again, where the receiver would expect 3;
  // the operator resets the receiver to match.
  std::vector<uint8_t> record(kChannelDefBufferLength + 64);
  wire::ChannelDefinition d;
  ASSERT_TRUE(definition("TO.QMB", d));
  std::memcpy(record.data(), &d, sizeof d);
  ASSERT_EQ(0u, rrxDeleteChannel(0, name.data(), record.data(), context()));
  ASSERT_TRUE(definition("TO.QMB", d)) << "the definition stays";
  atReceiver([&] { ASSERT_EQ(0u, rrxResetChannel(name.data(), 1, context())); });
  putAndStart(1);
  ASSERT_TRUE(xktest::eventually([] { return depthOf("QMB", "TARGET") == 3; }))
      << "the receiver expected the number of its stored reset";
  ASSERT_TRUE(xktest::eventually([&] { return agentGone(); }));
  EXPECT_EQ(1u, syncRecord().committedSequence);
  atReceiver([&] {
    ASSERT_TRUE(definition("TO.QMB", d));
    EXPECT_EQ(0, d.PendingResetSequence) << "the confirmed batch used the reset up";
  });
}

}  // namespace
}  // namespace xk::test
