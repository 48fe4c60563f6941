// Trace command programs run as children, and the queue managers they are pointed at.
#include "command_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "cs_control.h"
#include "directories.h"
#include "startup.h"
#include "subpool_handles.h"
#include "trace_control.h"
#include "xk_config.h"

// Starts command programs with posix_spawn, waits for them and returns their exit code, process
// identifier and standard error text. The fixture prepares the data root and this process's own
// access to the trace control segment. SetUp writes a fresh ini file, addQueueManager appends
// stanzas to it, and segment() and slotOf() read the shared control data, so both belong after
// SetUp.
extern char** environ;

namespace xktest {

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& out) {
  return runExecutable(std::string(XK_BIN_DIR) + "/" + program, args, out);
}

RunResult runExecutable(const std::string& path, const std::vector<std::string>& args,
                        const std::string& out) {
  std::string errPath = "/tmp/cmd_err_" + std::to_string(getpid());
  // argv points into these strings, so the list must be complete before the pointers are taken and
  // must outlive the spawn.
  std::vector<std::string> words = {path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!out.empty())
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  RunResult r;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    r.pid = pid;
    int status = 0;
    // A signal can interrupt the wait with -1, so it is repeated until the child's status arrives.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child killed by a signal keeps exitCode -1 but has its pid; one that could not be spawned
    // has -1 in both.
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(errPath);
  r.err.assign(std::istreambuf_iterator<char>(in), {});
  unlink(errPath.c_str());
  return r;
}

void CommandTest::SetUp() {
  // Opening without append empties the file, which drops the queue managers an earlier test
  // listed.
  std::ofstream(XK_DATA_ROOT "/uyl.ini") << "AllQueueManagers:\n   DefaultPrefix=" XK_DATA_ROOT
                                            "\n";
  mkdir(XK_DATA_ROOT "/errors", 0770);
  mkdir(XK_DATA_ROOT "/trace", 0770);
  ASSERT_EQ(zutEnsureQMDirTree(XK_DATA_ROOT), 0u);
  ASSERT_EQ(xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr, nullptr),
            0u);
  ASSERT_EQ(xtrAccessTraceControl(), 0u);
}

void CommandTest::TearDown() { xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI); }

void CommandTest::addQueueManager(const std::string& name, const std::string& directory,
                                  bool installed) {
  std::ofstream(XK_DATA_ROOT "/uyl.ini", std::ios::app)
      << "QueueManager:\n   Name=" << name << "\n   Prefix=" XK_DATA_ROOT "\n   Directory="
      << directory << "\n";
  if (installed) {
    ASSERT_EQ(zutCreateQMDirs(directory.c_str(), XK_DATA_ROOT), 0u);
  }
}

xtrControlSegment& CommandTest::segment() {
  return *static_cast<xtrControlSegment*>(CSCtrl->xihTraceSegment);
}

const xtrControlSlot* CommandTest::slotOf(const std::string& directory) {
  // Names are compared whole, and a directory without a slot gives nullptr.
  for (const xtrControlSlot& s : segment().slot)
    if (directory == s.subpoolName) return &s;
  return nullptr;
}

}  // namespace xktest
