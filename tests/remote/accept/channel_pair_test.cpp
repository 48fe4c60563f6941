// The calling agent of a message channel (the channel program) and the responding agent of the
// channel of the same name on the other queue manager (its listener program) agree on a
// session at protocol levels 3, 4 and 5: a sender calling a receiver and a requester calling a
// server. The rules of the responder's answer that concern message channels are exercised, and
// what the exits of both ends see once messages flow is the same.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "remote/accept/exit_log.h"
#include "remote/remote_fixture.h"
#include "xkcxp.h"

namespace pair {
namespace {

using qmtest::xkqm;

struct End {
  int32_t batchSize, maxMsgLength, heartbeat, nonPersistentSpeed;
};
struct ChannelCase {
  const char* name;
  int proposedLevel;  // lowered by the caller's exit at its init; 5 leaves it
  End caller, responder;
  End agreed;
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

constexpr int kLong = 4194304, kShort = 100000;
constexpr int kNormal = XKNPMS_NORMAL, kFast = XKNPMS_FAST;

const ChannelCase kCases[] = {
    // A larger batch is answered with the responder's; the caller's smaller message length and
    // larger heartbeat are taken.
    {"LargerBatchGetsTheRespondersSmallerLengthIsTaken", 5, {50, kShort, 300, kNormal},
     {10, kLong, 60, kNormal}, {10, kShort, 300, kNormal}},
    {"SmallerBatchIsTakenLargerLengthGetsTheResponders", 5, {5, kLong, 60, kFast},
     {50, kShort, 300, kFast}, {5, kShort, 300, kFast}},
    {"FastMessagesRefusedByANormalResponder", 5, {20, kLong, 0, kFast}, {20, kLong, 300, kNormal},
     {20, kLong, 0, kNormal}},
    {"LevelFour", 4, {50, kLong, 120, kFast}, {10, kShort, 60, kFast}, {10, kShort, 120, kFast}},
    // Level 3 carries no heartbeat.
    {"LevelThree", 3, {50, kShort, 120, kFast}, {10, kLong, 60, kFast}, {10, kShort, 0, kFast}},
};

std::string scriptedExit() { return std::string(XK_TEST_EXIT) + "(ScriptExit)"; }

// The steps that lower the level the caller's exit proposes.
std::string levelStep(const ChannelCase& c) {
  return c.proposedLevel < 5 ? " P=" + std::to_string(c.proposedLevel) : "";
}

std::string settings(const End& e) {
  return " BatchSize=" + std::to_string(e.batchSize) + " MaxMsgLength=" +
         std::to_string(e.maxMsgLength) + " HeartbeatInterval=" + std::to_string(e.heartbeat) +
         " NonPersistentMsgSpeed=" + std::to_string(e.nonPersistentSpeed);
}

// The calls of a security exit: reason, data length and data, each ended by ';'.
std::string securityCalls(const std::string& tag) {
  std::string calls;
  for (const ExitCall& c : readExitLog(kExitLog, tag))
    calls += std::to_string(c.reason) + " " + std::to_string(c.dataLength) + " " + c.data + ";";
  return calls;
}

// Both ends saw the agreed values once the session ran.
void expectAgreed(const ExitCall* callerCall, const ExitCall* responderCall, const ChannelCase& c) {
  SessionValues caller, responder;
  ASSERT_TRUE(callerCall != nullptr && SessionValues::of(*callerCall, caller));
  ASSERT_TRUE(responderCall != nullptr && SessionValues::of(*responderCall, responder));
  for (const auto& [side, v] : {std::pair{"caller", caller}, std::pair{"responder", responder}}) {
    SCOPED_TRACE(side);
    EXPECT_EQ(v.level, c.proposedLevel);
    EXPECT_EQ(v.batchSize, c.agreed.batchSize);
    EXPECT_EQ(v.maxMsgLength, c.agreed.maxMsgLength);
    EXPECT_EQ(v.heartbeat, c.agreed.heartbeat);
    EXPECT_EQ(v.nonPersistentSpeed, c.agreed.nonPersistentSpeed);
  }
  EXPECT_EQ(caller.segmentSize, responder.segmentSize);
  EXPECT_EQ(caller.partnerCapabilities, responder.partnerCapabilities);
}

class ChannelPairs : public xk::test::RemoteTest, public ::testing::WithParamInterface<ChannelCase> {
 protected:
  void SetUp() override {
    // The listener and the channel program inherit the log's name.
    setenv("XK_EXIT_LOG", kExitLog, 1);
    RemoteTest::SetUp();
    std::string out;
    ASSERT_EQ(0, xkqm("create QMB", &out)) << out;
    ASSERT_EQ(0, xkqm("start QMB --listener", &out)) << out;
    port_ = std::stoi(out.substr(out.find('\n') + 1));
    ASSERT_EQ(0, xkqm("define QM1 local QMB USAGE=1", &out)) << out;
    ASSERT_EQ(0, xkqm("define QM1 remote TARGET REMOTE_Q_NAME=TARGET REMOTE_Q_MGR_NAME=QMB "
                      "XMIT_Q_NAME=QMB", &out)) << out;
    ASSERT_EQ(0, xkqm("define QMB local TARGET", &out)) << out;
  }
  void TearDown() override {
    if (HasFailure()) std::system("grep -H VDX " XK_DATA_ROOT "/qmgrs/*/errors/*.LOG >&2");
    xkqm("stop QMB");
    RemoteTest::TearDown();
  }

