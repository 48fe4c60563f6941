// The channel status table of a test queue manager "QM1": its shared subpool, opened in each
// process that takes part, channel contexts and definitions.
#ifndef XK_TESTS_REMOTE_STATUS_FIXTURE_H
#define XK_TESTS_REMOTE_STATUS_FIXTURE_H

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent_services.h"
#include "channel_context.h"
#include "channel_def_layout.h"
#include "cs/shared_memory_fixture.h"
#include "startup.h"
#include "status_access.h"
#include "status_table.h"
#include "xk_config.h"
#include "xkcd.h"

namespace xktest {

constexpr int32_t kMaxChannels = 8;
constexpr int32_t kMaxInitiators = 2;
constexpr uint16_t kSharedWhileUsed = 0x4107;

inline void makeQueueManagerDirectories() {
  mkdir(XK_DATA_ROOT "/qmgrs", 0770);
  mkdir(XK_DATA_ROOT "/qmgrs/QM1", 0770);
  for (const char* d : {"shmem", "isem", "msem", "esem", "ssem"})
    mkdir((std::string(XK_DATA_ROOT "/qmgrs/QM1/") + d).c_str(), 0770);
}

// Opens the queue manager's subpool in this process (after the services started).
inline bool openSubpool(HSUBPOOL& subpool) {
  return xcsInitialize(xcsIC_CREATE_OR_CONNECT, kSharedWhileUsed, "QM1", XK_DATA_ROOT, &subpool) < 0x20000000u;
}

// A context of an agent of QM1 whose CHANNELS settings are given here.
inline RWRK agentContext(HSUBPOOL subpool, int32_t maxActive = -1) {
  RWRK c;
  std::memset(&c, 0, sizeof c);
  std::memcpy(c.eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(c.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  std::memset(c.qmgrName, ' ', sizeof c.qmgrName);
  std::memcpy(c.qmgrName, "QM1", 3);
  c.connectionHandle = -1;
  c.subpool = subpool;
  c.config.loaded = 1;
  c.config.maxChannels = kMaxChannels;
  c.config.maxInitiators = kMaxInitiators;
  c.config.maxActiveChannels = maxActive > 0 ? maxActive : kMaxChannels;
  c.config.maxActiveGiven = maxActive > 0 ? 1 : 0;
  c.config.adoptNewMCACheck = 13;
  c.config.adoptNewMCATimeout = 60;
  c.statusSet = NULL_HSHMEMS;
  c.tableMutex = NULL_HMTX;
  c.defFileMutex = NULL_HMTX;
  return c;
}

// A definition of a channel, as the agent keeps it.
inline std::vector<uint8_t> definition(const char* name, int32_t type) {
  std::vector<uint8_t> d(rriCHANNEL_DEFINITION_RECORD_LENGTH, 0);
  xk::wire::ChannelDefinition def;
  std::memset(&def, 0, sizeof def);
  std::memset(def.ChannelName, ' ', sizeof def.ChannelName);
  std::memcpy(def.ChannelName, name, std::strlen(name));
  def.ChannelType = type;
  def.LongRetryCount = 10;
  def.ShortRetryCount = 3;
  std::memset(def.ConnectionName, ' ', sizeof def.ConnectionName);
  std::memcpy(d.data(), &def, sizeof def);
  return d;
}

inline std::string channelName(const char* name) {
  std::string n(20, ' ');
  n.replace(0, std::strlen(name), name);
  return n;
}

inline RSTH* tableOf(const RWRK& c) { return reinterpret_cast<RSTH*>(c.statusTable); }

// The entry of the channel, in use or not; null when the table never had one.
inline RSTE* rawEntry(const RWRK& c, const char* name) {
  RSTH* h = tableOf(c);
  std::string n = channelName(name);
  for (uint32_t o = h->firstEntry; o < h->endOffset; o += rriSTATUS_ENTRY_LENGTH) {
    RSTE* e = xk::status::entryAt(h, o);
    if (std::memcmp(e->channelName, n.data(), 20) == 0) return e;
  }
  return nullptr;
}

// Steps between the processes of a test.
struct Steps {
  std::atomic<int> step{0};
  std::atomic<uint32_t> value{0};
};

class ChannelStatusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareDataRoot();
    makeQueueManagerDirectories();
    ASSERT_TRUE(startServices());
    ASSERT_TRUE(openSubpool(subpool_));
    steps_ = sharedRecord<Steps>();
  }
  void TearDown() override {
    // Agents a failed check left waiting do not outlive the test.
    // Only a child still running is ended: a reaped id may name another process by now.
    for (pid_t pid : agents_) {
      if (waitpid(pid, nullptr, WNOHANG) != 0) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    xcsTerminate(subpool_, xcsIC_DISCONNECT);
    xcsTerminate(xcsIC_MINI_SUBPOOL, 7);
  }
  // A child agent process: opens the subpool, runs body with its own context.
  template <class Body>
  pid_t agent(Body body, int32_t maxActive = -1) {
    pid_t pid = spawn([=] {
      HSUBPOOL sp{};
      CHILD_CHECK(openSubpool(sp));
      RWRK c = agentContext(sp, maxActive);
      return body(c);
    });
    agents_.push_back(pid);
    return pid;
  }
  // An agent process that starts the channel and runs until the test ends it.
  pid_t runningAgent(const std::vector<uint8_t>& def, int32_t maxActive = -1) {
    uint32_t before = steps_->value;
    pid_t pid = agent([this, def](RWRK& c) {
      uint8_t* e = nullptr;
      CHILD_CHECK(rriAddStatusEntry(def.data(), rriADD_START, &e, &c) == 0);
      ++steps_->value;
      for (;;) pause();
      return 0;
    }, maxActive);
    EXPECT_TRUE(eventually([&] { return steps_->value > before; }));
    return pid;
  }
  HSUBPOOL subpool_{};
  Steps* steps_ = nullptr;
  std::vector<pid_t> agents_;
};

}  // namespace xktest

#endif
