#include "listener_fixture.h"

#include <arpa/inet.h>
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

bool listening(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace

void ListenerTest::SetUp() {
  QmgrTest::SetUp();
  std::string out;
  ASSERT_EQ(0, xkqm("alter QM1 qmgr CHANNEL_AUTO_DEF=1", &out)) << out;
  port_ = freePort();
  startListener();
  useChannel("SYSTEM.DEF.SVRCONN");
}

void ListenerTest::TearDown() {
  stopListener();
  QmgrTest::TearDown();
}

void ListenerTest::startListener(const std::vector<std::string>& extra) {
  std::fflush(nullptr);
  listener_ = ::fork();
  if (listener_ == 0) {
    std::string port = std::to_string(port_);
    std::vector<char*> argv = {const_cast<char*>("xkfix_listener"), const_cast<char*>("QM1"),
                               port.data()};
    for (const std::string& a : extra) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(XK_TEST_LISTENER, argv.data());
    ::_exit(127);
  }
  for (int i = 0; i < 500 && !listening(port_); ++i) ::usleep(10000);
}

void ListenerTest::stopListener() {
  if (listener_ <= 0) return;
  ::kill(listener_, SIGKILL);
  ::waitpid(listener_, nullptr, 0);
  listener_ = -1;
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

bool ListenerTest::listenerAlive() const {
  return listener_ > 0 && ::waitpid(listener_, nullptr, WNOHANG) == 0;
}

}  // namespace qmtest
