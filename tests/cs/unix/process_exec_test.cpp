// Program execution, kill and liveness, and the value queries.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cs/child_process.h"
#include "cs/mini_subpool_fixture.h"
#include "cs_control.h"
#include "process_exec.h"
#include "process_query.h"
#include "return_codes.h"
#include "startup.h"

namespace {

using xktest::exitedWith;
using xktest::inChild;

// The probe program gets this path as its first argument after its name and leaves its findings
// there as lines of text.
const std::string kReport = std::string(XK_DATA_ROOT) + "/probe.out";

using ProcessExec = xktest::MiniSubpool;

// An argument block: each string NUL-ended, the block ended by an empty string.
std::string block(const std::vector<std::string>& args) {
  // {"a", "b"} becomes a, NUL, b, NUL and one more NUL. An empty argument in the list would look
  // like the end of the block.
  std::string b;
  for (const auto& a : args) b += a + '\0';
  return b + '\0';
}

// Runs the probe with wait flag 2, waits for it to end and returns its report.
std::string runProbe(uint16_t executionFlag, const std::vector<std::string>& extra = {},
                     char* const* environment = nullptr) {
  std::vector<std::string> args = {"probe", kReport};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string b = block(args);
  // Removes the report of an earlier run, which would otherwise be read again if the probe wrote
  // none.
  unlink(kReport.c_str());
  pid_t pid = 0;
  EXPECT_EQ(0u, xcsExecProgram(XK_EXEC_PROBE, executionFlag, b.c_str(), environment, 2, 0, &pid));
  int status = 0;
  // With wait flag 2 the child is left for the caller to reap, so the exit status can be collected
  // here. The wait also ensures that the report is complete before it is read.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(exitedWith(status, 0));
  std::ifstream in(kReport);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ProcessExec, RefusedRequests) {
  std::string file = std::string(XK_DATA_ROOT) + "/plain";
  std::ofstream(file) << "data";
  chmod(file.c_str(), 0644);
  std::string args = block({"x"});
  struct Case {
    const char* path;
    uint16_t exec, wait;
    xecReturnCode rc;
  } cases[] = {
      {XK_EXEC_PROBE, 0, 2, xecP_E_INVALID_ATTR},
      {XK_EXEC_PROBE, 4, 2, xecP_E_INVALID_ATTR},
      {XK_EXEC_PROBE, 1, 0, xecP_E_INVALID_EXECFLAG},
      {XK_EXEC_PROBE, 1, 3, xecP_E_INVALID_EXECFLAG},
      {XK_DATA_ROOT "/missing", 1, 2, xecP_E_PGM_NOT_FOUND},
      {XK_DATA_ROOT "/plain/below", 1, 2, xecP_E_PGM_NOT_FOUND},
      {XK_DATA_ROOT, 1, 2, xecP_E_ACCESS_DENIED},  // a directory
  };
  for (const Case& c : cases) {
    // A value the call would not produce: it must still be there after a refusal.
    pid_t pid = -5;
    EXPECT_EQ(c.rc, xcsExecProgram(c.path, c.exec, args.c_str(), nullptr, c.wait, 0, &pid))
        << c.path << " " << c.exec << " " << c.wait;
    EXPECT_EQ(-5, pid);
  }
}

TEST_F(ProcessExec, AFileWithoutExecuteRightIsRefusedForAnOrdinaryUser) {
  std::string file = std::string(XK_DATA_ROOT) + "/noexec";
  std::ofstream(file) << "#!/bin/true\n";
  chmod(file.c_str(), 0644);
  int status = inChild([file] {
    // Root would pass the rights check, so the child gives up its rights. The group goes first,
    // because after setuid the process may no longer change it. This is done in a child since it
    // cannot be undone.
    if (getuid() == 0) CHILD_CHECK(setgid(65534) == 0 && setuid(65534) == 0);
    std::string args = block({"x"});
    pid_t pid = 0;
    CHILD_CHECK(xcsExecProgram(file.c_str(), 1, args.c_str(), nullptr, 2, 0, &pid) ==
                xecP_E_ACCESS_DENIED);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

TEST_F(ProcessExec, AnExecThatFailsInTheChildIsReportedToTheCaller) {
  struct Case {
    const char* content;
    mode_t mode;
    xecReturnCode rc;
  } cases[] = {
      // root passes the rights check on any mode bits; the exec itself then refuses
      {"#!/bin/true\n", 0644, getuid() == 0 ? xecP_E_ACCESS_DENIED : xecP_E_ACCESS_DENIED},
      {"not a program", 0755, xecF_E_UNEXPECTED_SYSTEM_RC},  // ENOEXEC
      {"#!/nowhere/interpreter\n", 0755, xecP_E_PGM_NOT_FOUND},
  };
  std::string file = std::string(XK_DATA_ROOT) + "/bad";
  // The rows get past the checks made on the path and fail in the exec itself. In the last one the
  // file exists but its interpreter does not, and the caller sees the code for a program not
  // found.
  for (const Case& c : cases) {
    unlink(file.c_str());
    std::ofstream(file) << c.content;
    chmod(file.c_str(), c.mode);
    std::string args = block({"bad"});
    pid_t pid = 0;
    EXPECT_EQ(c.rc, xcsExecProgram(file.c_str(), 1, args.c_str(), nullptr, 2, 0, &pid))
        << c.content;
    errno = 0;
    // waitpid for any child gives -1 with ECHILD when the process has no children at all; a child
    // still running would give 0. The check therefore needs a test process without other children.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)) << "the failed child was not reaped";
    EXPECT_EQ(ECHILD, errno);
  }
}

TEST_F(ProcessExec, ArgumentsAreCountedAndPassedAsTheyStand) {
  std::vector<std::string> extra;
  for (int i = 0; i < 125; ++i) extra.push_back("a" + std::to_string(i));
  std::string out = runProbe(1, extra);
  // The probe's name, the report path and the 125 extra strings make 127.
  EXPECT_NE(std::string::npos, out.find("argc 127\n"));
  EXPECT_NE(std::string::npos, out.find("arg probe\n"));
  EXPECT_NE(std::string::npos, out.find("arg a124\n"));
  extra.push_back("one too many");
  std::string b = block({"probe", kReport});
  // Dropping the last byte of the first block removes its end mark, so the second block continues
  // it. That makes 2 + 126 = 128 arguments, one more than is accepted.
  std::string big = b.substr(0, b.size() - 1) + block(extra);
  pid_t pid = 0;
  EXPECT_EQ(xecS_E_NONE, xcsExecProgram(XK_EXEC_PROBE, 1, big.c_str(), nullptr, 2, 0, &pid));
  // Text that a shell would interpret reaches the program unchanged.
  out = runProbe(1, {"$(touch " XK_DATA_ROOT "/pwned); *"});
  EXPECT_NE(std::string::npos, out.find("arg $(touch " XK_DATA_ROOT "/pwned); *\n"));
  // A shell would have run the touch command and created this file.
  EXPECT_NE(0, access(XK_DATA_ROOT "/pwned", F_OK));
}

TEST_F(ProcessExec, TheChildGetsNoOtherDescriptorsItsNicenessAndItsEnvironment) {
  int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec
  // Above the three standard descriptors, so it is one that the child must not have.
  ASSERT_GE(leaked, 3);
  char variable[] = "XK_PROBE=given";
  char* environment[] = {variable, nullptr};
  std::string out = runProbe(2, {}, environment);
  close(leaked);
  // The report names an open descriptor in a line that starts with fd, so there must be no such
  // line.
  EXPECT_EQ(std::string::npos, out.find("fd ")) << out;
  EXPECT_NE(std::string::npos, out.find("nice 1\n")) << out;
  EXPECT_NE(std::string::npos, out.find("leader 0\n")) << out;
  EXPECT_NE(std::string::npos, out.find("env given\n")) << out;
}

TEST_F(ProcessExec, ADetachedChildRunsInItsOwnSessionAndIsReapedForTheCaller) {
  std::string b = block({"probe", kReport});
  unlink(kReport.c_str());
  pid_t pid = 0;
  // Execution flag 3 with wait flag 1: the caller does not wait, and the services take over the
  // reaping, for which the child handler must be marked as installed.
  ASSERT_EQ(0u, xcsExecProgram(XK_EXEC_PROBE, 3, b.c_str(), nullptr, 1, 0, &pid));
  ASSERT_EQ(1u, CSCtrl->xihChildHandler);
  bool reaped = false;
  // Polls for up to 5000 pauses of a millisecond. ECHILD means that the pid is no longer a child
  // of this process.
  for (int i = 0; i < 5000 && !reaped; ++i) {
    errno = 0;
    reaped = waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
    if (!reaped) usleep(1000);
  }
  EXPECT_TRUE(reaped);
  // Read after the child has gone, so its report is finished.
  std::ifstream in(kReport);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("leader 1\n"));
}

TEST_F(ProcessExec, KillAndLivenessRefusePidsThatNameNoSingleOtherProcess) {
  // For kill, -1 means every process that may be signalled, 0 the caller's own group, and 1 is the
  // first process of the system. The caller's own pid is refused as well.
  for (pid_t pid : {pid_t(-1), pid_t(0), pid_t(1), getpid()}) {
    EXPECT_EQ(xecP_E_INVALID_PID, xcsKillProgram(&pid)) << pid;
  }
  for (pid_t pid : {pid_t(-1), pid_t(0), pid_t(1)}) {
    EXPECT_EQ(xecP_E_INVALID_PID, xcsCheckProcess(pid)) << pid;
    EXPECT_EQ(0u, xcsIsProcessAlive(pid)) << pid;
  }
  // Asking after the own process is allowed; only killing it is refused.
  EXPECT_EQ(0u, xcsCheckProcess(getpid()));
  pid_t child = fork();
  // The child sleeps until the signal comes. _exit keeps it from running the exit handlers of the
  // test program if pause ever returns.
  if (child == 0) {
    pause();
    _exit(0);
  }
  EXPECT_EQ(0u, xcsCheckProcess(child));
  EXPECT_EQ(1u, xcsIsProcessAlive(child));
  EXPECT_EQ(0u, xcsKillProgram(&child));
  int status = 0;
  // Must come before the next checks: until it is reaped, a killed child still holds its pid and
  // would count as present.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(xecP_E_INVALID_PID, xcsCheckProcess(child));
  EXPECT_EQ(xecP_E_INVALID_PID, xcsKillProgram(&child));
}

TEST_F(ProcessExec, ValueQueries) {
  struct Case {
    uint16_t id;
    uint16_t length;
    xecReturnCode rc;
    std::string value;     // the buffer's first bytes
    uint16_t outLength;
  } cases[] = {
      {3, 64, 0, XK_BIN_DIR, uint16_t(sizeof XK_BIN_DIR - 1)},
      {3, 4, xecU_W_TRUNCATED, std::string(XK_BIN_DIR, 4), uint16_t(sizeof XK_BIN_DIR - 1)},
      {4, 8, 0, std::string(8, '\0'), 1},
      {5, 16, 0, std::to_string(getuid()), uint16_t(std::to_string(getuid()).size())},
      {6, 64, 0, XK_DATA_ROOT, uint16_t(sizeof XK_DATA_ROOT - 1)},
      {6, 4, xecU_W_TRUNCATED, std::string(XK_DATA_ROOT, 4), uint16_t(sizeof XK_DATA_ROOT - 1)},
      {10, 64, 0, XK_DATA_ROOT, uint16_t(sizeof XK_DATA_ROOT - 1)},
      {11, 16, 0, std::to_string(getpid()), uint16_t(std::to_string(getpid()).size())},
      {13, 64, 0, XK_INSTALL_ROOT "/lib", uint16_t(sizeof XK_INSTALL_ROOT "/lib" - 1)},
      {14, 64, 0, XK_INSTALL_ROOT, uint16_t(sizeof XK_INSTALL_ROOT - 1)},
      {15, 40, 0, std::string(40, '\0'), 40},
      {7, 8, xecU_E_ATTR_NOT_FOUND, "", 8},
      {0, 8, xecU_E_ATTR_NOT_FOUND, "", 8},
      {17, 8, xecU_E_ATTR_NOT_FOUND, "", 8},
      {16, 8, xecL_E_INVALID_TYPE, "", 8},
      {3, 0, xecU_E_INVALID_LENGTH, "", 0},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // Filled with x so that bytes the call leaves alone can be told from the zeros it has to
    // write.
    std::memset(buffer, 'x', sizeof buffer);
    uint16_t length = c.length;
    EXPECT_EQ(c.rc, xcsQueryValueForSubpool(xcsIC_MINI_SUBPOOL, c.id, buffer, &length)) << c.id;
    // After a cut the length is that of the whole value and not of the part that fitted, so a
    // caller knows what size to ask for. After an error it is as it was.
    EXPECT_EQ(c.outLength, length) << c.id;
    EXPECT_EQ(c.value, std::string(buffer, c.value.size())) << c.id;
    if (c.rc == 0 || c.rc == xecU_W_TRUNCATED) {
      // The rest of the buffer, up to the length given, must be zeros.
      for (uint16_t i = uint16_t(std::min<size_t>(c.value.size(), c.length)); i < c.length; ++i)
        EXPECT_EQ('\0', buffer[i]) << c.id << " byte " << i;
    }
  }
  // Binary process id: a 2-byte buffer gets its low-address bytes and the full length.
  uint32_t pid = uint32_t(getpid());
  char two[2];
  uint16_t length = 2;
  // The id has 4 bytes. The first two in memory are stored and the length says 4.
  EXPECT_EQ(xecU_W_TRUNCATED, xcsQueryValueForSubpool(xcsIC_MINI_SUBPOOL, 2, two, &length));
  EXPECT_EQ(4, length);
  EXPECT_EQ(0, std::memcmp(two, &pid, 2));
  // The login name: at most eight characters.
  char name[16];
  length = sizeof name;
  EXPECT_EQ(0u, xcsQueryValueForSubpool(xcsIC_MINI_SUBPOOL, 1, name, &length));
  // The name field may be full without a NUL, so the length is bounded at 8.
  EXPECT_EQ(std::string(CSCtrl->xihUserName, strnlen(CSCtrl->xihUserName, 8)),
            std::string(name, length));
  char program[32];
  length = sizeof program;
  EXPECT_EQ(0u, xcsQueryValueForSubpool(xcsIC_MINI_SUBPOOL, 12, program, &length));
  // The name of the test program itself; building it under another name would break this line.
  EXPECT_EQ("cs_tests", std::string(program, length));
}

}  // namespace
