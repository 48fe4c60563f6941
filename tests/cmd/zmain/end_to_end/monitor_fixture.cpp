/*
 * Runs the trigger monitor as a child process against a freshly made queue manager, and gives the
 * tests ways to watch it. SetUp creates the queue manager and a temporary directory, and passes
 * the server address and the recording file to later children through the environment. The
 * monitor's output and the recorded arguments go to files in that directory, which the tests poll
 * with eventually(). The member monitor_ holds the running child's process id, or -1 when there is
 * none to reap.
 */
#include "monitor_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "xk_config.h"

namespace tmctest {

// A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last try after the final sleep. The condition may run some 2000 times, so it must bear
  // repetition.
  return done();
}

void MonitorTest::SetUp() {
  char dir[] = "/tmp/tmcXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  dir_ = dir;
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("create QM1", &out)) << out;
  ASSERT_EQ(0, qmtest::xkqm("start QM1 --listener", &out)) << out;
  // The start command prints the process id on its first line and the listener's port on its
  // second.
  std::istringstream lines(out);
  std::string pid, port;
  std::getline(lines, pid);
  std::getline(lines, port);
  ASSERT_FALSE(port.empty()) << out;
  ASSERT_EQ(0, qmtest::xkqm("alter QM1 qmgr CHANNEL_AUTO_DEF=1", &out)) << out;
  ASSERT_EQ(0, qmtest::xkqm(std::string("define QM1 local ") + kDeadLetterQueue, &out)) << out;
  ASSERT_EQ(0, qmtest::xkqm(std::string("alter QM1 qmgr DEAD_LETTER_Q_NAME=") + kDeadLetterQueue,
                            &out))
      << out;
  const std::string server = "SYSTEM.DEF.SVRCONN/TCP/127.0.0.1(" + port + ")";
  ::setenv("XKSERVER", server.c_str(), 1);
  ::setenv("RECORD_ARGS_FILE", (dir_ + "/args").c_str(), 1);
}

void MonitorTest::TearDown() {
  // The monitor goes first, as it uses both the queue manager and the directory removed below.
  killMonitor();
  qmtest::xkqm("stop QM1");
  std::system(("rm -rf " + dir_).c_str());
}

// Parent and child both call setpgid, so the group exists before either goes on, whichever runs
// first.
void MonitorTest::startMonitor(const std::vector<std::string>& args) {
  std::fflush(nullptr);
  monitor_ = ::fork();
  if (monitor_ == 0) {
    ::setpgid(0, 0);
    const int out = ::open((dir_ + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    const std::string program = std::string(XK_BIN_DIR) + "/runxktmc";
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::setpgid(monitor_, monitor_);
}

int MonitorTest::monitorExit() {
  int status = 0;
  pid_t ended = 0;
  eventually([&] { return (ended = ::waitpid(monitor_, &status, WNOHANG)) != 0; });
  // On a timeout monitor_ keeps its value, so that TearDown still kills the process.
  if (ended != monitor_) return -1;
  monitor_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void MonitorTest::killMonitor() {
  if (monitor_ <= 0) return;
  ::kill(monitor_, SIGKILL);
  ::waitpid(monitor_, nullptr, 0);
  // What it started (a shell and its commands) goes with it.
  ::kill(-monitor_, SIGKILL);
  monitor_ = -1;
}

std::string MonitorTest::output() const {
  std::ifstream in(dir_ + "/output", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The arguments are separated by null bytes and may therefore contain newlines. A file not yet
// written gives an empty list.
std::vector<std::string> MonitorTest::recordedArguments() const {
  std::ifstream in(dir_ + "/args", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

std::vector<std::string> MonitorTest::drain(const std::string& queue, std::vector<XKMD>* mds) {
  qmtest::Conn c;
  int32_t q = c.open(queue, XKOO_INPUT_SHARED);
  std::vector<std::string> messages;
  for (;;) {
    // A fresh descriptor for each get, so that nothing returned with the last message carries
    // over.
    XKMD md = XKMD_DEFAULT;
    std::string text;
    if (c.get(q, text, XKGMO_NO_WAIT, 0, &md, 8192) != qmtest::kOk) break;
    messages.push_back(text);
    if (mds) mds->push_back(md);
  }
  c.close(q);
  return messages;
}

}  // namespace tmctest
