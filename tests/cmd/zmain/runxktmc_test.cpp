// The trigger monitor program's usage errors and its exit code when it cannot connect.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "xk_config.h"

namespace {

// Runs the real monitor binary through a shell and checks its exit code together with the text it
// prints. runMonitor hands back both: the exit status as its result, stdout and stderr merged into
// out. Each bad command line runs under two values of argv[0], because the usage text depends on
// that name.
int runMonitor(const std::string& args, std::string& out, const std::string& program = "runxktmc") {
  const std::string command = "cd " + std::string(XK_BIN_DIR) + " && exec -a " + program +
                              " ./runxktmc " + args + " 2>&1";
  // popen starts sh, so bash is named for its exec -a; args end up inside single quotes and must
  // contain none.
  FILE* p = ::popen(("bash -c '" + command + "'").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[512];
  out.clear();
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class UsageTest : public testing::TestWithParam<const char*> {};

TEST_P(UsageTest, PrintsUsageAndEndsWith20) {
  std::string out;
  EXPECT_EQ(runMonitor(GetParam(), out, "RUNXKTMC"), 20);
  EXPECT_NE(out.find("Usage: RUNXKTMC"), std::string::npos) << out;
  EXPECT_EQ(runMonitor(GetParam(), out, "mymonitor"), 20);
  EXPECT_NE(out.find("Usage: runxktmc"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(CommandLines, UsageTest,
                         testing::Values("\\?", "-m -q", "stray", "-x", "-m",
                                         "-q 1234567890123456789012345678901234567890123456789"));

TEST(Monitor, EndsWith20WhenItCannotConnect) {
  std::string out;
  EXPECT_EQ(runMonitor("-m NOSUCHQM", out), 20);
  EXPECT_NE(out.find("Trigger monitor started."), std::string::npos) << out;
  EXPECT_NE(out.find("Trigger monitor ended."), std::string::npos) << out;
}

}  // namespace
