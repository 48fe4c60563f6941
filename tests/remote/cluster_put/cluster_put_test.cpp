// Puts to cluster queues through libxkm: QM1's cluster cache is made by its repository process
// and fed by `xkqm cluster add` as the cluster would feed it; the instances are on QM1 itself,
// QMB (channel TO.QMB) and QMC (TO.QMC). The messages for other queue managers wait on QM1's
// cluster transmission queue, the start commands on its initiation queue.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channel_command.h"
#include "cs/shared_memory_fixture.h"
#include "fixtures/qmgr_program.h"
#include "fixtures/workload_script.h"
#include "remote/cluster/cache_records.h"
#include "remote/control/control_fixture.h"
#include "xk_config.h"
#include "xkm.h"

namespace {

using namespace xk::cache;
using xk::test::blank;
using qmtest::Rc;

constexpr char kTransmit[] = "SYSTEM.CLUSTER.TRANSMIT.QUEUE";
constexpr char kInitQueue[] = "SYSTEM.CHANNEL.INITQ";
constexpr int32_t kAllPutInhibited = 2268;

struct Sent {
  XKMD md;
  std::string data;
};

void endProgram(pid_t& pid) {
  if (pid <= 1) return;
  kill(pid, SIGKILL);
  xktest::reap(pid);
  pid = -1;
}

std::string field(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
std::string trimmed(const char* p, size_t n = 48) {
  std::string s = field(p, n);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

class ClusterPut : public xk::test::ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    if (HasFatalFailure()) return;
    conn_.emplace();
    repository_ = xktest::startQmgrProgram(XK_BIN_DIR "/runxkrep", "QM1");
    ASSERT_GT(repository_, 1);
  }
  void TearDown() override {
    endProgram(server_);
    endProgram(repository_);
    conn_.reset();
    ControlTest::TearDown();
  }

  // A cluster queue manager of cluster CL1 and its channel.
  void addQmgr(const std::string& name, const std::string& channel, uint32_t flags = kInUse) {
    std::vector<uint8_t> r = xktest::clqmgr(name, name + "_ID", channel, flags);
    add(name + ".qmgr", r.data(), r.size());
  }
  // An instance of a cluster queue at the queue manager (QM1's own is local).
  void addQueue(const std::string& queue, const std::string& qmgr, uint32_t inhibitPut = 0,
                uint32_t defBind = 0) {
    ClqRecord r = xktest::clq(queue, qmgr + "_ID", 1, qmgr == "QM1" ? uint32_t(kClqLocal) : 0u);
    r.inhibitPut = inhibitPut;
    r.defBind = defBind;
    add(queue + "." + qmgr, &r, sizeof(r));
  }
  // Adds the record, with a cluster record of CL1, to the cache of the queue manager.
  void add(const std::string& name, const void* record, size_t n, const std::string& cache = "QM1") {
    std::string path = std::string(XK_DATA_ROOT) + "/" + name + ".bin";
    ClusterRecord c = xktest::cluster("CL1");
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(record), std::streamsize(n));
    out.write(reinterpret_cast<const char*>(&c), sizeof(c));
    out.close();
    std::string text;
    ASSERT_EQ(0, qmtest::xkqm("cluster " + cache + " add " + path, &text)) << text;
  }
  // QMB and QMC with their channels, and QM1 itself.
  void addQmgrs() {
    addQmgr("QM1", "TO.QM1", kInUse | kQmgrLocal);
    addQmgr("QMB", "TO.QMB");
    addQmgr("QMC", "TO.QMC");
  }
  // Waits until the repository process applied the requests so far: it applies them in order,
  // and a queue only the cluster has opens once its instance is there.
  void awaitCache() {
    addQueue("LAST.ADDED", "QMB");
    ASSERT_TRUE(xktest::eventually([&] {
      Rc r;
      int32_t hobj = conn_->open("LAST.ADDED", XKOO_OUTPUT | XKOO_BIND_NOT_FIXED, &r);
      if (r.cc == XKCC_FAILED) return false;
      conn_->close(hobj);
      return true;
    }));
  }