  // Beyond the case's values: settings of either definition, steps of the sender's send exit.
  struct Extra {
    std::string sender, receiver, sendSteps;
  };
  void defineChannel(const ChannelCase& c, const Extra& extra = {}) {
    const std::string exit = scriptedExit();
    const std::string steps = levelStep(c) + extra.sendSteps;
    std::string out;
    ASSERT_EQ(0, xkqm("channel QM1 define TO.QMB ChannelType=1 TransmissionQueueName=QMB "
                      "DiscInterval=1 'ConnectionName=localhost(" + std::to_string(port_) + ")'" +
                      settings(c.caller) + extra.sender + " 'SendExit=" + exit +
                      "' 'SendExitData=T=c V" + steps + "'", &out)) << out;
    ASSERT_EQ(0, xkqm("channel QMB define TO.QMB ChannelType=3" + settings(c.responder) +
                      extra.receiver + " 'ReceiveExit=" + exit + "' 'ReceiveExitData=T=s V'",
                      &out)) << out;
    // The responding agents read the definition file of the system's directory.
    ASSERT_EQ(0, std::system("cp " XK_DATA_ROOT "/qmgrs/QMB/VDXRFCDA.DAT " XK_DATA_ROOT
                             "/qmgrs/@SYSTEM/VDXRFCDA.DAT"));
  }

  // A requester TO.QMB on QMB that calls the server of that name on QM1, which then listens.
  void defineRequesterAndServer(const ChannelCase& c, const std::string& requesterExtra = "") {
    std::string out;
    ASSERT_EQ(0, xkqm("stop QM1", &out)) << out;
    ASSERT_EQ(0, xkqm("start QM1 --listener", &out)) << out;
    const int port = std::stoi(out.substr(out.find('\n') + 1));
    const std::string exit = scriptedExit();
    ASSERT_EQ(0, xkqm("channel QMB define TO.QMB ChannelType=4 'ConnectionName=localhost(" +
                      std::to_string(port) + ")'" + settings(c.caller) + requesterExtra +
                      " 'ReceiveExit=" + exit + "' 'ReceiveExitData=T=c V" + levelStep(c) + "'", &out))
        << out;
    ASSERT_EQ(0, xkqm("channel QM1 define TO.QMB ChannelType=2 TransmissionQueueName=QMB "
                      "DiscInterval=1" + settings(c.responder) + " 'SendExit=" + exit +
                      "' 'SendExitData=T=s V'", &out)) << out;
    ASSERT_EQ(0, std::system("cp " XK_DATA_ROOT "/qmgrs/QM1/VDXRFCDA.DAT " XK_DATA_ROOT
                             "/qmgrs/@SYSTEM/VDXRFCDA.DAT"));
  }

