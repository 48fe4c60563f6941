#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <string>

#include "cache_fixture.h"
#include "cache_records.h"
#include "repository_dump.h"

namespace {

using namespace xk::cache;
using xktest::clq;
using xktest::clqmgr;
using xktest::cluster;
using xktest::RepositoryCache;

// What the print function wrote, and the answers it gives, one a question.
struct Console {
  std::string out;
  std::deque<std::string> answers;
};

Console* g_console = nullptr;

void print(RFDB*, const char* text, char* reply, uint32_t size) {
  Console* c = g_console;
  c->out += text;
  if (reply == nullptr) return;
  c->out += "\n";
  std::string a = c->answers.empty() ? "" : c->answers.front();
  if (!c->answers.empty()) c->answers.pop_front();
  std::snprintf(reply, size, "%s", a.c_str());
}

std::string golden(const std::string& name) {
  std::ifstream in(std::string(XK_TEST_FIXTURES "/") + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RepositoryDump : public RepositoryCache {
 protected:
  void SetUp() override {
    RepositoryCache::SetUp();
    block_.version = 1;
    block_.print = print;
    block_.hconn = -1;
    block_.context = &ctx_;
    block_.cache = h_;
    g_console = &console_;
    add();
  }
  void add() {
    for (auto [name, uuid, channel, state] :
         {std::tuple{"QMB", "QMB_ID", "TO.QMB", 3u}, std::tuple{"QMC", "QMC_ID", "TO.QMC", 0u}}) {
      auto r = clqmgr(name, uuid, channel, kInUse | kClussdrAuto);
      std::memcpy(r.data() + 196, "the queue manager's channel", 27);
      ClusterRecord c = cluster("CL1");
      void* out = nullptr;
      ASSERT_EQ(0u, rfxAddCLQMGR(&ctx_, h_, 0, r.data(), &c, &out));
      conn_->commit();
      static_cast<ClqmgrRecord*>(out)->channelState = state;
      qmgrs_.push_back(static_cast<ClqmgrRecord*>(out));
    }
    for (auto [name, uuid, clusterName] : {std::tuple{"ABC.ONE", "QMB_ID", "CL1"},
                                            std::tuple{"ABD.TWO", "QMC_ID", "CL2"},
                                            std::tuple{"ABC.THREE", "QMC_ID", "CL1"}}) {
      ClqRecord r = clq(name, uuid);
      r.inhibitPut = 1;
      std::memcpy(r.description, "a cluster queue", 15);
      ClusterRecord c = cluster(clusterName);
      void* out = nullptr;
      ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &r, &c, &out));
      conn_->commit();
      queues_.push_back(static_cast<ClqRecord*>(out));
    }
  }
  std::string run(uint32_t command) {
    console_.out.clear();
    block_.command = command;
    EXPECT_EQ(0u, rfdRepository(&block_));
    return console_.out;
  }
  RFDB block_{};
  Console console_;
  std::vector<ClqmgrRecord*> qmgrs_;
  std::vector<ClqRecord*> queues_;
};

TEST_F(RepositoryDump, AnotherVersionAndAnUnknownCommandAreAnsweredOnly) {
  block_.version = 2;
  EXPECT_EQ("Command Version not supported.", run(rfdENUM_CLQ));
  block_.version = 1;
  EXPECT_EQ("Command not supported.", run(18));
}

TEST_F(RepositoryDump, QueuesWithEveryDetailButStateMatchTheGoldenFile) {
  block_.detail = 0x7FF & ~uint32_t(rfdD_STATE);
  EXPECT_EQ(golden("dump_queues.golden"), run(rfdENUM_CLQ));
}

TEST_F(RepositoryDump, QueueManagersMatchTheGoldenFile) {
  block_.detail = rfdD_FLAGS | rfdD_QMNAME | rfdD_CHANNEL | rfdD_DESCRIPTION | rfdD_UUID |
                    rfdD_CLUSTER;
  EXPECT_EQ(golden("dump_qmgrs.golden"), run(rfdENUM_CLQMGR));
}

TEST_F(RepositoryDump, APrefixQueueFilterAndTheClusterFilterSelect) {
  console_.answers = {"Q", "ABC*", ""};
  run(rfdSET_FILTERS);
  EXPECT_EQ(uint32_t(rfdF_QUEUE), block_.filters);
  EXPECT_EQ(3u, block_.queue.length);
  std::string out = run(rfdENUM_CLQ);
  EXPECT_NE(std::string::npos, out.find("ABC.ONE"));
  EXPECT_NE(std::string::npos, out.find("ABC.THREE"));
  EXPECT_EQ(std::string::npos, out.find("ABD.TWO"));
  console_.answers = {"qL", "CL2", ""};
  run(rfdSET_FILTERS);
  out = run(rfdENUM_CLQ);
  EXPECT_EQ("QLOCAL(ABD.TWO" + std::string(41, ' ') + ") Live    Seq(1)\n", out);
}

TEST_F(RepositoryDump, TheActiveChannelsFilterHidesInactiveChannels) {
  console_.answers = {"A", ""};
  run(rfdSET_FILTERS);
  block_.detail = rfdD_QMNAME;
  std::string out = run(rfdENUM_CLQMGR);
  EXPECT_NE(std::string::npos, out.find("Qm(QMB"));
  EXPECT_EQ(std::string::npos, out.find("Qm(QMC"));
}

TEST_F(RepositoryDump, TheDetailEditorSetsAndClearsItsBits) {
  console_.answers = {">", "ad", ""};
  run(rfdSET_DETAIL);
  EXPECT_EQ(0x7FFu & ~uint32_t(rfdD_ATTRIBUTES | rfdD_DESCRIPTION), block_.detail);
  EXPECT_NE(std::string::npos, console_.out.find("q/Q) Queue          On\n"));
  EXPECT_NE(std::string::npos, console_.out.find("a/A) Attributes     Off\n"));
  EXPECT_NE(std::string::npos, console_.out.find("</>) All options    Off\n"));
  EXPECT_EQ(uint32_t(rfdD_QUEUE), 0x20u);
}

TEST_F(RepositoryDump, SingleDumpsFollowOnlyRecordsOfTheCache) {
  block_.detail = rfdD_STATE;
  block_.pointer = queues_[0];
  std::string out = run(rfdDUMP_CLQ);
  EXPECT_EQ(0u, out.find("QLOCAL(ABC.ONE"));
  EXPECT_NE(std::string::npos, out.find(" Flags(0) MsgId("));
  EXPECT_NE(std::string::npos, out.find(") Prev(0       ) Next("));
  ClqRecord outside = *queues_[0];
  block_.pointer = &outside;
  EXPECT_EQ("", run(rfdDUMP_CLQ));
  block_.pointer = queues_[0];
  EXPECT_EQ("", run(rfdDUMP_CLQMGR));  // not a queue-manager record
  block_.pointer = qmgrs_[1];
  block_.detail = rfdD_CHANNEL;
  EXPECT_EQ(" Channel(TO.QMC              ) Inactive     ChlSeq(0) Live    \n", run(rfdDUMP_CLQMGR));
}

}  // namespace
