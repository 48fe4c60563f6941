// Clusters end to end between QMA, QMB and QMC: puts to the cluster queue CQ go where workload
// choice (and the workload exit) sends them, the initiators start the automatic cluster senders
// from the cache and each message arrives once; the removal of a queue manager deals with its
// channel, and a partial repository alternates between the two full ones.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cluster_cache.h"
#include "fixtures/qmgr_program.h"
#include "fixtures/workload_script.h"
#include "remote/cluster_channels/cluster_fixture.h"
#include "remote/cluster_channels/three_qmgrs_fixture.h"
#include "remote/reliability/process_fixture.h"
#include "startup.h"
#include "workload.h"
#include "xk_config.h"
#include "xkm.h"
#include "xkwlm.h"

namespace xk::test {
namespace {

using qmtest::xkqm;
using namespace cluster;

constexpr int32_t kRefreshChannelState = 24;

void putFor(const std::string& to, const std::string& text) {
  putForChannel("QMA", "TO." + to, transmissionMessage("TARGET", to, text));
}

// The cluster commands that the queue manager's repository process read, one a line.
std::string journal(const std::string& qmgr) {
  std::ifstream in(XK_DATA_ROOT "/qmgrs/" + qmgr + "/cluster_commands.log");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(ThreeQmgrTest, EachAutomaticClusterSenderMovesTheMessagesChosenForIt) {
  putFor("QMB", "for QMB");
  putFor("QMC", "for QMC");
  EXPECT_EQ(0, runClusterSender("QMA", "QMB"));
  EXPECT_EQ(0, runClusterSender("QMA", "QMC"));
  EXPECT_EQ(std::vector<std::string>{"for QMB"}, browseQueue("QMB", "TARGET"));
  EXPECT_EQ(std::vector<std::string>{"for QMC"}, browseQueue("QMC", "TARGET"));
  EXPECT_EQ(0, depthOf("QMA", kClusterTransmitQueue));
  for (const std::string& q : kQmgrs) EXPECT_EQ(0, depthOf(q, "SYSTEM.DEAD.LETTER.QUEUE")) << q;
  for (const std::string& q : kQmgrs) EXPECT_EQ(std::string::npos, journal(q).find("1027")) << q;
}

// QMC's own record of its receiver's channel is live but marked for deletion: when the
// receiver's session ends, QMC's repository process is asked to finish the deletion.
TEST_F(ThreeQmgrTest, AClusterReceiverEndingOnALiveRecordMarkedForDeletionAsksForIt) {
  constexpr uint32_t kLocalReceiverInUse = 0x1 | 0x4 | 0x40, kToBeDeleted = 0x800;
  SenderDefinition d;
  d.channel = "TO.QMC";
  d.port = port_["QMC"];
  d.type = 8;
  addQmgrRecord("QMC", qmgrRecord("QMC", "QMC_ID", d, kLocalReceiverInUse | kToBeDeleted), "QMC");
  ASSERT_NO_FATAL_FAILURE();
  putFor("QMC", "to the receiver");
  EXPECT_EQ(0, runClusterSender("QMA", "QMC"));
  EXPECT_EQ(std::vector<std::string>{"to the receiver"}, browseQueue("QMC", "TARGET"));
  for (int i = 0; i < 200 && journal("QMC").find("1027") == std::string::npos; ++i) usleep(25000);
  EXPECT_NE(std::string::npos, journal("QMC").find("1027 TO.QMC")) << journal("QMC");
}

// What workload choice on the queue manager's cache picks, time after time: the names of the
// chosen queue managers, one a line. The choice runs in a child attached to the cache as a
// process of the queue manager is.
template <class Choose>
std::string choicesOn(const std::string& qmgr, int times, Choose choose) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    char name[48];
    std::memcpy(name, blank(qmgr, 48).data(), 48);
    int32_t hconn = -1, cc = 0, reason = 0;
    zrtXKCONN(name, &hconn, &cc, &reason);
    HSUBPOOL pool{};
    lpiQueryHpool(hconn, &pool, &cc, &reason);
    if (cc == XKCC_FAILED || (xcsInitialize(0x40, 0, nullptr, nullptr, &pool) >> 24) >= 0x20) _exit(2);
    RWRK ctx{};
    std::memcpy(ctx.eyeCatcher, RWRK_EYECATCHER, 4);
    std::memcpy(ctx.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
    ctx.subpool = pool;
    ctx.connectionHandle = hconn;
    void* h = nullptr;
    if (rfxConnectCache(&ctx, &h, 0) != 0) _exit(3);
    std::string names;
    for (int i = 0; i < times; ++i) {
      XKWXP parms{};
      std::memcpy(parms.StrucId, XKWXP_STRUC_ID, 4);
      parms.Version = XKWXP_VERSION_1;
      const void* chosen = choose(&ctx, h, &parms);
      if (chosen == nullptr) _exit(4);
      std::string n(static_cast<const char*>(chosen) + 64, 48);
      names += n.substr(0, n.find(' ')) + "\n";
    }
    rfxDisconnectCache(&ctx, h);
    _exit(write(fds[1], names.data(), names.size()) == ssize_t(names.size()) ? 0 : 5);
  }
  close(fds[1]);
  std::string names;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) names.append(buffer, size_t(n));
  close(fds[0]);
  EXPECT_EQ(0, qmtest::waitChild(child));
  return names;
}

const void* chooseRepository(RWRK* ctx, void* h, XKWXP* parms) {
  void* chosen = nullptr;
  int32_t set = 0;
  if (rfxChooseReposQMGR(ctx, h, blank("CL1", 48).c_str(), nullptr, nullptr, parms, &chosen,
                         &set) != 0)
    return nullptr;
  rfxDeregister(ctx, h, -1, &set);
  return chosen;
}

const void* chooseClusterQueue(RWRK* ctx, void* h, XKWXP* parms) {
  void* qmgr = nullptr;
  void* queue = nullptr;
  uint32_t options = 0;
  int32_t qmgrSet = 0, queueSet = 0;
  if (rfxChooseQ(ctx, h, blank("CQ", 48).c_str(), nullptr, parms, &qmgr, &queue, &options,
                 &qmgrSet, &queueSet) != 0)
    return nullptr;
  rfxDeregister(ctx, h, -1, &qmgrSet);
  rfxDeregister(ctx, h, -1, &queueSet);
  return qmgr;
}

bool alternates(const std::string& names, const std::string& a, const std::string& b) {
  const std::string ab = a + "\n" + b + "\n", ba = b + "\n" + a + "\n";
  return names == ab + ab || names == ba + ba;
}

std::vector<std::string> numbered(const std::string& prefix, int n) {
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i) texts.push_back(prefix + " " + std::to_string(i));
  return texts;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every message once where it was put to or sent, nothing left on the way, no dead letters.
void expectEachOnce(const std::vector<std::string>& texts, const std::vector<std::string>& where) {
  std::vector<std::string> atB, atC;
  for (size_t i = 0; i < texts.size(); ++i) (where[i] == "QMB" ? atB : atC).push_back(texts[i]);
  EXPECT_EQ(sorted(atB), sorted(browseQueue("QMB", "CQ")));
  EXPECT_EQ(sorted(atC), sorted(browseQueue("QMC", "CQ")));
  EXPECT_EQ(0, depthOf("QMA", kClusterTransmitQueue));
  EXPECT_EQ(0, depthOf("QMB", kClusterTransmitQueue));
  for (const std::string& q : {"QMA", "QMB", "QMC"})
    EXPECT_EQ(0, depthOf(q, "SYSTEM.DEAD.LETTER.QUEUE")) << q;
}

TEST_F(ThreeQmgrTest, PutsOnQmaToTheClusterQueueAlternateAndEachArrivesOnce) {
  const std::vector<std::string> texts = numbered("alternating", 6);
  const std::vector<std::string> where = putToClusterQueue("QMA", texts);
  ASSERT_EQ(texts.size(), where.size());
  for (size_t i = 1; i < where.size(); ++i) EXPECT_NE(where[i - 1], where[i]) << i;
  EXPECT_EQ(3, std::count(where.begin(), where.end(), "QMB"));
  EXPECT_EQ(3, std::count(where.begin(), where.end(), "QMC"));
  awaitDelivery(texts.size());
  expectEachOnce(texts, where);
}

// Nothing starts the channels but the start commands of the puts, which each queue manager's
// initiator carries out from the channel definitions of the cache.
TEST_F(ThreeQmgrTest, TheInitiatorStartsTheChosenChannelsAndEveryPutArrives) {
  const std::vector<std::string> texts = numbered("started by the initiator", 4);
  const std::vector<std::string> where = putToClusterQueue("QMA", texts);
  awaitDelivery(texts.size());
  expectEachOnce(texts, where);
}

TEST_F(ThreeQmgrTest, WithTheClusterQueuePutInhibitedOnQmbAllGoToQmc) {
  setClusterQueueAtQma("QMB", true);
  // The repository process applies the change on its own time.
  for (int i = 0; i < 200 && choicesOn("QMA", 2, chooseClusterQueue) != "QMC\nQMC\n"; ++i)
    usleep(25000);
  const std::vector<std::string> texts = numbered("inhibited", 4);
  const std::vector<std::string> where = putToClusterQueue("QMA", texts);
  EXPECT_EQ(std::vector<std::string>(4, "QMC"), where);
  awaitDelivery(texts.size());
  std::vector<std::string> atC = browseQueue("QMC", "CQ");
  for (const std::string& t : texts) EXPECT_EQ(1, std::count(atC.begin(), atC.end(), t)) << t;
  EXPECT_TRUE(browseQueue("QMB", "CQ").empty());
  EXPECT_EQ(0, depthOf("QMA", kClusterTransmitQueue));
}

class ThreeQmgrRetryTest : public ThreeQmgrTest {
 protected:
  ThreeQmgrRetryTest() { retries_ = 1; }
};

// QMC's channel could not reach its partner and waits to be retried: the cache shows it, and
// the choice passes it over.
TEST_F(ThreeQmgrRetryTest, WithQmcsChannelDownAllGoToQmb) {
  killAndReap(listener_["QMC"]);
  // The port stays taken, so that no listener of a test running beside this one answers there.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(uint16_t(port_["QMC"]));
  ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a));
  putFor("QMC", "while QMC cannot be reached");
  EXPECT_NE(0, runClusterSender("QMA", "QMC"));
  const std::string state = channelState("QMA", "QMC");
  EXPECT_TRUE(state == "Retrying" || state == "Stopped") << state;
  ASSERT_EQ(1, depthOf("QMA", kClusterTransmitQueue));
  const std::vector<std::string> texts = numbered("stopped", 4);
  const std::vector<std::string> where = putToClusterQueue("QMA", texts);
  EXPECT_EQ(std::vector<std::string>(4, "QMB"), where);
  awaitDelivery(texts.size(), 1);  // QMC's message still waits
  EXPECT_EQ(sorted(texts), sorted(browseQueue("QMB", "CQ")));
  ::close(holder);
}

