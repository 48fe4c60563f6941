// Starting a channel: the entry checks of a start, the reclaim of a killed agent's entry, the
// types that get no agent, and the agent itself, a thread or the channel program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "agent_services.h"
#include "channel_command.h"
#include "channel_control.h"
#include "cs/shared_memory_fixture.h"
#include "remote/control/control_fixture.h"
#include "remote/control/tracing_fixture.h"
#include "return_codes.h"
#include "status_table_layout.h"
#include "xk_config.h"
#include "xkm.h"

namespace xk::test {
namespace {

// Drives rrxStartChannel, and rriStartChannel for the launch of the agent itself, against QM1 and
// judges each start by more than its return code: the status entry, the error logs and reports,
// the initiation queue or the process id that comes back. Where a test needs a channel that
// already has an agent, an AgentChild holds the entry of TO.QMB, and the start must leave it,
// refuse it or reclaim it according to whether that process lives and what the entry says. The
// channel definition is altered before the start, because the start reads it to pick the outcome.
class ChannelStart : public ControlTest {
 protected:
  // Ends a channel program that a start left, whatever it does by now.
  void endProgram(pid_t pid) {
    // A start that fails leaves the id at 0, and kill with 0 or -1 would signal a whole group of
    // processes instead of one; 1 is the system's first process.
    if (pid <= 1) return;
    kill(pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait is short, and it reaps the child so that no zombie
    // stays.
    waitpid(pid, &status, 0);
  }
  std::vector<std::string> initiationQueue() {
    qmtest::Conn app;
    return app.browseAll("SYSTEM.CHANNEL.INITQ");
  }
};

// Whether any error log under the data root holds the text.
bool errorLogsHold(const std::string& text) {
  namespace fs = std::filesystem;
  // Without the skip option an unreadable directory under the root would throw and end the test.
  for (const auto& f : fs::recursive_directory_iterator(
           XK_DATA_ROOT, fs::directory_options::skip_permission_denied)) {
    if (!f.is_regular_file() || f.path().extension() != ".LOG") continue;
    std::ifstream in(f.path());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.find(text) != std::string::npos) return true;
  }
  return false;
}

// Takes a block of NUL-terminated strings closed by one more NUL. For "ab\0c\0\0", six bytes, the
// starts are 0 and 3, and the loop stops with at = 5 on the closing NUL.
std::vector<std::string> split(const std::string& block) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < block.size() && block[at] != '\0') {
    size_t end = block.find('\0', at);
    parts.push_back(block.substr(at, end - at));
    at = end + 1;
  }
  // The size check fails both when the closing NUL is absent and when bytes follow it; in the
  // six-byte example 5 + 1 matches.
  EXPECT_EQ(block.size(), at + 1) << "ended by two NULs";
  return parts;
}

TEST(ChannelProgramArguments, NamesArePaddedAndTheStartListAddsF) {
  EXPECT_EQ(
      (std::vector<std::string>{"/opt/bin/runxkchl", "-c", blank("A", 20), "-m", blank("QM1", 48)}),
      split(control::channelProgramArguments("/opt/bin/runxkchl", "A", false, "QM1")));
  // A null queue manager name drops the -m pair altogether rather than passing a blank name.
  EXPECT_EQ((std::vector<std::string>{"runxkchl", "-c", blank("A", 20), "-f"}),
            split(control::channelProgramArguments("runxkchl", "A", true, nullptr)));
}

TEST_F(ChannelStart, StoppedChannelWhoseAgentStillRunsIsOnlySetRunning) {
  AgentChild agent("TO.QMB");
  ASSERT_TRUE(agent.ready());
  const std::string name = blank("TO.QMB", 20);
  // Mode 0 marks the entry stopped and asks the agent to end, but the process stays alive and
  // keeps the entry, so the start below has both marks to undo.
  ASSERT_EQ(0u, rrxStopChannel(name.data(), 0, 0, nullptr, 0, context(), nullptr));
  ASSERT_EQ(0u, rrxStartChannel(name.data(), 0, context()));
  RSTE e;
  ASSERT_TRUE(entryOf("TO.QMB", e));
  EXPECT_EQ(rriSTATE_RUNNING, e.state);
  EXPECT_EQ(0u, e.stopRequested);
  EXPECT_EQ(uint32_t(agent.pid()), e.ownerPid) << "no new agent";
  EXPECT_TRUE(agent.alive());
}

