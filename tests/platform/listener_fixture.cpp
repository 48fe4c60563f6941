/*
 * Runs a listener program as a child process beside the fixture's queue manager and points the
 * test process's client at it through XKSERVER. SetUp picks one port and every later start reuses
 * it, so a listener must be stopped before the next is started. Two pipes made before the fork let
 * a test ask the child for its heap use. The process id and the pipe ends are valid between a
 * start and the next stop, which sets them back to -1.
 */
#include "listener_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fixtures/free_port.h"

namespace qmtest {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  return a;
}

using xk::test::freePort;

int connectLoopback(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  ::close(s);
  return -1;
}

bool listening(int port) {
  int s = connectLoopback(port);
  if (s >= 0) ::close(s);
  return s >= 0;
}

}  // namespace

void ListenerTest::SetUp() {
  QmgrTest::SetUp();
  std::string out;
  // With automatic definition on, the queue manager defines the channels that clients name.
  ASSERT_EQ(0, xkqm("alter QM1 qmgr CHANNEL_AUTO_DEF=1", &out)) << out;
  port_ = freePort();
  startListener();
  useChannel("SYSTEM.DEF.SVRCONN");
}

void ListenerTest::TearDown() {
  // The listener goes first, while its queue manager is still running.
  stopListener();
  QmgrTest::TearDown();
}

void ListenerTest::startListener(const std::vector<std::string>& extra) {
  int question[2], answer[2];
  ASSERT_EQ(::pipe2(question, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
  // Output still buffered here would otherwise exist in both processes after the fork.
  std::fflush(nullptr);
  listener_ = ::fork();
  if (listener_ == 0) {
    // The listener's ends of its heap pipes stay open across the exec.
    const int in = ::dup(question[0]), out = ::dup(answer[1]);
    ::setenv("XK_FIX_HEAP_PIPES", (std::to_string(in) + "," + std::to_string(out)).c_str(), 1);
    std::string port = std::to_string(port_);
    std::vector<char*> argv = {const_cast<char*>("xkfix_listener"), const_cast<char*>("QM1"),
                               port.data()};
    // The pointers refer to strings owned by extra and port, which live until execv has replaced
    // the process.
    for (const std::string& a : extra) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(XK_TEST_LISTENER, argv.data());
    ::_exit(127);
  }
  ::close(question[0]);
  ::close(answer[1]);
  heapQuestion_ = question[1];
  heapAnswer_ = answer[0];
  // The port is tried every 10 ms for up to 500 rounds, about five seconds, and the wait ends as
  // soon as a connection succeeds.
  for (int i = 0; i < 500 && !listening(port_); ++i) ::usleep(10000);
}

void ListenerTest::stopListener() {
  // Without this guard a second stop would call kill with -1, which signals every process the user
  // may signal.
  if (listener_ <= 0) return;
  ::kill(listener_, SIGKILL);
  ::waitpid(listener_, nullptr, 0);
  listener_ = -1;
  ::close(heapQuestion_);
  ::close(heapAnswer_);
  heapQuestion_ = heapAnswer_ = -1;
}

void ListenerTest::restartListener(const std::string& channel, int heartbeat) {
  stopListener();
  startListener({channel, std::to_string(heartbeat)});
  useChannel(channel);
}

void ListenerTest::useChannel(const std::string& channel) {
  std::string server = channel + "/TCP/127.0.0.1(" + std::to_string(port_) + ")";
  ::setenv("XKSERVER", server.c_str(), 1);
}

uint64_t ListenerTest::listenerHeapBytes() const {
  uint64_t inUse = 0;
  const char ask = '?';
  // One byte asks and eight bytes answer. The read blocks until the listener replies or its end of
  // the pipe closes.
  if (::write(heapQuestion_, &ask, 1) != 1 ||
      ::read(heapAnswer_, &inUse, sizeof inUse) != sizeof inUse)
    ADD_FAILURE() << "the listener did not tell its heap";
  return inUse;
}

int ListenerTest::connectToListener() const { return connectLoopback(port_); }

bool ListenerTest::listenerAlive() const {
  // With WNOHANG, 0 means that the child is still running. A child that has ended is reaped by
  // this call.
  return listener_ > 0 && ::waitpid(listener_, nullptr, WNOHANG) == 0;
}

}  // namespace qmtest
