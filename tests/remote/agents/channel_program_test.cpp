// Message channels between two running queue managers: the channel program on QM1 moves the
// messages of its transmission queue through QMB's listener to the receiver there, in batches,
// and ends when its disconnect interval passes with the queue empty; a requester on QMB is
// called back by the sender on QM1.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "caller.h"
#include "remote/remote_fixture.h"
#include "threads.h"
#include "xk_config.h"

namespace xk::test {
namespace {

using qmtest::Conn;
using qmtest::xkqm;

pid_t startChannel(const std::string& channel, const std::string& qmgr) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // The calling agent reads its queue manager's definition file by name.
    setenv("XKCHLLIB", (XK_DATA_ROOT "/qmgrs/" + qmgr).c_str(), 1);
    execl(XK_BIN_DIR "/runxkchl", "runxkchl", "-c", channel.c_str(), "-m", qmgr.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

int runChannel(const std::string& channel, const std::string& qmgr) {
  pid_t child = startChannel(channel, qmgr);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int portOf(const std::string& startOutput) {
  return std::stoi(startOutput.substr(startOutput.find('\n') + 1));
}

// Persistent messages for TARGET on QMB, waiting on QM1's transmission queue QMB.
void putForTarget(int count, const std::string& prefix) {
  Conn app;
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(qmtest::kOk, app.put1("QMB", transmissionMessage("TARGET", "QMB", prefix + std::to_string(i)),
                                    XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
}

// QM1 and QMB, whose error logs show when a test fails.
class TwoQmgrTest : public RemoteTest {
 protected:
  void TearDown() override {
    if (HasFailure()) std::system("grep -H VDX " XK_DATA_ROOT "/qmgrs/*/errors/*.LOG | sort -u -k2 >&2");
    xkqm("stop QMB");
    RemoteTest::TearDown();
  }
};

class ChannelProgramTest : public TwoQmgrTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    std::string out;
    ASSERT_EQ(0, xkqm("create QMB", &out)) << out;
    ASSERT_EQ(0, xkqm("start QMB --listener", &out)) << out;
    const std::string port = std::to_string(portOf(out));
    ASSERT_EQ(0, xkqm("channel QM1 define TO.QMB ChannelType=1 TransmissionQueueName=QMB "
                      "DiscInterval=1 BatchSize=4 'ConnectionName=localhost(" + port + ")'",
                      &out)) << out;
    ASSERT_EQ(0, xkqm("channel QMB define TO.QMB ChannelType=3", &out)) << out;
    // The agents read the definition file of the system's directory, not the queue manager's
    // (left as found): give them the receiver's.
    ASSERT_EQ(0, std::system("cp " XK_DATA_ROOT "/qmgrs/QMB/VDXRFCDA.DAT " XK_DATA_ROOT
                             "/qmgrs/@SYSTEM/VDXRFCDA.DAT"));
    ASSERT_EQ(0, xkqm("define QM1 local QMB USAGE=1", &out)) << out;
    ASSERT_EQ(0, xkqm("define QMB local TARGET", &out)) << out;
  }
};

TEST_F(ChannelProgramTest, SenderMovesEveryPersistentMessageOnceToTheReceiver) {
  putForTarget(10, "m");
  EXPECT_EQ(0, runChannel("TO.QMB", "QM1"));
  EXPECT_EQ(0, depthOf("QM1", "QMB"));
  EXPECT_EQ(10, depthOf("QMB", "TARGET"));
}

// The disconnect interval ending an idle sender is a normal end at both ends: the closing
// segment tells the receiver why (information, not an error), and neither logs an abnormal
// end.
TEST_F(ChannelProgramTest, DisconnectIntervalEndsBothSidesNormally) {
  {
    Conn app;
    ASSERT_EQ(qmtest::kOk, app.put1("QMB", transmissionMessage("TARGET", "QMB", "one"),
                                    XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
  }
  EXPECT_EQ(0, runChannel("TO.QMB", "QM1"));
  for (int i = 0; i < 300 && logged("VDX9001") < 2; ++i) usleep(10000);
  EXPECT_EQ(2, logged("VDX9001")) << "the end messages of sender and receiver";
  EXPECT_EQ(0, logged("VDX9999"));
  EXPECT_EQ(1, depthOf("QMB", "TARGET"));
}

// The channel start path of a threaded process runs the calling agent on a thread of its own:
// the thread builds its context, moves the messages, frees the argument it was given and ends
// the channel normally.
TEST_F(ChannelProgramTest, CallerThreadRunsTheChannelOnAThreadOfTheProcess) {
  putForTarget(3, "t");
  const int rc = qmtest::inChild([] {
    setenv("XKCHLLIB", XK_DATA_ROOT "/qmgrs/QM1", 1);
    startServices();
    auto* args = static_cast<rriCallerArgs*>(std::malloc(sizeof(rriCallerArgs)));
    std::memcpy(args->qmgrName, blank("QM1", 48).data(), 48);
    std::memcpy(args->channelName, blank("TO.QMB", 20).data(), 20);
    args->contextFlags = 0;
    uint32_t tid = 0;
    if (xcsCreateThread(&tid, 1, rriCallerThread, args) != 0) return 2;
    // The channel's end shows in the end messages of both sides (a wait for the thread returns
    // before the agent has ended once it has attached its queue manager's subpool).
    for (int i = 0; i < 1000 && logged("VDX9001") + logged("VDX9999") < 2; ++i) usleep(20000);
    return logged("VDX9001") == 2 ? 0 : 3;
  });
  EXPECT_EQ(0, rc);
  EXPECT_EQ(0, depthOf("QM1", "QMB"));
  EXPECT_EQ(3, depthOf("QMB", "TARGET"));
  EXPECT_EQ(0, logged("VDX9999"));
}

// A requester that asks to be called back: the requester on QMB calls the sender of the same
// name on QM1, which ends that session, calls QMB's listener from its own definition and sends
// the messages of its transmission queue to the requester there.
class CallBackTest : public TwoQmgrTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    std::string out;
    ASSERT_EQ(0, xkqm("stop QM1", &out)) << out;
    ASSERT_EQ(0, xkqm("start QM1 --listener", &out)) << out;
    const std::string senderPort = std::to_string(portOf(out));
    ASSERT_EQ(0, xkqm("create QMB", &out)) << out;
    ASSERT_EQ(0, xkqm("start QMB --listener", &out)) << out;
    const std::string requesterPort = std::to_string(portOf(out));
    ASSERT_EQ(0, xkqm("channel QMB define BACK ChannelType=4 'ConnectionName=localhost(" +
                      senderPort + ")'", &out)) << out;
    ASSERT_EQ(0, xkqm("channel QM1 define BACK ChannelType=1 TransmissionQueueName=QMB "
                      "DiscInterval=1 BatchSize=2 'ConnectionName=localhost(" + requesterPort +
                      ")'", &out)) << out;
    ASSERT_EQ(0, xkqm("define QM1 local QMB USAGE=1", &out)) << out;
    ASSERT_EQ(0, xkqm("define QMB local TARGET", &out)) << out;
  }
};

TEST_F(CallBackTest, CalledBackRequesterGetsTheSendersMessages) {
  putForTarget(5, "b");
  ASSERT_EQ(5, depthOf("QM1", "QMB"));
  // The requester's own session ends at once, normally: the sender ended it to call back.
  EXPECT_EQ(0, runChannel("BACK", "QMB"));
  // The requester's end, then the called-back sender's and the requester's that received.
  for (int i = 0; i < 500 && logged("VDX9001") < 3; ++i) usleep(20000);
  EXPECT_EQ(3, logged("VDX9001"));
  EXPECT_EQ(0, logged("VDX9999"));
  EXPECT_EQ(0, depthOf("QM1", "QMB"));
  EXPECT_EQ(5, depthOf("QMB", "TARGET"));
}

}  // namespace
}  // namespace xk::test