TEST_F(ChannelStart, RunningChannelIsRefusedAsInUse) {
  AgentChild agent("TO.QMB");
  ASSERT_TRUE(agent.ready());
  EXPECT_EQ(rrcE_CHANNEL_IN_USE, rrxStartChannel(blank("TO.QMB", 20).data(), 0, context()));
}

TEST_F(ChannelStart, ChannelOfAStartListIsLookedForInTheClusterCacheOnly) {
  context()->agentFlags |= rriAGENT_START_LIST;
  EXPECT_EQ(rrcE_CHANNEL_NOT_FOUND, rrxStartChannel(blank("TO.QMB", 20).data(), 0, context()))
      << "QM1 has no cache; the file's definition is not read";
  // The start does not clear a flag its caller had set, so the test does. The complement is
  // computed as an int, hence the cast back to the field's 16 bits.
  context()->agentFlags &= uint16_t(~rriAGENT_START_LIST);
  RSTE e;
  EXPECT_FALSE(entryOf("TO.QMB", e));
}

TEST_F(ChannelStart, KilledAgentsEntryIsReclaimedWithAWarningAndANewAgentStarts) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 alter TO.QMB ShortRetryCount=0 LongRetryCount=0", &out))
      << out;
  uint16_t generation = 0;
  {
    AgentChild agent("TO.QMB");
    ASSERT_TRUE(agent.ready());
    RSTE e;
    ASSERT_TRUE(entryOf("TO.QMB", e));
    // Kept while the agent still lives, to tell its use of the slot from a later one.
    generation = e.generation;
    agent.kill9();
  }
  ASSERT_EQ(0u, rrxStartChannel(blank("TO.QMB", 20).data(), 0, context()));
  EXPECT_EQ(0u, context()->errorBlock.reason) << "the warning was logged and cleared";
  RSTH* h = reinterpret_cast<RSTH*>(context()->statusTable);
  // Read by position and not by name, so the check does not depend on the new agent still having
  // an entry. It takes the first slot to be the one the killed agent held.
  auto* entry = reinterpret_cast<RSTE*>(context()->statusTable + h->firstEntry);
  EXPECT_NE(generation, entry->generation) << "the dead agent's entry was freed";
  EXPECT_TRUE(errorLogsHold("VDX9999")) << "the warning is in the error log";
  EXPECT_FALSE(reportsHold(kTerminationReportTitle)) << "a report only while tracing";
}

TEST_F(ChannelStart, KilledAgentsWarningWhileTracingAlsoWritesAFirstFailureReport) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 alter TO.QMB ShortRetryCount=0 LongRetryCount=0", &out))
      << out;
  {
    AgentChild agent("TO.QMB");
    ASSERT_TRUE(agent.ready());
    agent.kill9();
  }
  {
    // Scoped to the start alone, so the object is gone before the logs and reports are searched.
    TracingOn tracing;
    ASSERT_EQ(0u, rrxStartChannel(blank("TO.QMB", 20).data(), 0, context()));
  }
  EXPECT_EQ(0u, context()->errorBlock.reason);
  EXPECT_TRUE(errorLogsHold("VDX9999"));
  EXPECT_TRUE(reportsHold(kTerminationReportTitle));
  EXPECT_TRUE(reportsHold("rrxStartChannel")) << "the report names the start";
}