  // Puts the text; the queue manager it resolved to, or "rc REASON".
  std::string put(int32_t hobj, const std::string& text = "m", XKMD* md = nullptr) {
    XKMD local = XKMD_DEFAULT;
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_NO_SYNCPOINT;
    Rc r;
    XKPUT(conn_->h, hobj, md != nullptr ? md : &local, &pmo, int32_t(text.size()),
          const_cast<char*>(text.data()), &r.cc, &r.reason);
    if (r.cc == XKCC_FAILED) return "rc " + std::to_string(r.reason);
    return trimmed(pmo.resolvedQueueManagerName);
  }
  std::vector<std::string> putsTo(const std::string& queue, int n, int32_t options) {
    Rc r;
    int32_t hobj = conn_->open(queue, options, &r);
    EXPECT_EQ(qmtest::kOk, r) << queue;
    std::vector<std::string> where;
    for (int i = 0; i < n; ++i) where.push_back(put(hobj));
    conn_->close(hobj);
    return where;
  }

  std::vector<Sent> browse(const std::string& queue) {
    int32_t hobj = conn_->open(queue, XKOO_BROWSE);
    std::vector<Sent> out;
    std::vector<char> buffer(8192);
    for (int32_t option = XKGMO_BROWSE_FIRST;; option = XKGMO_BROWSE_NEXT) {
      Sent s{XKMD_DEFAULT, {}};
      XKGMO gmo = XKGMO_DEFAULT;
      gmo.options = option;
      int32_t length = 0;
      Rc r;
      XKGET(conn_->h, hobj, &s.md, &gmo, int32_t(buffer.size()), buffer.data(), &length, &r.cc,
            &r.reason);
      if (r.cc != XKCC_OK) break;
      s.data.assign(buffer.data(), size_t(length));
      out.push_back(s);
    }
    conn_->close(hobj);
    return out;
  }
  // The channels named by the start commands on the initiation queue.
  std::vector<std::string> startCommands() {
    std::vector<std::string> names;
    for (const Sent& s : browse(kInitQueue)) {
      xk::control::ChannelCommand c;
      EXPECT_EQ(xk::control::CommandCheck::ok,
                xk::control::readChannelCommand(reinterpret_cast<const uint8_t*>(s.data.data()),
                                                s.data.size(), c));
      EXPECT_EQ("XKADMIN ", field(s.md.format, 8));
      EXPECT_EQ(xk::control::kStartChannel, c.command);
      for (const auto& n : c.names) names.push_back(blank(field(n.data(), 20), 20));
    }
    return names;
  }

  // The workload exit in qm.ini and its server.
  void nameExit(bool fast) {
    std::ofstream ini(std::string(XK_DATA_ROOT) + "/qmgrs/QM1/qm.ini", std::ios::app);
    ini << "ClusterWorkload:\n   Exit=" << XK_TEST_WORKLOAD_EXIT << "(ScriptedWorkloadExit)\n"
        << "   Mode=" << (fast ? "FAST" : "SAFE") << "\n";
  }
  void startWorkloadServer() {
    server_ = xktest::startQmgrProgram(XK_BIN_DIR "/runxkwlm", "QM1");
    ASSERT_GT(server_, 1);
  }

  std::optional<qmtest::Conn> conn_;
  pid_t repository_ = -1;
  pid_t server_ = -1;
};

