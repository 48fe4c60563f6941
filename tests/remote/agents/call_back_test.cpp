// A requester that asks to be called back: the requester on QMB calls the sender of the same
// name on QM1, which ends that session, calls QMB's listener from its own definition and sends
// the messages of its transmission queue to the requester there.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "remote/remote_fixture.h"
#include "xk_config.h"

namespace xk::test {
namespace {

using qmtest::Conn;
using qmtest::xkqm;

int runChannel(const std::string& channel, const std::string& qmgr) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    setenv("XKCHLLIB", (XK_DATA_ROOT "/qmgrs/" + qmgr).c_str(), 1);
    execl(XK_BIN_DIR "/runxkchl", "runxkchl", "-c", channel.c_str(), "-m", qmgr.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int portOf(const std::string& startOutput) {
  return std::stoi(startOutput.substr(startOutput.find('\n') + 1));
}

class CallBackTest : public RemoteTest {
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
  void TearDown() override {
    if (HasFailure()) std::system("grep -H VDX " XK_DATA_ROOT "/qmgrs/*/errors/*.LOG | sort -u -k2 >&2");
    xkqm("stop QMB");
    RemoteTest::TearDown();
  }
};

TEST_F(CallBackTest, CalledBackRequesterGetsTheSendersMessages) {
  {
    Conn app;
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(qmtest::kOk, app.put1("QMB", transmissionMessage("TARGET", "QMB", "b" + std::to_string(i)),
                                      XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
  }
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
