// Stopping a real sender of QM1 that waits for messages to QMB with its transmission queue
// empty (no disconnect interval, a long heartbeat): as a channel program and as a thread of the
// channel initiator. A stop ends the waiting agent at once, and each stop mode does to a thread
// agent what the mode table says.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "agent_services.h"
#include "channel_control.h"
#include "initiator.h"
#include "remote/control/control_fixture.h"
#include "return_codes.h"
#include "status_table.h"
#include "xkm.h"

namespace xk::test {
namespace {

using qmtest::xkqm;
using Clock = std::chrono::steady_clock;

// Far below the 300-second wait of an idle sender, far above an agent's end on a loaded machine.
constexpr auto kEndBound = std::chrono::seconds(20);

template <class Pred>
bool within(std::chrono::seconds bound, Pred pred) {
  for (const auto end = Clock::now() + bound; Clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// Alive and not a zombie.
bool processRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, comm, state;
  return stat >> pidText >> comm >> state && state != "Z";
}

int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

enum class Agent { process, thread };

class AgentStop : public PartnerTest {
 protected:
  void SetUp() override {
    PartnerTest::SetUp();
    std::string out;
    ASSERT_EQ(0, xkqm("channel QM1 alter TO.QMB DiscInterval=0 HeartbeatInterval=300", &out))
        << out;
    ASSERT_EQ(0, xkqm("define QMB local TARGET", &out)) << out;
  }

  // Starts the sender as the kind of agent asked for and waits until it runs; false when it
  // does not. A thread agent runs in the initiator, which is started first.
  bool startSender(Agent kind) {
    std::string out;
    if (kind == Agent::thread && initiator_ == 0) {
      if (xkqm("channel QM1 alter TO.QMB MCAType=2", &out) != 0) return false;
      if (rrxStartChannelInitiator(blank("SYSTEM.CHANNEL.INITQ", 48).data(), context()) != 0)
        return false;
      if (!within(kEndBound, [&] { return (initiator_ = initiatorPid()) > 1; })) return false;
      // The initiator's own threads, without agents.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      initiatorThreads_ = threadsOf(initiator_);
    }
    if (rrxStartChannel(blank("TO.QMB", 20).data(), 1, context()) != 0) return false;
    return within(kEndBound, [&] {
      RSTE e;
      if (!entryOf("TO.QMB", e) || e.owned == 0 || e.state != rriSTATE_RUNNING) return false;
      owner_ = pid_t(e.ownerPid);
      return true;
    });
  }

  // Whether the agent started last has ended: its process, or its thread of the initiator.
  bool agentEnded(Agent kind) {
    return kind == Agent::process ? !processRuns(owner_)
                                  : threadsOf(initiator_) <= initiatorThreads_;
  }

  // kill -9 of the initiator, with the thread agents it has, before its queue manager stops.
  void endInitiator() {
    if (initiator_ <= 1) return;
    kill(initiator_, SIGKILL);
    EXPECT_TRUE(within(kEndBound, [&] { return !processRuns(initiator_); }));
    initiator_ = 0;
  }

  pid_t initiatorPid() {
    RSTI* slot = nullptr;
    if (rriAccessInitEntry(blank("SYSTEM.CHANNEL.INITQ", 48).data(), 0, &slot, context()) != 0)
      return 0;
    return pid_t(slot->pid);
  }

  pid_t initiator_ = 0;
  int initiatorThreads_ = 0;
  pid_t owner_ = 0;
};

// The two ways of asking an agent to end: an operator's stop, which also inhibits the gets of
// the transmission queue, and the flag alone, as a take-over of the channel sets it.
struct StopRequest {
  const char* label;
  uint32_t statusOnly;
  uint32_t mode;
};

void PrintTo(Agent kind, std::ostream* out) { *out << (kind == Agent::process ? "process" : "thread"); }
void PrintTo(const StopRequest& request, std::ostream* out) { *out << request.label; }

class IdleSenderStop : public AgentStop,
                       public ::testing::WithParamInterface<std::tuple<Agent, StopRequest>> {};

TEST_P(IdleSenderStop, EndsTheWaitingAgentAtOnce) {
  const auto [kind, request] = GetParam();
  ASSERT_TRUE(startSender(kind));
  // Well into its get, which would wait for the whole heartbeat interval.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_FALSE(agentEnded(kind));
  EXPECT_EQ(0u, rrxStopChannel(blank("TO.QMB", 20).data(), request.statusOnly, request.mode,
                               nullptr, 0, context(), nullptr))
      << std::hex << context()->errorBlock.reason;
  EXPECT_TRUE(within(kEndBound, [&] { return agentEnded(kind); }));
  // The channel ended as asked, not by an error of its own.
  EXPECT_EQ(0, logged("VDX9999")) << "abnormal channel end";
}

INSTANTIATE_TEST_SUITE_P(
    ProcessAndThread, IdleSenderStop,
    ::testing::Combine(::testing::Values(Agent::process, Agent::thread),
                       ::testing::Values(StopRequest{"Stop", 0, 0},
                                         StopRequest{"StopFlagOnly", 1, 4})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Agent::process ? "Process" : "Thread") +
             std::get<1>(info.param).label;
    });

struct ThreadRow {
  uint32_t mode;
  bool stopped;       // the entry's state becomes stopped
  bool agentEnds;     // asked to end, or its job ended
  bool queueStopped;  // the transmission queue's gets inhibited and triggering off
  bool event;         // the stop raises the stopped event (2279)
};

const ThreadRow kThreadRows[] = {
    {0, true, true, true, true},     {1, true, true, true, true},
    {2, false, false, false, false}, {3, false, true, false, false},
    {4, false, true, true, false},   {5, false, true, false, false},
};

void PrintTo(const ThreadRow& row, std::ostream* out) { *out << "mode " << row.mode; }

// Each row on queue managers and an initiator of its own: the queue-manager connection of a
// thread that job control ended stays with its process and holds the transmission queue open,
// and QMB's receiver of a killed agent ends only when it notices.
class ThreadAgentStop : public AgentStop, public ::testing::WithParamInterface<ThreadRow> {};

TEST_P(ThreadAgentStop, EachModeDoesWhatItsRowSays) {
  const ThreadRow& row = GetParam();
  const std::string name = blank("TO.QMB", 20);
  takeQueueAttributes();
  ASSERT_TRUE(startSender(Agent::thread));
  EXPECT_EQ(initiator_, owner_) << "the agent is a thread of the initiator";
  takeEvents();
  EXPECT_EQ(0u, rrxStopChannel(name.data(), 0, row.mode, nullptr, 0, context(), nullptr))
      << std::hex << context()->errorBlock.reason;
  RSTE after;
  ASSERT_TRUE(entryOf("TO.QMB", after));
  EXPECT_EQ(row.stopped, after.state == rriSTATE_STOPPED) << int(after.state);
  auto [inhibited, trigger] = takeQueueAttributes();
  EXPECT_EQ(row.queueStopped ? XKQA_GET_INHIBITED : XKQA_GET_ALLOWED, inhibited);
  EXPECT_EQ(row.queueStopped ? XKTC_OFF : XKTC_ON, trigger);
  if (row.agentEnds) {
    EXPECT_TRUE(within(kEndBound, [&] { return agentEnded(Agent::thread); }));
  } else {
    // The agent goes on: a message put now reaches QMB.
    qmtest::Conn app;
    ASSERT_EQ(qmtest::kOk, app.put1("QMB", transmissionMessage("TARGET", "QMB", "goes on"),
                                    XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
    EXPECT_TRUE(within(kEndBound, [] { return depthOf("QMB", "TARGET") == 1; }));
    EXPECT_FALSE(agentEnded(Agent::thread));
  }
  const std::vector<int32_t> events = takeEvents();
  EXPECT_EQ(row.event ? 1 : 0, std::count(events.begin(), events.end(), 2279));
  endInitiator();
}

INSTANTIATE_TEST_SUITE_P(StopModes, ThreadAgentStop, ::testing::ValuesIn(kThreadRows),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

}  // namespace
}  // namespace xk::test