TEST_F(ThreeQmgrTest, APutOnQmbStaysLocal) {
  const std::vector<std::string> texts = numbered("local", 3);
  EXPECT_EQ(std::vector<std::string>(3, "QMB"), putToClusterQueue("QMB", texts));
  EXPECT_EQ(sorted(texts), sorted(browseQueue("QMB", "CQ")));
  EXPECT_EQ(0, depthOf("QMB", kClusterTransmitQueue));
}

TEST_F(ThreeQmgrTest, AfterQmcIsRemovedAtQmaThePutsGoToQmb) {
  std::string out;
  ASSERT_EQ(0, xkqm("cluster QMA remove-qmgr QMC", &out)) << out;
  for (int i = 0; i < 200 && liveInCache("QMA", "QMC"); ++i) usleep(25000);
  const std::vector<std::string> texts = numbered("after the removal", 4);
  const std::vector<std::string> where = putToClusterQueue("QMA", texts);
  EXPECT_EQ(std::vector<std::string>(4, "QMB"), where);
  awaitDelivery(texts.size());
  expectEachOnce(texts, where);
}

// QMA's workload exit, the scripted one, in either mode, with its workload server.
class ThreeQmgrExitTest : public ThreeQmgrTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ThreeQmgrTest::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream ini(XK_DATA_ROOT "/qmgrs/QMA/qm.ini", std::ios::app);
    ini << "ClusterWorkload:\n   Exit=" << XK_TEST_WORKLOAD_EXIT << "(ScriptedWorkloadExit)\n"
        << "   Mode=" << (GetParam() ? "FAST" : "SAFE") << "\n";
    ini.close();
    server_ = xktest::startQmgrProgram(XK_BIN_DIR "/runxkwlm", "QMA");
    ASSERT_GT(server_, 1);
  }
  void TearDown() override {
    if (server_ > 1) {
      kill(server_, SIGKILL);
      xktest::reap(server_);
    }
    ThreeQmgrTest::TearDown();
  }
  // The exit's script for this process's puts, and what it counted.
  static void steer(char command, uint8_t argument = 0) {
    xktest::Script s(command, argument);
    xkmWorkloadExitUserArea(s.area, nullptr);
  }
  static uint32_t exitCalls() {
    xktest::Script s;
    xkmWorkloadExitUserArea(nullptr, s.area);
    return s.calls();
  }
  pid_t server_ = -1;
};