  // The channel program for the caller TO.QMB on the queue manager; its exit code.
  int runCaller(const std::string& qmgr = "QM1") {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      setenv("XKCHLLIB", (XK_DATA_ROOT "/qmgrs/" + qmgr).c_str(), 1);
      execl(XK_BIN_DIR "/runxkchl", "runxkchl", "-c", "TO.QMB", "-m", qmgr.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A persistent message for TARGET on QMB, put on QM1: it waits on the transmission queue.
  void putForTarget(const std::string& text) {
    qmtest::Conn app;
    ASSERT_EQ(qmtest::kOk,
              app.put1("TARGET", text, XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
  }
  // Messages still on the transmission queue.
  size_t waiting() { return qmtest::Conn().browseAll("QMB").size(); }

  int port_ = 0;
};

TEST_P(ChannelPairs, BothEndsAgreeAndTheMessageMoves) {
  const ChannelCase& c = GetParam();
  defineChannel(c);
  putForTarget("over an agreed channel");
  EXPECT_EQ(0, runCaller());

  // The sender's send exit on its first segment after the session start, the receiver's
  // receive exit on the first it receives.
  SCOPED_TRACE(exitLogText(kExitLog));
  const std::vector<ExitCall> senderCalls = readExitLog(kExitLog, "c");
  const std::vector<ExitCall> receiverCalls = readExitLog(kExitLog, "s");
  const ExitCall* sent = firstCall(senderCalls, XKXT_CHANNEL_SEND_EXIT, XKXR_XMIT);
  const ExitCall* received = firstCall(receiverCalls, XKXT_CHANNEL_RCV_EXIT, XKXR_XMIT);
  expectAgreed(sent, received, c);
}

INSTANTIATE_TEST_SUITE_P(SenderAndReceiver, ChannelPairs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A requester on QMB calls the server of the same name on QM1, which sends it the messages of
// its transmission queue: the caller's receive exit and the responder's send exit agree.
using RequesterAndServer = ChannelPairs;

TEST_P(RequesterAndServer, BothEndsAgreeAndTheMessageMoves) {
  const ChannelCase& c = GetParam();
  defineRequesterAndServer(c);
  putForTarget("sent when asked");
  EXPECT_EQ(0, runCaller("QMB"));
  EXPECT_EQ(waiting(), 0u);

  SCOPED_TRACE(exitLogText(kExitLog));
  const std::vector<ExitCall> requester = readExitLog(kExitLog, "c");
  const std::vector<ExitCall> server = readExitLog(kExitLog, "s");
  expectAgreed(firstCall(requester, XKXT_CHANNEL_RCV_EXIT, XKXR_XMIT),
               firstCall(server, XKXT_CHANNEL_SEND_EXIT, XKXR_XMIT), c);
}

// A requester with a security exit asks the server, which has none, to start the exchange:
// the server opens it with an empty security message, the requester's exit answers, and the
// server's messages follow.
using RequesterAsksForSecurity = ChannelPairs;

TEST_P(RequesterAsksForSecurity, TheServerStartsTheExchange) {
  defineRequesterAndServer(GetParam(), " 'SecurityExitName=" + scriptedExit() +
                                           "' 'SecurityExitData=T=rs S=3'");
  putForTarget("after the exchange");
  EXPECT_EQ(0, runCaller("QMB"));
  EXPECT_EQ(waiting(), 0u);
  // Init, the server's opening (empty), the server's empty answer to the three bytes, term.
  EXPECT_EQ(securityCalls("rs"), "11 0 ;16 0 ;15 0 ;12 0 ;");
}

INSTANTIATE_TEST_SUITE_P(RequesterCallsServer, RequesterAsksForSecurity,
                         ::testing::Values(kCases[0]),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(RequesterCallsServer, RequesterAndServer,
                         ::testing::Values(kCases[0], kCases[3]),
                         [](const auto& info) { return std::string(info.param.name); });

// Single cases on one pair of channel values.
using ChannelPairCases = ChannelPairs;

// Different sequence-number wraps end the start at the receiver, before any message moves.
TEST_P(ChannelPairCases, DifferentSequenceWrapsEndTheStart) {
  defineChannel(GetParam(), {"", " SeqNumberWrap=100000", ""});
  putForTarget("stays");
  EXPECT_NE(0, runCaller());
  EXPECT_EQ(readExitLog(kExitLog, "s").size(), 2u) << "the receiver's init and term only";
  EXPECT_EQ(waiting(), 1u);
}

// A send exit that hands back data of its own, larger than the room the agent gave: they go
// out whole, from a conversation buffer, whatever buffer the agent built the segment in. The
// receiver refuses such a segment; the sender ends with that failure.
TEST_P(ChannelPairCases, SendExitsOwnLargerDataReachTheReceiver) {
  defineChannel(GetParam(), {"", "", " B14=5000"});
  putForTarget("replaced by the exit");
  const int code = runCaller();
  EXPECT_GE(code, 0) << "the channel program ended by a signal";
  EXPECT_NE(code, 0);
  const std::vector<ExitCall> received = readExitLog(kExitLog, "s");
  const ExitCall* first = firstCall(received, XKXT_CHANNEL_RCV_EXIT, XKXR_XMIT);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->dataLength, 5000);
}

// The receiver's security exit speaks first, before it accepts: the sender answers it during
// its session start, and the session goes on to move the message.
TEST_P(ChannelPairCases, SecurityExchangeStartedByTheReceiver) {
  const std::string exit = " 'SecurityExitName=" + scriptedExit() + "'";
  defineChannel(GetParam(), {exit + " 'SecurityExitData=T=cs'", exit + " 'SecurityExitData=T=ss S=4'",
                             ""});
  putForTarget("after the exchange");
  EXPECT_EQ(0, runCaller());
  EXPECT_EQ(waiting(), 0u);
  // Init, the receiver's four bytes, the sender's empty answer, term.
  EXPECT_EQ(securityCalls("ss"), "11 0 ;16 0 ;15 0 ;12 0 ;");
  EXPECT_EQ(securityCalls("cs"), "11 0 ;15 4 53535353;12 0 ;");
}

INSTANTIATE_TEST_SUITE_P(SenderAndReceiver, ChannelPairCases, ::testing::Values(kCases[0]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pair