TEST_F(ClusterPut, ARemoteInstanceGetsTheTransmissionHeaderAndTheChannelAsCorrelationId) {
  addQmgrs();
  addQueue("CQB", "QMB");
  awaitCache();
  XKMD md = XKMD_DEFAULT;
  std::memcpy(md.correlationId, "APPLICATION.CORRELATION.", 24);
  std::memcpy(md.format, "XKSTR   ", 8);
  md.persistence = XKPER_PERSISTENT;
  int32_t hobj = conn_->open("CQB", XKOO_OUTPUT);
  EXPECT_EQ("QMB", put(hobj, "payload", &md));
  conn_->close(hobj);

  std::vector<Sent> sent = browse(kTransmit);
  ASSERT_EQ(1u, sent.size());
  const Sent& s = sent[0];
  EXPECT_EQ(blank("TO.QMB", 24), field(s.md.correlationId, 24));
  EXPECT_EQ(XKFMT_XMIT_Q_HEADER, field(s.md.format, 8));
  EXPECT_EQ(XKPER_PERSISTENT, s.md.persistence);
  ASSERT_EQ(428u + 7u, s.data.size());
  EXPECT_EQ("XQH ", s.data.substr(0, 4));
  EXPECT_EQ(std::string("\1\0\0\0", 4), s.data.substr(4, 4));
  EXPECT_EQ(blank("CQB", 48), s.data.substr(8, 48));
  EXPECT_EQ(blank("QMB", 48), s.data.substr(56, 48));
  XKMD embedded = XKMD_DEFAULT;
  std::memcpy(&embedded, s.data.data() + 104, 324);
  EXPECT_EQ("MD  ", field(embedded.eyeCatcher, 4));
  EXPECT_EQ("APPLICATION.CORRELATION.", field(embedded.correlationId, 24));
  EXPECT_EQ("XKSTR   ", field(embedded.format, 8));
  EXPECT_EQ(field(s.md.messageId, 24), field(embedded.messageId, 24));
  EXPECT_EQ("payload", s.data.substr(428));
  // TO.QMB has no agent: its start command waits for the initiator.
  EXPECT_EQ(std::vector<std::string>{blank("TO.QMB", 20)}, startCommands());
}

TEST_F(ClusterPut, AStartCommandGoesOnlyForAChannelThatNoAgentRuns) {
  addQmgrs();
  addQueue("CQB", "QMB");
  addQueue("CQC", "QMC");
  awaitCache();
  xk::test::AgentChild agent("TO.QMB");
  ASSERT_TRUE(agent.ready());
  EXPECT_EQ((std::vector<std::string>{"QMB", "QMB"}), putsTo("CQB", 2, XKOO_OUTPUT));
  EXPECT_TRUE(startCommands().empty());
  EXPECT_EQ((std::vector<std::string>{"QMC"}), putsTo("CQC", 1, XKOO_OUTPUT));
  EXPECT_EQ(std::vector<std::string>{blank("TO.QMC", 20)}, startCommands());
}

TEST_F(ClusterPut, EachPutChoosesUnlessTheOpenBinds) {
  addQmgrs();
  addQueue("CQ", "QMB");
  addQueue("CQ", "QMC");
  addQueue("CQN", "QMB", 0, 1);  // bound not fixed by default
  addQueue("CQN", "QMC", 0, 1);
  awaitCache();
  struct Case {
    const char* queue;
    int32_t options;
    bool alternates;
  } cases[] = {
      {"CQ", XKOO_OUTPUT | XKOO_BIND_NOT_FIXED, true},
      {"CQ", XKOO_OUTPUT | XKOO_BIND_ON_OPEN, false},
      {"CQ", XKOO_OUTPUT, false},   // as the queue's default: on open
      {"CQN", XKOO_OUTPUT, true},   // as the queue's default: not fixed
      {"CQN", XKOO_OUTPUT | XKOO_BIND_ON_OPEN, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> where = putsTo(c.queue, 4, c.options);
    ASSERT_EQ(4u, where.size());
    for (const std::string& w : where) EXPECT_TRUE(w == "QMB" || w == "QMC") << w;
    if (c.alternates) {
      EXPECT_NE(where[0], where[1]) << c.queue << " " << c.options;
      EXPECT_EQ(where[0], where[2]);
      EXPECT_EQ(where[1], where[3]);
    } else {
      EXPECT_EQ(std::vector<std::string>(4, where[0]), where) << c.queue << " " << c.options;
    }
  }
  EXPECT_EQ(20u, browse(kTransmit).size());
}

TEST_F(ClusterPut, APut1ChoosesAsAPutDoes) {
  addQmgrs();
  addQueue("CQ", "QMB");
  addQueue("CQ", "QMC");
  awaitCache();
  std::vector<std::string> where;
  for (int i = 0; i < 2; ++i) {
    XKOD od = qmtest::descriptor("CQ");
    XKMD md = XKMD_DEFAULT;
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_NO_SYNCPOINT;
    Rc r;
    char text[] = "one";
    XKPUT1(conn_->h, &od, &md, &pmo, 3, text, &r.cc, &r.reason);
    ASSERT_EQ(qmtest::kOk, r);
    where.push_back(trimmed(pmo.resolvedQueueManagerName));
    EXPECT_EQ(blank("", 48), field(od.ObjectQMgrName, 48));
  }
  EXPECT_NE(where[0], where[1]);
  EXPECT_EQ(2u, browse(kTransmit).size());
}

TEST_F(ClusterPut, AnInstanceOfThisQueueManagerTakesThePutsWhileItsPutsAreAllowed) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("define QM1 local CQ", &out)) << out;
  ASSERT_EQ(0, qmtest::xkqm("define QM1 local CQI", &out)) << out;
  addQmgrs();
  addQueue("CQ", "QM1");
  addQueue("CQ", "QMB");
  addQueue("CQI", "QM1", 1);  // the cluster sees the local instance put-inhibited
  addQueue("CQI", "QMB");
  awaitCache();
  EXPECT_EQ(std::vector<std::string>(3, "QM1"), putsTo("CQ", 3, XKOO_OUTPUT | XKOO_BIND_NOT_FIXED));
  EXPECT_EQ(3u, browse("CQ").size());
  EXPECT_EQ(std::vector<std::string>(2, "QMB"), putsTo("CQI", 2, XKOO_OUTPUT | XKOO_BIND_NOT_FIXED));
  EXPECT_EQ(2u, browse(kTransmit).size());
}

