// A cluster sender from QMA to QMB's cluster receiver, through QMB's listener: it takes from
// the cluster transmission queue only the messages whose correlation identifier is its name,
// takes its definition from QMA's cluster cache (fed by QMA's repository process) when the
// cache knows the channel, and sends no command message, refreshing the cache on command 24.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "remote/cluster_channels/cluster_fixture.h"
#include "remote/reliability/channel_pair_fixture.h"
#include "xk_config.h"

namespace xk::test {
namespace {

using qmtest::xkqm;
using namespace cluster;

constexpr char kChannel[] = "QMA.TO.QMB";
constexpr int32_t kRefreshChannelState = 24;

// A child that runs while the test watches it; its exit code once it ended.
class Watched {
 public:
  explicit Watched(pid_t pid) : pid_(pid) {}
  bool running() {
    if (exitCode_ == kRunning && waitpid(pid_, &status_, WNOHANG) == pid_)
      exitCode_ = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    return exitCode_ == kRunning;
  }
  int exitCode() {
    if (running()) exitCode_ = qmtest::waitChild(pid_);
    return exitCode_;
  }

 private:
  static constexpr int kRunning = -1000;
  pid_t pid_;
  int status_ = 0;
  int exitCode_ = kRunning;
};

class ClusterSenderTest : public ChannelPairTest {
 protected:
  void SetUp() override {
    ChannelPairTest::SetUp();
    if (HasFatalFailure()) return;
    std::string out;
    ASSERT_EQ(0, xkqm(std::string("channel QMA delete ") + kChannel, &out)) << out;
    ASSERT_EQ(0, xkqm(std::string("channel QMB delete ") + kChannel, &out)) << out;
    ASSERT_EQ(0, xkqm(std::string("channel QMB define ") + kChannel +
                          " ChannelType=8 DiscInterval=1 BatchSize=3",
                      &out)) << out;
    ASSERT_EQ(0, std::system("cp " XK_DATA_ROOT "/qmgrs/QMB/VDXRFCDA.DAT " XK_DATA_ROOT
                             "/qmgrs/@SYSTEM/VDXRFCDA.DAT"));
    if (withRepository_) ASSERT_GT(repository_ = startRepository("QMA"), 0);
  }
  void TearDown() override {
    ChannelPairTest::TearDown();
    stopRepository(repository_);
  }

  SenderDefinition definition(int discInterval = 1) const {
    SenderDefinition d;
    d.channel = kChannel;
    d.port = proxy_->port();
    d.discInterval = discInterval;
    return d;
  }
  void defineOnFile() {
    std::string out;
    ASSERT_EQ(0, xkqm(std::string("channel QMA define ") + kChannel +
                          " ChannelType=9 DiscInterval=1 BatchSize=3 "
                          "ShortRetryCount=0 LongRetryCount=0 'ConnectionName=127.0.0.1(" +
                          std::to_string(proxy_->port()) + ")'",
                      &out)) << out;
  }
  // Transmission messages for TARGET on QMB, chosen for this channel.
  std::vector<std::string> putForTarget(int count, const std::string& channel = kChannel) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
      texts.push_back(channel + " message " + std::to_string(i));
      putForChannel("QMA", channel, transmissionMessage("TARGET", "QMB", texts.back()));
    }
    return texts;
  }
  std::vector<std::string> arrived() {
    std::vector<std::string> got;
    for (const std::string& m : targetMessages()) got.push_back(m);
    std::sort(got.begin(), got.end());
    return got;
  }
  void expectNoDeadLetters() {
    EXPECT_EQ(0, depthOf("QMA", "SYSTEM.DEAD.LETTER.QUEUE"));
    EXPECT_EQ(0, depthOf("QMB", "SYSTEM.DEAD.LETTER.QUEUE"));
  }

  pid_t repository_ = -1;
  bool withRepository_ = true;  // set before SetUp
};

// QMA's repository process is not running: the cache cannot be had.
class ClusterSenderWithoutCacheTest : public ClusterSenderTest {
 protected:
  ClusterSenderWithoutCacheTest() { withRepository_ = false; }
};

// The cache has no record of the channel: the definition on file stands. Messages chosen for
// another channel stay; command messages, short or not, leave the queue and are not sent.
TEST_F(ClusterSenderTest, OnFileTakesOnlyItsOwnMessagesAndSendsNoCommandMessage) {
  defineOnFile();
  std::vector<std::string> wanted = putForTarget(3);
  putForTarget(1, "QMA.TO.QMC");
  putForChannel("QMA", kChannel, commandMessage(kRefreshChannelState), "XKADMIN ");
  putForChannel("QMA", kChannel, "XKADMIN", "XKADMIN ");
  putForChannel("QMA", kChannel, commandMessage(7), "XKADMIN ");
  std::vector<std::string> more = putForTarget(2);
  wanted.insert(wanted.end(), more.begin(), more.end());
  std::sort(wanted.begin(), wanted.end());

  EXPECT_EQ(0, runSender());
  EXPECT_EQ(wanted, arrived());
  std::vector<std::string> left = messagesOn("QMA", kClusterTransmitQueue);
  ASSERT_EQ(1u, left.size());
  EXPECT_NE(std::string::npos, left[0].find("QMA.TO.QMC message 0"));
  expectNoDeadLetters();
}

