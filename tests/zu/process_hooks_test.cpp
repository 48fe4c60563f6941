// The process hooks: the termination signals through the services' signal monitor, thread
// numbers, and the execution controller's queue-manager option over a real ini file.
#include "process_hooks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "startup.h"
#include "subpool_handles.h"
#include "xk_config.h"

namespace {

// Signal handling is tested in a forked child, so its blocked signals and ended flag never reach
// the test process, and the result comes back as an exit code. The other tests run in the test
// process itself: they call the empty hooks, read thread numbers, and parse command lines against
// a real ini file.
int runInChild(int (*body)()) {
  // Output still buffered at the fork would be copied into the child and could be written twice.
  fflush(nullptr);
  pid_t pid = fork();
  // _exit skips the exit handlers and static destructors that the child inherited from the test
  // program.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which differs from the codes its body returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessHooks, EmptyHooksSucceed) {
  lpiQMUserInit();
  EXPECT_EQ(zutOSInit(), 0u);
  EXPECT_EQ(zutUserInit(), 0u);
  EXPECT_EQ(zutCheckThread(), 0u);
  EXPECT_EQ(zutStartMonitorThread(), 0u);
  EXPECT_EQ(zutMonitorThread(), 0u);
  EXPECT_EQ(zutMarkAsRunning(), 0u);
}

TEST(ProcessHooks, TerminationSignalSetsTheEndedFlag) {
  std::ofstream(XK_DATA_ROOT "/uyl.ini") << "AllQueueManagers:\n";
  int code = runInChild([] {
    // The services' monitor thread takes these signals; every other thread keeps them blocked.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM}) sigaddset(&set, s);
    // Threads inherit the mask of their creator, so blocking must come before the services start
    // theirs. A SIGTERM delivered to an unprepared thread would end the child by default.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr, nullptr) != 0)
      return 2;
    // The flag must still be clear here, or the later wait would prove nothing. Codes 2, 3 and 4
    // tell a failed start, a failed setup and a signal that never arrived apart.
    if (zutSetUpTermination() != 0 || zutEnded()) return 3;
    kill(getpid(), SIGTERM);
    // The signal is handled on another thread, so the flag is polled, for 500 waits of 10 ms or
    // about five seconds at most.
    for (int i = 0; i < 500 && !zutEnded(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return zutEnded() ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
}

TEST(ProcessHooks, ThreadNumbersOfAnUnthreadedProcess) {
  uint32_t tid = 99;
  zutGetTid(&tid);
  EXPECT_EQ(tid, 0u);
  EXPECT_EQ(zutQueryThreadId(), 1u);
}

struct ECCase {
  std::vector<std::string> args;
  uint32_t rc;
  const char* name;
  const char* prefix;
};

TEST(ProcessHooks, ExecutionControllerOption) {
  std::ofstream(XK_DATA_ROOT "/uyl.ini")
      << "AllQueueManagers:\n   DefaultPrefix=/var/d\nDefaultQueueManager:\n   Name=QMD\n"
         "QueueManager:\n   Name=QM1\n   Prefix=/var/q\n   Directory=QM1\n";
  // QM1 takes the prefix of its own stanza, while QM2 has none and falls back to DefaultPrefix.
  // Without -n the default name QMD is used. A name of 48 characters is refused: with its
  // terminator it would need 49 bytes, and the buffer has 48.
  const ECCase cases[] = {
      {{"prog", "-n", "QM1"}, 0, "QM1", "/var/q"},
      {{"prog"}, 0, "QMD", "/var/d"},
      {{"prog", "-n", "QM2"}, 0, "QM2", "/var/d"},
      {{"prog", "-x"}, 0x20805001, nullptr, nullptr},
      {{"prog", "-n", std::string(48, 'Q')}, 0x20805001, nullptr, nullptr},
  };
  for (const ECCase& c : cases) {
    std::vector<std::string> words = c.args;
    std::vector<char*> argv;
    // The pointers refer into words, which must stay unchanged while argv is in use.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // getopt keeps its place between calls; zero makes the GNU version start afresh for the next
    // command line.
    optind = 0;
    char name[48] = {}, defaultName[49] = {}, prefix[1025] = {};
    EXPECT_EQ(zutGetECParms(int(words.size()), argv.data(), sizeof name, name, defaultName, prefix),
              c.rc) << words.back();
    if (c.name == nullptr) continue;
    EXPECT_STREQ(name, c.name);
    // The default name is returned even when -n chose another queue manager.
    EXPECT_STREQ(defaultName, "QMD");
    EXPECT_STREQ(prefix, c.prefix);
  }
  std::ofstream(XK_DATA_ROOT "/uyl.ini") << "AllQueueManagers:\n   DefaultPrefix=/var/d\n";
  std::string p = "prog";
  char* argv[] = {p.data(), nullptr};
  optind = 0;
  char name[48] = {};
  // With neither -n nor a default stanza there is no name to use, which has its own code. The two
  // null outputs are accepted on this path.
  EXPECT_EQ(zutGetECParms(1, argv, sizeof name, name, nullptr, nullptr), 0x20805004u);
}

}  // namespace
