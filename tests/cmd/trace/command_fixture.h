// The trace commands run as programs of the staged build, with their exit codes and what they
// wrote on standard error; the control segment read by this process; queue managers made as
// the machine-wide ini file and their directory trees.
#ifndef XK_TESTS_CMD_TRACE_COMMAND_FIXTURE_H
#define XK_TESTS_CMD_TRACE_COMMAND_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace_layouts.h"

namespace xktest {

struct RunResult {
  int exitCode = -1;  // -1 when the program did not exit by itself
  std::string err;
  int pid = -1;
};

// Runs the executable at `path` with the arguments; standard output goes to `out` when given.
RunResult runExecutable(const std::string& path, const std::vector<std::string>& args,
                        const std::string& out = "");

// Runs a program of the installation (bin/<program>).
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& out = "");

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A queue manager listed in the machine-wide ini file, with its directory; `installed` also
  // makes its directory tree.
  void addQueueManager(const std::string& name, const std::string& directory, bool installed);
  xtrControlSegment& segment();
  const xtrControlSlot* slotOf(const std::string& directory);
};

}  // namespace xktest

#endif