// Known only from the cache, with no transmission queue of its own: the channel sends from the
// cluster transmission queue, and the cache shows it running while it runs.
TEST_F(ClusterSenderTest, KnownOnlyFromTheCacheSendsFromTheClusterTransmissionQueue) {
  addQmgrRecord("QMA", qmgrRecord("QMB", "QMB_ID", definition(3)), "QMB");
  ASSERT_NO_FATAL_FAILURE();
  std::vector<std::string> wanted = putForTarget(5);
  std::sort(wanted.begin(), wanted.end());

  Watched sender(startSender());
  bool sawRunning = false;
  for (int i = 0; i < 400 && !sawRunning && sender.running(); ++i) {
    sawRunning = channelState("QMA", "QMB") == "Running";
    if (!sawRunning) usleep(10000);
  }
  EXPECT_EQ(0, sender.exitCode());
  EXPECT_TRUE(sawRunning);
  EXPECT_EQ(wanted, arrived());
  EXPECT_EQ(0, depthOf("QMA", kClusterTransmitQueue));
  expectNoDeadLetters();
  EXPECT_EQ(0, logged("VDX9519"));
}

// A second live record on the channel: command 24 makes the sender write its state into every
// record of the channel, not only into the one its session keeps.
TEST_F(ClusterSenderTest, CommandTwentyFourRefreshesTheChannelStateOfEveryRecord) {
  addQmgrRecord("QMA", qmgrRecord("QMB", "QMB_ID", definition(4)), "QMB");
  addQmgrRecord("QMA", qmgrRecord("QMB2", "QMB2_ID", definition(4)), "QMB2");
  ASSERT_NO_FATAL_FAILURE();
  std::vector<std::string> wanted = putForTarget(1);
  putForChannel("QMA", kChannel, commandMessage(kRefreshChannelState), "XKADMIN ");

  Watched sender(startSender());
  bool bothRunning = false;
  for (int i = 0; i < 400 && !bothRunning && sender.running(); ++i) {
    bothRunning = channelState("QMA", "QMB") == "Running" &&
                  channelState("QMA", "QMB2") == "Running";
    if (!bothRunning) usleep(10000);
  }
  EXPECT_EQ(0, sender.exitCode());
  EXPECT_TRUE(bothRunning);
  EXPECT_EQ(wanted, arrived());
  EXPECT_EQ(0, depthOf("QMA", kClusterTransmitQueue));
  expectNoDeadLetters();
}

// Without command 24 only the session's record is kept up to date while the channel runs.
TEST_F(ClusterSenderTest, WithoutTheCommandOnlyTheSessionsRecordIsWritten) {
  addQmgrRecord("QMA", qmgrRecord("QMB", "QMB_ID", definition(3)), "QMB");
  addQmgrRecord("QMA", qmgrRecord("QMB2", "QMB2_ID", definition(3)), "QMB2");
  ASSERT_NO_FATAL_FAILURE();
  putForTarget(1);
  Watched sender(startSender());
  int running = 0, bothRunning = 0;
  for (int i = 0; i < 200 && sender.running(); ++i) {
    const bool b = channelState("QMA", "QMB") == "Running";
    const bool b2 = channelState("QMA", "QMB2") == "Running";
    running += b || b2;
    bothRunning += b && b2;
    usleep(10000);
  }
  EXPECT_EQ(0, sender.exitCode());
  EXPECT_GT(running, 0);
  EXPECT_EQ(0, bothRunning);
}

// A record whose channel is not a cluster sender cannot be run from the cache.
TEST_F(ClusterSenderTest, ACacheRecordOfAnotherChannelTypeEndsAbnormally) {
  SenderDefinition d = definition();
  d.type = 1;
  addQmgrRecord("QMA", qmgrRecord("QMB", "QMB_ID", d), "QMB");
  ASSERT_NO_FATAL_FAILURE();
  EXPECT_EQ(1, runSender());
  EXPECT_GT(logged("VDX9502"), 0);
}

// The failing cache is reported and passed over: the channel runs from its file definition.
TEST_F(ClusterSenderWithoutCacheTest, OnFileRunsFromItsDefinition) {
  defineOnFile();
  std::vector<std::string> wanted = putForTarget(2);
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(0, runSender());
  EXPECT_EQ(wanted, arrived());
  EXPECT_EQ(0, depthOf("QMA", kClusterTransmitQueue));
  expectNoDeadLetters();
}

// Neither the file nor the cache knows the channel.
TEST_F(ClusterSenderTest, AChannelNeitherOnFileNorInTheCacheIsUnknown) {
  EXPECT_EQ(1, runSender());
  EXPECT_GT(logged("VDX9519"), 0);
}

}  // namespace
}  // namespace xk::test