TEST_F(ClusterPut, ALocalQueueThatTheClusterDoesNotHaveHereStaysLocal) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("define QM1 local CQ", &out)) << out;
  addQmgrs();
  addQueue("CQ", "QMB");
  addQueue("CQX", "QMB");
  awaitCache();
  EXPECT_EQ(std::vector<std::string>(2, "QM1"), putsTo("CQ", 2, XKOO_OUTPUT));
  EXPECT_EQ(2u, browse("CQ").size());
  EXPECT_TRUE(browse(kTransmit).empty());
}

TEST_F(ClusterPut, PutInhibitedAndUnknownQueuesGetTheirReasons) {
  addQmgrs();
  addQueue("CQH", "QMB", 1);
  addQueue("CQH", "QMC", 1);
  addQueue("CQ1", "QMB", 1);
  addQueue("CQ1", "QMC");
  awaitCache();
  Rc r;
  // Every instance put-inhibited: a put fails, so does an open that binds.
  int32_t hobj = conn_->open("CQH", XKOO_OUTPUT | XKOO_BIND_NOT_FIXED, &r);
  ASSERT_EQ(qmtest::kOk, r);
  EXPECT_EQ("rc " + std::to_string(kAllPutInhibited), put(hobj));
  conn_->close(hobj);
  conn_->open("CQH", XKOO_OUTPUT | XKOO_BIND_ON_OPEN, &r);
  EXPECT_EQ((Rc{XKCC_FAILED, kAllPutInhibited}), r);
  EXPECT_EQ(std::vector<std::string>(3, "QMC"), putsTo("CQ1", 3, XKOO_OUTPUT | XKOO_BIND_NOT_FIXED));
  // A name that neither QM1 nor the cluster has; and a cluster queue of other queue managers
  // cannot be read here.
  conn_->open("NOWHERE", XKOO_OUTPUT, &r);
  EXPECT_EQ((Rc{XKCC_FAILED, XKRC_UNKNOWN_OBJECT_NAME}), r);
  conn_->open("CQ1", XKOO_INPUT_SHARED, &r);
  EXPECT_EQ((Rc{XKCC_FAILED, XKRC_UNKNOWN_OBJECT_NAME}), r);
  // The handle of a cluster queue serves puts and nothing else.
  hobj = conn_->open("CQ1", XKOO_OUTPUT, &r);
  std::string text;
  EXPECT_EQ((Rc{XKCC_FAILED, XKRC_NOT_OPEN_FOR_INPUT}), conn_->get(hobj, text));
  conn_->inqInt(hobj, XKIA_CURRENT_Q_DEPTH, &r);
  EXPECT_EQ((Rc{XKCC_FAILED, XKRC_NOT_OPEN_FOR_INQUIRE}), r);
  EXPECT_EQ((Rc{XKCC_FAILED, XKRC_OPTION_NOT_VALID_FOR_TYPE}), conn_->close(hobj, XKCO_DELETE));
  EXPECT_EQ(qmtest::kOk, conn_->close(hobj));
  EXPECT_EQ(-1, hobj);
  EXPECT_EQ((Rc{XKCC_FAILED, XKRC_HOBJ_ERROR}), conn_->close(hobj));
  EXPECT_EQ(3u, browse(kTransmit).size());
}