TEST_P(ThreeQmgrExitTest, TheExitsChoiceSteersThePutsAndEachArrivesOnce) {
  steer('k', 1);
  const std::vector<std::string> first = numbered("first instance", 3);
  std::vector<std::string> where = putToClusterQueue("QMA", first);
  EXPECT_EQ(std::vector<std::string>(3, where[0]), where);
  steer('k', 2);
  const std::vector<std::string> second = numbered("second instance", 3);
  const std::vector<std::string> secondWhere = putToClusterQueue("QMA", second);
  EXPECT_EQ(std::vector<std::string>(3, secondWhere[0]), secondWhere);
  EXPECT_NE(where[0], secondWhere[0]);
  EXPECT_EQ(3u, exitCalls());
  std::vector<std::string> texts = first;
  texts.insert(texts.end(), second.begin(), second.end());
  where.insert(where.end(), secondWhere.begin(), secondWhere.end());
  awaitDelivery(texts.size());
  expectEachOnce(texts, where);
}

TEST_P(ThreeQmgrExitTest, AnExitThatSuppressesTheFunctionStopsThePut) {
  steer('f');
  EXPECT_EQ(std::vector<std::string>{"rc " + std::to_string(XKRC_STOPPED_BY_CLUSTER_EXIT)},
            putToClusterQueue("QMA", {"stopped by the exit"}));
  EXPECT_EQ(0, depthOf("QMA", kClusterTransmitQueue));
}

