#include "fjoc_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "fjo_test_support.h"

namespace fjoctest {

namespace {

[[maybe_unused]] int freePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  close(s);
  return ntohs(a.sin_port);
}

[[maybe_unused]] bool listening(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace

void ClassLibraryTest::SetUp() {
  QmgrTest::SetUp();
  if (kThroughClient) {
    ASSERT_EQ(0, qmtest::xkqm("alter QM1 qmgr CHANNEL_AUTO_DEF=1"));
    port_ = freePort();
    startListener();
    std::string server = "SYSTEM.DEF.SVRCONN/TCP/127.0.0.1(" + std::to_string(port_) + ")";
    setenv("XKSERVER", server.c_str(), 1);
  }
  xkishim::reset();
}

void ClassLibraryTest::TearDown() {
  stopListener();
  QmgrTest::TearDown();
}

void ClassLibraryTest::startListener() {
#if XK_FJOC_THROUGH_CLIENT
  std::fflush(nullptr);
  listener_ = fork();
  if (listener_ == 0) {
    std::string port = std::to_string(port_);
    char* argv[] = {const_cast<char*>("xkfix_listener"), const_cast<char*>("QM1"), port.data(),
                    nullptr};
    execv(XK_TEST_LISTENER, argv);
    _exit(127);
  }
  for (int i = 0; i < 500 && !listening(port_); ++i) usleep(10000);
#endif
}

void ClassLibraryTest::stopListener() {
  if (listener_ <= 0) return;
  kill(listener_, SIGKILL);
  waitpid(listener_, nullptr, 0);
  listener_ = -1;
}

void ClassLibraryTest::breakPath() {
  if (kThroughClient) stopListener();
  else killDaemon();
}

void ClassLibraryTest::restorePath() {
  if (kThroughClient) startListener();
  else startDaemon();
}

void ClassLibraryTest::define(const std::string& words) {
  ASSERT_EQ(0, qmtest::xkqm("define QM1 " + words)) << words;
}

void ClassLibraryTest::fault(const std::string& call, const std::string& queue, int reason,
                             int count) {
  ASSERT_EQ(0, qmtest::xkqm("fault QM1 " + call + " " + queue + " " + std::to_string(reason) +
                            " " + std::to_string(count)));
}

std::vector<std::string> ClassLibraryTest::messagesOn(const std::string& queue) {
  std::vector<std::string> all;
  // In a thread of its own: a connection of the test's thread would be shared.
  std::thread([&] {
    xkishim::Uncounted quiet;
    qmtest::Conn c;
    all = c.browseAll(queue);
  }).join();
  return all;
}

namespace {

// Entry and exit records: the type word names the record type, component 31 and function.
bool traceHasRecord(uint32_t typeWord, const long* reason) {
  std::string trace = fjotest::traceFileBytes();
  auto word = [&](size_t at) {
    uint32_t w = 0;
    std::memcpy(&w, trace.data() + at, 4);
    return w;
  };
  for (size_t at = 0; at + 16 <= trace.size(); at += 4)
    if (word(at) == typeWord && (reason == nullptr || word(at + 12) == uint32_t(*reason))) return true;
  return false;
}

}  // namespace

bool traceHasEntry(unsigned int n) { return traceHasRecord(0x02000000u | 31u << 16 | n, nullptr); }
bool traceHasExit(unsigned int n, long reason) {
  return traceHasRecord(0x05000000u | 31u << 16 | n, &reason);
}

void fill(FjoMessage& message, const std::string& text) {
  message.clearMessage();
  message.write(unsigned(text.size()), text.data());
  message.setDataOffset(0);
}

std::string text(const FjoMessage& message) {
  return std::string(message.bufferPointer() != nullptr ? message.bufferPointer() : "",
                     message.messageLength());
}

std::string bytes(const FjoBinary& binary) {
  return std::string(reinterpret_cast<const char*>(binary.dataPointer()), binary.dataLength());
}

}  // namespace fjoctest