TEST_F(ClusterPut, TheClusterTransmissionQueueDecidesWhetherARemoteInstanceTakesAPut) {
  addQmgrs();
  addQueue("CQB", "QMB");
  awaitCache();
  struct Case {
    const char* alter;
    std::string result;
  } cases[] = {
      {"INHIBIT_PUT=1", "rc " + std::to_string(XKRC_PUT_INHIBITED)},
      {"INHIBIT_PUT=0 USAGE=0", "rc " + std::to_string(XKRC_XMIT_Q_USAGE_ERROR)},
      {"USAGE=1", "QMB"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(0, qmtest::xkqm(std::string("alter QM1 local ") + kTransmit + " " + c.alter, &out))
        << out;
    EXPECT_EQ(std::vector<std::string>{c.result}, putsTo("CQB", 1, XKOO_OUTPUT | XKOO_BIND_NOT_FIXED))
        << c.alter;
  }
  EXPECT_EQ(1u, browse(kTransmit).size());
  // Only the put that went asked for the channel's start.
  EXPECT_EQ(std::vector<std::string>{blank("TO.QMB", 20)}, startCommands());
}

// QMB, a second queue manager with a cache of its own, hosts instances of CQ and CQI: its puts
// to CQ stay there; its cache has its CQI put-inhibited, so those go to QMC. QM1's puts to CQ go
// to QMB and QMC in turn.
TEST_F(ClusterPut, APutOnTheQueueManagerThatHostsAnInstanceStaysThere) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("create QMB", &out)) << out;
  ASSERT_EQ(0, qmtest::xkqm("start QMB", &out)) << out;
  ASSERT_EQ(0, qmtest::xkqm("define QMB local CQ", &out)) << out;
  ASSERT_EQ(0, qmtest::xkqm("define QMB local CQI", &out)) << out;
  pid_t repositoryB = xktest::startQmgrProgram(XK_BIN_DIR "/runxkrep", "QMB");
  ASSERT_GT(repositoryB, 1);
  std::vector<uint8_t> self = xktest::clqmgr("QMB", "QMB_ID", "TO.QMB", kInUse | kQmgrLocal);
  std::vector<uint8_t> other = xktest::clqmgr("QMC", "QMC_ID", "TO.QMC", kInUse);
  add("b.self", self.data(), self.size(), "QMB");
  add("b.other", other.data(), other.size(), "QMB");
  for (const char* queue : {"CQ", "CQI"}) {
    ClqRecord hosted = xktest::clq(queue, "QMB_ID", 1, kClqLocal);
    hosted.inhibitPut = std::string(queue) == "CQI";
    ClqRecord remote = xktest::clq(queue, "QMC_ID");
    add(std::string("b.hosted.") + queue, &hosted, sizeof(hosted), "QMB");
    add(std::string("b.remote.") + queue, &remote, sizeof(remote), "QMB");
  }
  addQmgrs();
  addQueue("CQ", "QMB");
  addQueue("CQ", "QMC");
  awaitCache();

  std::vector<std::string> fromQmb;
  std::thread([&] {
    char name[48];
    std::memcpy(name, blank("QMB", 48).data(), 48);
    int32_t hconn = -1;
    Rc r;
    XKCONN(name, &hconn, &r.cc, &r.reason);
    ASSERT_EQ(qmtest::kOk, r);
    auto put1 = [&](const char* queue) {
      XKOD od = qmtest::descriptor(queue);
      XKMD md = XKMD_DEFAULT;
      XKPMO pmo = XKPMO_DEFAULT;
      pmo.options = XKPMO_NO_SYNCPOINT;
      char text[] = "b";
      XKPUT1(hconn, &od, &md, &pmo, 1, text, &r.cc, &r.reason);
      return r.cc == XKCC_FAILED ? "rc " + std::to_string(r.reason)
                                 : trimmed(pmo.resolvedQueueManagerName);
    };
    // QMB's repository process has applied its requests once CQI's puts leave.
    EXPECT_TRUE(xktest::eventually([&] { return put1("CQI") == "QMC"; }));
    for (int i = 0; i < 3; ++i) fromQmb.push_back(put1("CQ"));
    XKDISC(&hconn, &r.cc, &r.reason);
  }).join();
  EXPECT_EQ(std::vector<std::string>(3, "QMB"), fromQmb);
  EXPECT_EQ(3, xk::test::depthOf("QMB", "CQ"));
  EXPECT_EQ(1, xk::test::depthOf("QMB", "SYSTEM.CLUSTER.TRANSMIT.QUEUE"));
  std::vector<std::string> fromQm1 = putsTo("CQ", 2, XKOO_OUTPUT | XKOO_BIND_NOT_FIXED);
  EXPECT_NE(fromQm1[0], fromQm1[1]);
  EXPECT_EQ(2u, browse(kTransmit).size());
  qmtest::xkqm("stop QMB");
  endProgram(repositoryB);
}