// After the exit suppressed itself the choice is the queue manager's own again: the puts
// alternate, and the exit is not called again.
TEST_P(ThreeQmgrExitTest, AfterTheExitSuppressesItselfThePutsAlternateWithoutIt) {
  steer('s');
  const std::vector<std::string> texts = numbered("unsteered", 4);
  const std::vector<std::string> where = putToClusterQueue("QMA", texts);
  EXPECT_EQ(1u, exitCalls());
  EXPECT_EQ(2, std::count(where.begin(), where.end(), "QMB"));
  EXPECT_EQ(2, std::count(where.begin(), where.end(), "QMC"));
  awaitDelivery(texts.size());
  expectEachOnce(texts, where);
}

INSTANTIATE_TEST_SUITE_P(Modes, ThreeQmgrExitTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Fast" : "Safe"; });

// QMC's automatic channel ran, so it has sync data and a saved status at QMA; removing QMC
// deletes the channel with both, and QMB stays.
TEST_F(ThreeQmgrTest, RemovingQmcAtQmaDeletesItsAutomaticChannel) {
  putFor("QMC", "before the removal");
  ASSERT_EQ(0, runClusterSender("QMA", "QMC"));
  ASSERT_EQ(1, syncRecords("QMA", "TO.QMC"));
  ASSERT_GT(statusRecords("QMA", "TO.QMC"), 0);
  std::string out;
  ASSERT_EQ(0, xkqm("cluster QMA remove-qmgr QMC", &out)) << out;
  for (int i = 0; i < 200 && liveInCache("QMA", "QMC"); ++i) usleep(25000);
  EXPECT_FALSE(liveInCache("QMA", "QMC"));
  EXPECT_TRUE(liveInCache("QMA", "QMB"));
  EXPECT_EQ(0, syncRecords("QMA", "TO.QMC"));
  EXPECT_EQ(0, statusRecords("QMA", "TO.QMC"));
  EXPECT_EQ(0, depthOf("QMA", kClusterTransmitQueue));
}

// Another live record on QMC's channel keeps the channel: the removal tells it by the 36-byte
// command message, which the sender takes and does not send.
TEST_F(ThreeQmgrTest, WithASecondLiveRecordTheSenderGetsTheCommandAndDoesNotSendIt) {
  SenderDefinition d;
  d.channel = "TO.QMC";
  d.port = port_["QMC"];
  addQmgrRecord("QMA", qmgrRecord("QMC2", "QMC2_ID", d), "QMC2");
  ASSERT_NO_FATAL_FAILURE();
  std::string out;
  ASSERT_EQ(0, xkqm("cluster QMA remove-qmgr QMC", &out)) << out;
  for (int i = 0; i < 200 && depthOf("QMA", kClusterTransmitQueue) == 0; ++i) usleep(25000);
  std::vector<std::string> told = browseQueue("QMA", kClusterTransmitQueue);
  ASSERT_EQ(1u, told.size());
  ASSERT_EQ(36u, told[0].size());
  int32_t command = 0;
  std::memcpy(&command, told[0].data() + 12, sizeof command);
  EXPECT_EQ(kRefreshChannelState, command);

  putFor("QMC", "after the removal");
  EXPECT_EQ(0, runClusterSender("QMA", "QMC"));
  EXPECT_EQ(std::vector<std::string>{"after the removal"}, browseQueue("QMC", "TARGET"));
  EXPECT_EQ(0, depthOf("QMA", kClusterTransmitQueue));
  EXPECT_EQ(0, depthOf("QMC", "SYSTEM.DEAD.LETTER.QUEUE"));
  EXPECT_EQ(1, syncRecords("QMA", "TO.QMC"));
}

TEST_F(ThreeQmgrTest, OnThePartialRepositoryTheRepositoryChoiceAlternates) {
  const std::string names = choicesOn("QMC", 4, chooseRepository);
  EXPECT_TRUE(alternates(names, "QMA", "QMB")) << names;
}

// What the put path of a queue manager asks for each put to CQ.
TEST_F(ThreeQmgrTest, OnQmaTheChoiceOfTheClusterQueueAlternatesBetweenItsHosts) {
  const std::string names = choicesOn("QMA", 4, chooseClusterQueue);
  EXPECT_TRUE(alternates(names, "QMB", "QMC")) << names;
}

TEST_F(ThreeQmgrTest, OnAHostTheChoiceOfTheClusterQueueIsItsOwnInstance) {
  EXPECT_EQ("QMB\nQMB\nQMB\n", choicesOn("QMB", 3, chooseClusterQueue));
}

}  // namespace
}  // namespace xk::test
