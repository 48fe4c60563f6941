// The daemon against peers that announce frames they never send: what it holds follows the
// bytes received, and a frame longer than its setting ends the connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "byte_codec.h"
#include "names.h"
#include "qmgr_fixture.h"
#include "wire.h"

namespace qmtest {
namespace {

int connectToDaemon() {
  std::string path = xkqm::socketPath("QM1");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void sendLengthWord(int fd, uint32_t length) {
  uint8_t word[4];
  xk::store_le32(word, length);
  ASSERT_EQ(::send(fd, word, 4, MSG_NOSIGNAL), 4);
}

// Resident kilobytes of a process.
long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// True when the daemon ended the connection within the time given.
bool endedByDaemon(int fd, int milliseconds) {
  pollfd p = {fd, POLLIN, 0};
  if (::poll(&p, 1, milliseconds) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, 0) == 0;
}

TEST_F(QmgrTest, AnnouncedFramesHoldNoMemoryBeforeTheirBytesArrive) {
  // The baseline is taken with the peers already connected, so that what each connection
  // costs the daemon (and a sanitizer's shadow of it) is not counted against the frames.
  constexpr int kPeers = 6;
  std::vector<int> peers;
  for (int i = 0; i < kPeers; ++i) peers.push_back(connectToDaemon());
  ::usleep(500000);
  long before = residentKb(daemon_);
  ASSERT_GT(before, 0);
  for (int fd : peers) sendLengthWord(fd, xkqm::kDefaultMaxFrame);
  ::usleep(500000);
  long after = residentKb(daemon_);
  // A frame reserved in full would be 8 MiB a peer.
  EXPECT_LT(after - before, 4 * 1024) << before << " kB -> " << after << " kB";
  for (int fd : peers) EXPECT_FALSE(endedByDaemon(fd, 100)) << "a frame within the setting is waited for";
  for (int fd : peers) ::close(fd);
}

TEST_F(QmgrTest, FrameLongerThanTheSettingEndsTheConnection) {
  ASSERT_EQ(0, xkqm("stop QM1"));
  ::setenv("XKQMD_MAX_FRAME", "65536", 1);
  startDaemon();
  ::unsetenv("XKQMD_MAX_FRAME");
  int within = connectToDaemon();
  sendLengthWord(within, 65536);
  int beyond = connectToDaemon();
  sendLengthWord(beyond, 65537);
  EXPECT_TRUE(endedByDaemon(beyond, 5000));
  EXPECT_FALSE(endedByDaemon(within, 200));
  ::close(within);
  ::close(beyond);
}

struct SettingCase {
  const char* text;
  bool accepted;
  uint32_t maxFrame;
};

TEST(MaxFrameSetting, IsANumberOfBytesInRange) {
  const SettingCase cases[] = {
      {nullptr, true, xkqm::kDefaultMaxFrame},
      {"", true, xkqm::kDefaultMaxFrame},
      {"65536", true, 65536},
      {"134217728", true, xkqm::kMaxFrame},
      {"65535", false, xkqm::kDefaultMaxFrame},
      {"134217729", false, xkqm::kDefaultMaxFrame},
      {"-1", false, xkqm::kDefaultMaxFrame},
      {"1M", false, xkqm::kDefaultMaxFrame},
      {" 70000", false, xkqm::kDefaultMaxFrame},
      {"99999999999999999999999", false, xkqm::kDefaultMaxFrame},
  };
  for (const SettingCase& c : cases) {
    uint32_t maxFrame = 0;
    EXPECT_EQ(xkqm::readMaxFrameSetting(c.text, maxFrame), c.accepted) << (c.text ? c.text : "unset");
    EXPECT_EQ(maxFrame, c.maxFrame) << (c.text ? c.text : "unset");
  }
}

}  // namespace
}  // namespace qmtest
