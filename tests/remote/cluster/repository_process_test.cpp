// The repository process stand-in runxkrep: a real process on the queue manager's shared
// subpool, killed with -9 and started again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "cache_records.h"
#include "cluster_cache.h"
#include "channel_command.h"
#include "channel_context.h"
#include "cs/shared_memory_fixture.h"
#include "platform/qmgr_fixture.h"
#include "fixtures/qmgr_program.h"
#include "startup.h"
#include "xk_config.h"
#include "xkm.h"

namespace {

using namespace xk::cache;

class RepositoryProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(0, qmtest::xkqm("create QMR", &out)) << out;
    ASSERT_EQ(0, qmtest::xkqm("start QMR", &out)) << out;
    running_ = true;
    int32_t cc = 0;
    int32_t reason = 0;
    HSUBPOOL pool{};
    qmtest::Conn c;
    lpiQueryHpool(c.h, &pool, &cc, &reason);
    if (cc == XKCC_FAILED) GTEST_SKIP() << "the queue manager has no shared subpool yet (" << reason << ")";
  }
  void TearDown() override {
    if (running_) qmtest::xkqm("stop QMR");
    xktest::endQmgrProgram(repository_);
  }
  // Starts runxkrep and waits for its first line (its pid, once the cache is made and restored).
  void startRepository(bool parkBeforeCommit = false) {
    if (parkBeforeCommit) setenv("XKREP_PARK_BEFORE_COMMIT", "1", 1);
    repository_ = xktest::startQmgrProgram(XK_BIN_DIR "/runxkrep", "QMR");
    unsetenv("XKREP_PARK_BEFORE_COMMIT");
    ASSERT_GT(repository_, 0);
  }
  std::string image(const std::string& name, const void* record, size_t n, const ClusterRecord* c) {
    std::string path = std::string(XK_DATA_ROOT) + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(record), std::streamsize(n));
    if (c != nullptr) out.write(reinterpret_cast<const char*>(c), sizeof(*c));
    return path;
  }
  // Queries in a child attached to the cache without force; the matches, or -1 (also when the
  // cache is not ready).
  int queueInstances(const std::string& queue) {
    int status = xktest::inChild([queue] {
      qmtest::Conn c;
      const HSUBPOOL pool = xktest::attachToQmgrSubpool(c);
      RWRK ctx{};
      std::memcpy(ctx.errorBlock.eyeCatcher, "RERR", 4);
      ctx.subpool = pool;
      ctx.connectionHandle = c.h;
      void* h = nullptr;
      if (rfxConnectCache(&ctx, &h, 0) != 0) return 255;
      uint32_t n = 0;
      int32_t set = 0;
      CHILD_CHECK(rfxQueryCLQ(&ctx, h, 0, 0, xktest::blank(queue).c_str(), nullptr, &n, nullptr,
                              &set) == 0);
      rfxDisconnectCache(&ctx, h);
      return int(n);
    });
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
  }
  // The messages on the repository queue with this correlation identifier (browsed while no
  // repository process holds the queue).
  int records(const char* correl) {
    qmtest::Conn c;
    int32_t hobj = c.open("SYSTEM.CLUSTER.REPOSITORY.QUEUE", XKOO_BROWSE);
    int n = 0;
    for (int32_t option = XKGMO_BROWSE_FIRST;; option = XKGMO_BROWSE_NEXT, ++n) {
      XKMD md = XKMD_DEFAULT;
      std::memcpy(md.correlationId, correl, 24);
      XKGMO gmo = XKGMO_DEFAULT;
      gmo.options = option | XKGMO_ACCEPT_TRUNCATED_MSG;
      char byte = 0;
      int32_t length = 0;
      qmtest::Rc r;
      XKGET(c.h, hobj, &md, &gmo, 1, &byte, &length, &r.cc, &r.reason);
      if (r.cc == XKCC_FAILED) break;
    }
    c.close(hobj);
    return n;
  }
  void expectExitedCleanly() {
    int status = 0;
    ASSERT_EQ(repository_, waitpid(repository_, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    repository_ = -1;
  }
  // Cluster queue managers QMB and QMC in cluster CL1, each on its channel TO.<name>.
  void addQmgrs() {
    std::string out;
    ClusterRecord c = xktest::cluster("CL1");
    for (auto [name, uuid] : {std::pair{"QMB", "QMB_ID"}, std::pair{"QMC", "QMC_ID"}}) {
      std::vector<uint8_t> m = xktest::clqmgr(name, uuid, std::string("TO.") + name, kInUse);
      ASSERT_EQ(0, qmtest::xkqm("cluster QMR add " + image(std::string(name) + ".bin", m.data(),
                                                           m.size(), &c), &out)) << out;
    }
  }
  // Dumps with the steps until pred holds of the output (about five seconds at most); the last
  // output in *out.
  template <class Pred>
  bool dumpUntil(const std::string& steps, std::string* out, Pred pred) {
    for (int i = 0; i < 100; ++i) {
      if (qmtest::xkqm("cluster QMR dump " + steps, out) == 0 && pred(*out)) return true;
      usleep(50000);
    }
    return false;
  }
  // The journal of the cluster commands that the repository process read.
  static std::string journal() {
    std::ifstream in(std::string(XK_DATA_ROOT) + "/qmgrs/QMR/cluster_commands.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  bool running_ = false;
  pid_t repository_ = -1;
};

TEST_F(RepositoryProcess, AppliesRequestsAndRestoresThemAfterAKill) {
  startRepository();
  ClqRecord q = xktest::clq("Q1", "ID.A");
  ClusterRecord c = xktest::cluster("CL1");
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR add " + image("q1.bin", &q, sizeof(q), &c), &out)) << out;
  ASSERT_TRUE(xktest::eventually([&] { return queueInstances("Q1") == 1; }));
  kill(repository_, SIGKILL);
  waitpid(repository_, nullptr, 0);
  startRepository();
  EXPECT_EQ(1, queueInstances("Q1"));
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR delete " + image("q1d.bin", &q, sizeof(q), nullptr) + " 3", &out));
  ASSERT_TRUE(xktest::eventually([&] { return queueInstances("Q1") == 0; }));
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR checkpoint", &out));
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR collect", &out));
  ASSERT_EQ(0, qmtest::xkqm("stop QMR", &out));
  running_ = false;
  expectExitedCleanly();
}

// The stop ends the repository process before the queue manager refuses calls, so its last
// checkpoint is written and replaces the object records; the next start restores from it.
TEST_F(RepositoryProcess, AStopWritesTheLastCheckpointThatTheNextStartRestores) {
  startRepository();
  ClqRecord q1 = xktest::clq("Q1", "ID.A");
  ClqRecord q2 = xktest::clq("Q2", "ID.B");
  ClusterRecord c = xktest::cluster("CL1");
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR add " + image("q1.bin", &q1, sizeof(q1), &c), &out)) << out;
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR add " + image("q2.bin", &q2, sizeof(q2), &c), &out)) << out;
  ASSERT_TRUE(xktest::eventually([&] { return queueInstances("Q2") == 1; }));
  ASSERT_EQ(0, qmtest::xkqm("stop QMR", &out)) << out;
  running_ = false;
  expectExitedCleanly();
  ASSERT_EQ(0, qmtest::xkqm("start QMR", &out)) << out;
  running_ = true;
  EXPECT_EQ(0, records("CACHE_OBJECT_RECORD     "));
  EXPECT_EQ(1, records("CACHE_CHECKPOINT_RECORD "));
  startRepository();
  EXPECT_EQ(1, queueInstances("Q1"));
  EXPECT_EQ(1, queueInstances("Q2"));
}

TEST_F(RepositoryProcess, AKillBeforeTheCommitOfARequestLeavesItForTheNextRepositoryProcess) {
  startRepository(true);
  ClqRecord q = xktest::clq("Q2", "ID.A");
  ClusterRecord c = xktest::cluster("CL1");
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR add " + image("q2.bin", &q, sizeof(q), &c), &out)) << out;
  int status = 0;
  ASSERT_EQ(repository_, waitpid(repository_, &status, WUNTRACED));
  ASSERT_TRUE(WIFSTOPPED(status));  // applied, not committed
  kill(repository_, SIGKILL);
  waitpid(repository_, nullptr, 0);
  startRepository();
  ASSERT_TRUE(xktest::eventually([&] { return queueInstances("Q2") == 1; }));
}

TEST_F(RepositoryProcess, AHostileEntryLeavesTheCacheUnready) {
  qmtest::Conn c;
  XKOD od = qmtest::descriptor("SYSTEM.CLUSTER.REPOSITORY.QUEUE");
  XKMD md = XKMD_DEFAULT;
  std::memcpy(md.correlationId, "CACHE_OBJECT_RECORD     ", 24);
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = XKPMO_NO_SYNCPOINT;
  char entry[8] = {8, 0, 'Z', 0, 1, 2, 3, 4};
  qmtest::Rc r;
  XKPUT1(c.h, &od, &md, &pmo, sizeof(entry), entry, &r.cc, &r.reason);
  ASSERT_EQ(0, r.cc);
  startRepository();
  EXPECT_EQ(-1, queueInstances("Q1"));  // attaching without force fails
}

// The dump verb of the control command attaches to the cache of the running repository
// process and prints it through the dump engine.
TEST_F(RepositoryProcess, TheDumpCommandPrintsTheCacheOfARunningRepository) {
  startRepository();
  std::string out;
  ASSERT_NO_FATAL_FAILURE(addQmgrs());
  ClqRecord q = xktest::clq("CQ", "QMB_ID");
  std::memcpy(q.description, "a cluster queue", 15);
  ClusterRecord c = xktest::cluster("CL1");
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR add " + image("cq.bin", &q, sizeof(q), &c), &out)) << out;
  ASSERT_TRUE(xktest::eventually([&] { return queueInstances("CQ") == 1; }));
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR dump", &out)) << out;
  std::ifstream golden(XK_TEST_FIXTURES "/dump_command.golden");
  std::string expected((std::istreambuf_iterator<char>(golden)), {});
  EXPECT_EQ(expected, out);
  // The detail editor reads its answers from standard input: 'M' alone leaves the names.
  std::ofstream(std::string(XK_DATA_ROOT) + "/answers") << "<\nM\n\n";
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR dump detail qmgrs < " XK_DATA_ROOT "/answers", &out))
      << out;
  EXPECT_NE(out.find("Qm(QMB"), std::string::npos) << out;
  EXPECT_EQ(out.find("Channel(TO.QMB"), std::string::npos) << out;
  EXPECT_EQ(1, qmtest::xkqm("cluster QMR dump nonsense", &out));
}

// The store's views through the control command: each step's first line, in order, from the
// cache of the running repository process.
TEST_F(RepositoryProcess, TheDumpCommandWalksTheStoreStepByStep) {
  startRepository();
  ASSERT_NO_FATAL_FAILURE(addQmgrs());
  ASSERT_TRUE(xktest::eventually([&] {
    std::string out;
    return qmtest::xkqm("cluster QMR dump detail=4 qmgrs", &out) == 0 &&
           out.find("Qm(QMC") != std::string::npos;
  }));
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR dump summary check freechains registrations "
                            "subscriptions detail=4 all xmitq area=0,40",
                            &out))
      << out;
  size_t at = 0;
  for (const char* expected :
       {"Cache Size          = ", "|CLQM:m|", "|Cache Used ", " Areas in cache\n", "@",
        " PID=", "Qm(QMB", "Qm(QMB", "Qm(QMB", "No messages found.\n", "00000000: ",
        "00000014: "}) {
    size_t found = out.find(expected, at);
    ASSERT_NE(std::string::npos, found) << expected << " after " << at << " in\n" << out;
    at = found + 1;
  }
  EXPECT_EQ(std::string::npos, out.find("WARNING")) << out;
  EXPECT_EQ(std::string::npos, out.find("not found in areas")) << out;
  EXPECT_EQ(1, qmtest::xkqm("cluster QMR dump area=xyz", &out));
}

TEST_F(RepositoryProcess, TheDumpCommandFailsWithoutACache) {
  std::string out;
  EXPECT_EQ(2, qmtest::xkqm("cluster QMR dump", &out));
  EXPECT_NE(out.find("Failed to access repository. Reason="), std::string::npos) << out;
}

TEST_F(RepositoryProcess, ChannelCommandsOnTheCommandQueueAreJournaled) {
  startRepository();
  uint8_t message[xk::control::kLongestCommand];
  for (int32_t command : {xk::control::kClusterChannelChange, xk::control::kClusterRefresh}) {
    size_t n = xk::control::writeChannelCommand(command, "TO.QMC              ", message,
                                                sizeof(message));
    ASSERT_GT(n, 0u);
    XKMD md = XKMD_DEFAULT;
    std::memcpy(md.format, "XKADMIN ", 8);
    qmtest::Conn c;
    ASSERT_EQ(0, c.put1("SYSTEM.CLUSTER.COMMAND.QUEUE",
                        std::string(reinterpret_cast<char*>(message), n), XKPMO_NO_SYNCPOINT, &md)
                     .cc);
  }
  EXPECT_TRUE(xktest::eventually([] { return journal() == "1027 TO.QMC\n1006 TO.QMC\n"; }))
      << journal();
}

TEST_F(RepositoryProcess, RemovingAQueueManagerDeletesEveryRecordOfItsName) {
  startRepository();
  std::string out;
  ASSERT_NO_FATAL_FAILURE(addQmgrs());
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR remove-qmgr QMC", &out)) << out;
  EXPECT_TRUE(dumpUntil("detail=4 qmgrs", &out, [](const std::string& text) {
    return text.find("Qm(QMC") == std::string::npos || text.find("Deleted") != std::string::npos;
  })) << out;
  EXPECT_NE(out.find("Qm(QMB"), std::string::npos) << out;
  EXPECT_EQ(1, qmtest::xkqm("cluster QMR remove-qmgr", &out));
}

// The automatic channel of the removed queue manager has no definition that can be deleted
// here: the object stays, marked TBD, and the next repository process's restore asks for the
// channel again with command 1027, which it journals.
TEST_F(RepositoryProcess, AnUndeletableChannelIsAskedForAgainAfterARestart) {
  startRepository();
  std::string out;
  ClusterRecord c = xktest::cluster("CL1");
  std::vector<uint8_t> m = xktest::clqmgr("QMC", "QMC_ID", "TO.QMC", kInUse | kClussdrAuto);
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR add " + image("qmc.bin", m.data(), m.size(), &c), &out))
      << out;
  ASSERT_EQ(0, qmtest::xkqm("cluster QMR remove-qmgr QMC", &out)) << out;
  auto tbd = [](const std::string& text) {
    return text.find("TBD )\nQm(" + xktest::blank("QMC") + ") Live") != std::string::npos;
  };
  ASSERT_TRUE(dumpUntil("detail=5 qmgrs", &out, tbd)) << out;
  kill(repository_, SIGKILL);
  waitpid(repository_, nullptr, 0);
  startRepository();
  EXPECT_TRUE(xktest::eventually([] { return journal() == "1027 TO.QMC\n"; })) << journal();
  EXPECT_TRUE(dumpUntil("detail=5 qmgrs", &out, tbd)) << out;
}

}  // namespace