TEST_F(ChannelStart, TypesWithoutACallingAgentStartNothing) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 define TO.QM1 ChannelType=3", &out)) << out;
  ASSERT_EQ(0,
            qmtest::xkqm("channel QM1 define SERVES ChannelType=2 TransmissionQueueName=QMB", &out))
      << out;
  for (const char* name : {"TO.QM1", "SERVES"}) {
    EXPECT_EQ(0u, rrxStartChannel(blank(name, 20).data(), 0, context())) << name;
    RSTE e;
    // The start reports success for these types, so only the absence of an entry shows that
    // nothing was started.
    EXPECT_FALSE(entryOf(name, e)) << name;
  }
}

TEST_F(ChannelStart, TransmissionQueueMustBeOne) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("define QM1 local PLAIN", &out)) << out;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 alter TO.QMB TransmissionQueueName=PLAIN", &out)) << out;
  EXPECT_EQ(rrcE_NOT_TRANSMISSION_Q, rrxStartChannel(blank("TO.QMB", 20).data(), 0, context()));
  // PLAIN exists but is an ordinary local queue, so its usage is refused; MISSING does not exist,
  // so the open itself fails and gives a different code.
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 alter TO.QMB TransmissionQueueName=MISSING", &out)) << out;
  EXPECT_EQ(rrcE_XKOPEN_FAILED, rrxStartChannel(blank("TO.QMB", 20).data(), 0, context()));
}

TEST_F(ChannelStart, ClientConnectionAndUnknownChannelsAreRefused) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 define TO.CLIENT ChannelType=6 "
                            "'ConnectionName=localhost(1)'",
                            &out))
      << out;
  EXPECT_EQ(rrcE_BAD_CHANNEL_TYPE, rrxStartChannel(blank("TO.CLIENT", 20).data(), 0, context()));
  EXPECT_EQ(rrcE_CHANNEL_NOT_FOUND, rrxStartChannel(blank("NO.SUCH", 20).data(), 0, context()));
}

TEST_F(ChannelStart, OperatorStartOfAThreadChannelAsksTheInitiator) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 alter TO.QMB MCAType=2", &out)) << out;
  // Drains earlier events, since the comparison at the end wants exactly one.
  takeEvents();
  ASSERT_EQ(0u, rrxStartChannel(blank("TO.QMB", 20).data(), 1, context()));
  std::vector<std::string> commands = initiationQueue();
  ASSERT_EQ(1u, commands.size());
  EXPECT_EQ(control::kSingleCommandLength, commands[0].size());
  int32_t command = 0;
  // The command is a four-byte integer at offset 12, copied out because the string's bytes need
  // not be aligned for an int32_t.
  std::memcpy(&command, commands[0].data() + 12, 4);
  EXPECT_EQ(control::kStartChannel, command);
  EXPECT_EQ(std::vector<int32_t>{2282}, takeEvents()) << "the started event";
}

TEST_F(ChannelStart, ThreadStartThatCannotHaveThreadsRunsTheProgram) {
  context()->agentFlags |= rriAGENT_THREADED;
  // Must come before the call: it makes the thread start fail as unsupported, which forces the
  // fallback to a program.
  control::failNextThreadStartForTest(xecP_E_NOT_SUPPORTED);
  pid_t pid = 0;
  ASSERT_EQ(0u, rriStartChannel(nullptr, 1, blank("TO.QMB", 20).data(), &pid, context()));
  EXPECT_GT(pid, 1);
  // A thread would share this process's id, so a different one proves that a separate process
  // runs.
  EXPECT_NE(getpid(), pid) << "a channel program, not a thread";
  // The program is a real child and could otherwise outlive the test.
  endProgram(pid);
}

TEST_F(ChannelStart, OnlyTheBuiltInProgramIsStarted) {
  pid_t pid = 0;
  EXPECT_EQ(rrcE_BAD_PARAMETER,
            rriStartChannel("/bin/sh", 0, blank("TO.QMB", 20).data(), &pid, context()));
  // The refusal comes before any launch, so the caller's id keeps its initial 0.
  EXPECT_EQ(0, pid);
}

}  // namespace
}  // namespace xk::test
