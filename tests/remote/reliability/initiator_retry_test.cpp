// The channel initiator's retry across a broken link: a start command on QMA's initiation
// queue has the initiator start the sender; the fault proxy cuts the link after a chosen
// segment, the sender ends retrying, and only the initiator's scan starts it again, until the
// load is through. Every message arrives once and both ends agree on the last committed batch.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent_services.h"
#include "initiator.h"
#include "remote/reliability/channel_pair_fixture.h"
#include "status_entry_layout.h"
#include "status_table.h"
#include "xk_config.h"

namespace xk::test {
namespace {

using qmtest::xkqm;

class InitiatorRetryTest : public ChannelPairTest, public ::testing::WithParamInterface<int> {
 protected:
  // Starts QMA's initiator on its initiation queue and asks it to start the sender.
  void startSenderThroughInitiator() {
    // The initiator and the agents it starts read QMA's definitions.
    setenv("XKCHLLIB", XK_DATA_ROOT "/qmgrs/QMA", 1);
    AgentContext qma("QMA");
    ASSERT_EQ(0u, rrxStartChannelInitiator(blank("SYSTEM.CHANNEL.INITQ", 48).data(), qma.get()));
    unsetenv("XKCHLLIB");
    ASSERT_TRUE(waitFor([&] {
      RSTI* slot = nullptr;
      return rriAccessInitEntry(blank("SYSTEM.CHANNEL.INITQ", 48).data(), 0, &slot, qma.get()) ==
                 0 &&
             slot->pid > 1;
    })) << "the initiator did not claim its slot";
    EXPECT_EQ(0u, rriWriteChannelCommand(blank("QMA.TO.QMB", 20).data(),
                                         blank("SYSTEM.CHANNEL.INITQ", 48).data(), 28, qma.get()));
    rrxReleaseStatusTable(qma.get());
  }

  // The sender's entry on QMA, when it has one in use.
  bool senderEntry(RSTE& out) {
    AgentContext qma("QMA");
    bool found = false;
    if (rrxAccessStatusTable(0, qma.get()) == 0) {
      auto* h = reinterpret_cast<RSTH*>(qma.get()->statusTable);
      const std::string name = blank("QMA.TO.QMB", 20);
      for (uint32_t at = h->firstEntry; !found && at + rriSTATUS_ENTRY_LENGTH <= h->endOffset;
           at += rriSTATUS_ENTRY_LENGTH) {
        const auto* e = reinterpret_cast<const RSTE*>(qma.get()->statusTable + at);
        found = e->inUse != 0 && std::memcmp(e->channelName, name.data(), 20) == 0;
        if (found) std::memcpy(&out, e, sizeof out);
      }
      rrxReleaseStatusTable(qma.get());
    }
    return found;
  }

  // The channel starts that QMA's agents logged.
  static int startsLogged() {
    int starts = 0;
    for (const auto& f : std::filesystem::directory_iterator(XK_DATA_ROOT "/qmgrs/QMA/errors")) {
      std::ifstream in(f.path());
      for (std::string line; std::getline(in, line);)
        if (line.find("VDX9002") != std::string::npos) ++starts;
    }
    return starts;
  }

  template <class Pred>
  static bool waitFor(Pred pred, std::chrono::seconds bound = std::chrono::seconds(30)) {
    for (const auto end = std::chrono::steady_clock::now() + bound;
         std::chrono::steady_clock::now() < end;) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
  }
};

TEST_P(InitiatorRetryTest, RetryScanRestartsTheCutChannelAndEachMessageArrivesOnce) {
  Load load;
  load.senderFields = "ShortRetryCount=10 ShortRetryInterval=1";
  putLoad(load);
  route(FaultProxy::cutAfter(GetParam()));
  startSenderThroughInitiator();
  ASSERT_NO_FATAL_FAILURE();
  EXPECT_TRUE(waitFor([&] { return proxy_->faulted(); })) << "the sender did not start";
  RSTE e;
  // Through when the sender committed the last message and no agent runs; the initiator may
  // still start the channel again after that, with nothing to send.
  EXPECT_TRUE(waitFor(
      [&] {
        const SyncState sent = syncState("QMA");
        return depthOf("QMA", "QMB.XMIT") == 0 && senderEntry(e) && e.owned == 0 &&
               sent.committedSequence == load.lastSequence() && !sent.indoubt;
      },
      std::chrono::seconds(90)))
      << "the channel was not retried to its end";
  EXPECT_GE(startsLogged(), 2) << "one start for the command, at least one for the retry";
  expectExactlyOnce(load);
}

// A cut in the first batch, after its confirmation request, and in the last batch.
INSTANTIATE_TEST_SUITE_P(Cuts, InitiatorRetryTest, ::testing::Values(2, 7, 15));

}  // namespace
}  // namespace xk::test