class ClusterPutExit : public ClusterPut, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ClusterPut::SetUp();
    if (HasFatalFailure()) return;
    nameExit(fast());
    startWorkloadServer();
    if (HasFatalFailure()) return;
    addQmgrs();
    addQueue("CQ", "QMB");
    addQueue("CQ", "QMC");
    awaitCache();
  }
  bool fast() const { return GetParam(); }
  // Sets the exit's script; the user area it leaves.
  xktest::Script steer(char command, uint8_t argument = 0) {
    xktest::Script s(command, argument);
    xkmWorkloadExitUserArea(s.area, nullptr);
    return s;
  }
  static xktest::Script area() {
    xktest::Script s;
    xkmWorkloadExitUserArea(nullptr, s.area);
    return s;
  }
};

TEST_P(ClusterPutExit, TheExitChoosesTheDestination) {
  steer('k', 2);
  std::vector<std::string> second = putsTo("CQ", 3, XKOO_OUTPUT | XKOO_BIND_NOT_FIXED);
  EXPECT_EQ(std::vector<std::string>(3, second[0]), second);
  xktest::Script s = area();
  EXPECT_EQ(3u, s.calls());
  EXPECT_EQ(1u, s.inits());
  EXPECT_EQ(2u, s.lastCount());
  steer('k', 1);
  std::vector<std::string> first = putsTo("CQ", 3, XKOO_OUTPUT | XKOO_BIND_NOT_FIXED);
  EXPECT_EQ(std::vector<std::string>(3, first[0]), first);
  EXPECT_NE(first[0], second[0]);
  // The exit ran in this process only in fast mode.
  void* loaded = dlopen(XK_TEST_WORKLOAD_EXIT, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(fast(), loaded != nullptr);
  if (loaded != nullptr) dlclose(loaded);
}

TEST_P(ClusterPutExit, AnExitThatSuppressesTheFunctionStopsThePut) {
  steer('f');
  EXPECT_EQ("rc " + std::to_string(XKRC_STOPPED_BY_CLUSTER_EXIT),
            putsTo("CQ", 1, XKOO_OUTPUT | XKOO_BIND_NOT_FIXED)[0]);
  EXPECT_TRUE(browse(kTransmit).empty());
}

TEST_P(ClusterPutExit, AfterTheExitSuppressesItselfNoProcessCallsIt) {
  steer('s');
  std::vector<std::string> where = putsTo("CQ", 4, XKOO_OUTPUT | XKOO_BIND_NOT_FIXED);
  EXPECT_EQ(1u, area().calls());
  EXPECT_NE(where[0], where[1]);
  EXPECT_EQ(where[0], where[2]);
  // Another process that would have its puts steered leaves the choice alone too.
  int status = qmtest::inChild([] {
    qmtest::Conn c;
    xktest::Script s('k', 1);
    xkmWorkloadExitUserArea(s.area, nullptr);
    for (int i = 0; i < 2; ++i) {
      int32_t hobj = c.open("CQ", XKOO_OUTPUT);
      c.put(hobj, "child");
      c.close(hobj);
    }
    xkmWorkloadExitUserArea(nullptr, s.area);
    return int(s.calls());
  });
  EXPECT_EQ(0, status);
  EXPECT_EQ(6u, browse(kTransmit).size());
}

INSTANTIATE_TEST_SUITE_P(Modes, ClusterPutExit, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Fast" : "Safe"; });

}  // namespace
