// The workload server stand-in runxkwlm: a real process on a queue manager's shared subpool,
// with the scripted exit named in qm.ini, the cache of a real repository process, and
// choosing processes forked from the test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "cs/child_process.h"
#include "cs/shared_memory_fixture.h"
#include "fixtures/qmgr_program.h"
#include "holder_liveness.h"
#include "platform/qmgr_fixture.h"
#include "startup.h"
#include "workload.h"
#include "workload_fixture.h"
#include "workload_server.h"
#include "xk_config.h"
#include "xkm.h"

namespace {

using namespace xk::workload;

constexpr xecReturnCode kRequestFailed = 0x108008DAu;

using xktest::reap;

// Starts a program with "-m QMW"; -1 when it ended before it served.
pid_t startProgram(const char* path) { return xktest::startQmgrProgram(path, "QMW"); }

// In a forked child: attaches to the queue manager's subpool and its workload control set.
RFXWLMCB* attachControl() {
  qmtest::Conn c;
  const HSUBPOOL pool = xktest::attachToQmgrSubpool(c);
  RFXWLMCB* control = nullptr;
  HSHMEMS set{};
  CHILD_CHECK(xkwlm::connectControl(pool, &control, &set) == 0);
  return control;
}

// One choice among no destinations through the server; the call's code, with what the exit
// left in the script and the parameters.
xecReturnCode callThroughServer(RFXWLMCB* control, xktest::Script& script, XKWXP* parms) {
  RFXWLMCTX context{nullptr, control, nullptr, script.area};
  *parms = xktest::workloadParms();
  return rfxCallWLM(&context, parms, 0, 0, nullptr, nullptr);
}

class WorkloadProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(0, qmtest::xkqm("create QMW", &out)) << out;
  }
  void TearDown() override {
    if (running_) qmtest::xkqm("stop QMW");
    for (pid_t pid : {server_, repository_}) {
      if (pid <= 1) continue;
      kill(pid, SIGKILL);
      reap(pid);
    }
    qmtest::xkqm("delete QMW");
  }
  void nameExit(const std::string& exitValue, const char* mode) {
    std::ofstream ini(std::string(XK_DATA_ROOT) + "/qmgrs/QMW/qm.ini", std::ios::app);
    ini << "ClusterWorkload:\n   Exit=" << exitValue << "\n   Mode=" << mode << "\n";
  }
  void start() {
    std::string out;
    ASSERT_EQ(0, qmtest::xkqm("start QMW", &out)) << out;
    running_ = true;
    repository_ = startProgram(XK_BIN_DIR "/runxkrep");
    ASSERT_GT(repository_, 1);
  }
  void startServer() {
    server_ = startProgram(XK_BIN_DIR "/runxkwlm");
    ASSERT_GT(server_, 1);
  }
  static std::string scriptedExit() {
    return std::string(XK_TEST_WORKLOAD_EXIT) + "(ScriptedWorkloadExit)";
  }

  bool running_ = false;
  pid_t repository_ = -1;
  pid_t server_ = -1;
};

TEST_F(WorkloadProcess, SafeModeServesTheExitAndRecordsItsPidAndStart) {
  nameExit(scriptedExit(), "SAFE");
  start();
  startServer();
  pid_t server = server_;
  int status = xktest::inChild([server] {
    RFXWLMCB* control = attachControl();
    // The server's pid at 272 and its start stamp after it.
    uint32_t words[2];
    std::memcpy(words, reinterpret_cast<uint8_t*>(control) + 272, sizeof(words));
    CHILD_CHECK(words[0] == uint32_t(server));
    CHILD_CHECK(words[1] == xllStartStamp(xllProcessStartTime(server)));
    CHILD_CHECK((control->flags & kFastMode) == 0);
    xktest::Script script('k', 2);
    XKWXP parms{};
    CHILD_CHECK(callThroughServer(control, script, &parms) == 0);
    // The exit ran in the server: this process has none loaded.
    CHILD_CHECK(script.inits() == 1 && script.calls() == 1);
    CHILD_CHECK(parms.DestinationChosen == 2);
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(WorkloadProcess, AKilledServerFailsTheCallAndARestartServes) {
  nameExit(scriptedExit(), "SAFE");
  start();
  startServer();
  kill(server_, SIGKILL);
  reap(server_);
  server_ = -1;
  int status = xktest::inChild([] {
    RFXWLMCB* control = attachControl();
    rfiSetWLMWaitForTest(50, 30000);
    xktest::Script script('k', 1);
    XKWXP parms{};
    auto begin = std::chrono::steady_clock::now();
    CHILD_CHECK(callThroughServer(control, script, &parms) == kRequestFailed);
    CHILD_CHECK(std::chrono::steady_clock::now() - begin < std::chrono::seconds(2));
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  startServer();
  status = xktest::inChild([] {
    RFXWLMCB* control = attachControl();
    xktest::Script script('k', 1);
    XKWXP parms{};
    CHILD_CHECK(callThroughServer(control, script, &parms) == 0);
    CHILD_CHECK(script.calls() == 1 && parms.DestinationChosen == 1);
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(WorkloadProcess, FastModeMarksTheSetAndTheQueueManagersStopEndsTheServer) {
  nameExit(scriptedExit(), "FAST");
  start();
  startServer();
  int status = xktest::inChild([] {
    RFXWLMCB* control = attachControl();
    CHILD_CHECK((control->flags & kFastMode) != 0);
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(0, qmtest::xkqm("stop QMW"));
  running_ = false;
  status = reap(server_);
  server_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(WorkloadProcess, AnExitThatCannotBeLoadedEndsTheServer) {
  nameExit(std::string(XK_TEST_WORKLOAD_EXIT) + "(NoSuchEntry)", "SAFE");
  start();
  EXPECT_EQ(-1, startProgram(XK_BIN_DIR "/runxkwlm"));
}

}  // namespace
