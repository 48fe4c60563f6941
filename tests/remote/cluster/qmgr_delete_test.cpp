/*
 * Checks what deleting a cluster queue-manager record does to its channel: the channel is deleted,
 * a command message is put for it, or it is left alone, depending on the record's flags, the
 * options and other live records on the same channel. The real channel delete is replaced by
 * recordDelete, which notes its calls in g_deleted and answers with g_deleteResult. Messages are
 * read by browsing the cluster transmission queue. Both globals are shared by the tests and reset
 * in SetUp, so a test sets g_deleteResult only after that.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "cache_records.h"
#include "qmgr_channel.h"
#include "xkcf.h"

namespace {

using namespace xk::cache;
using xktest::blank;
using xktest::clqmgr;
using xktest::cluster;
using xktest::RepositoryCache;

// Blank padded to 24 characters, the full length of a correlation identifier.
constexpr char kObjectCorrel[] = "CACHE_OBJECT_RECORD     ";

struct Deleted {
  std::string channel;
  uint32_t options;
  // True when the definition handed over begins with the same channel name as the one named in the
  // call.
  bool sameDefinition;
};
std::vector<Deleted> g_deleted;
xecReturnCode g_deleteResult = 0;

xecReturnCode recordDelete(uint32_t options, const char* channel, uint8_t* definition, RWRK*) {
  // The name is copied at its fixed length, trailing blanks included, so tests compare it with a
  // blank-padded name.
  g_deleted.push_back({std::string(channel, kChannelNameLength), options,
                       std::memcmp(definition, channel, kChannelNameLength) == 0});
  return g_deleteResult;
}

class QmgrDelete : public RepositoryCache {
 protected:
  void SetUp() override {
    RepositoryCache::SetUp();
    g_deleted.clear();
    g_deleteResult = 0;
    // The hook belongs to no object, so TearDown must remove it or later tests in the same program
    // would still end up in recordDelete.
    setChannelDeleteForTest(recordDelete);
  }
  void TearDown() override {
    setChannelDeleteForTest(nullptr);
    RepositoryCache::TearDown();
  }
  ClqmgrRecord* addQmgr(const std::string& name, const std::string& uuid, const std::string& channel,
                        uint32_t flags, std::vector<const char*> clusters = {"CL1"}) {
    auto r = clqmgr(name, uuid, channel, flags);
    void* out = nullptr;
    for (const char* c : clusters) {
      ClusterRecord cr = cluster(c);
      // The first round adds the local record. Later rounds pass the object already stored, so
      // {"CL1", "CL2"} gives one object with two clusters and not two objects. The pointer
      // returned leads into the cache, which lets a test watch status and flags change.
      EXPECT_EQ(0u, rfxAddCLQMGR(&ctx_, h_, 0, out ? out : r.data(), &cr, &out));
      conn_->commit();
    }
    return static_cast<ClqmgrRecord*>(out);
  }
  // Deletes one cluster of the record (its last one deletes the whole object).
  xecReturnCode remove(ClqmgrRecord* r, uint32_t options = 0, const char* clusterName = "CL1") {
    ClusterRecord c = cluster(clusterName);
    void* out = nullptr;
    xecReturnCode rc = rfxDeleteCLQMGR(&ctx_, h_, options, r, &c, &out);
    conn_->commit();
    return rc;
  }
  // The messages waiting on the cluster transmission queue.
  std::vector<std::pair<XKMD, std::string>> transmitted() {
    qmtest::Conn& c = *conn_;
    int32_t hobj = c.open("SYSTEM.CLUSTER.TRANSMIT.QUEUE", XKOO_BROWSE);
    std::vector<std::pair<XKMD, std::string>> out;
    std::vector<char> buffer(4096);
    // Browsing leaves the messages on the queue, so this can be called repeatedly. A non-zero
    // completion code, normally the end of the queue, stops the loop.
    for (int32_t option = XKGMO_BROWSE_FIRST;; option = XKGMO_BROWSE_NEXT) {
      // Both structures start from their defaults each round, so nothing the last message left in
      // them goes into the next get.
      XKMD md = XKMD_DEFAULT;
      XKGMO gmo = XKGMO_DEFAULT;
      gmo.options = option;
      int32_t length = 0;
      qmtest::Rc r;
      XKGET(c.h, hobj, &md, &gmo, int32_t(buffer.size()), buffer.data(), &length, &r.cc, &r.reason);
      if (r.cc != 0) break;
      out.emplace_back(md, std::string(buffer.data(), size_t(length)));
    }
    c.close(hobj);
    return out;
  }
};

TEST_F(QmgrDelete, TheLastRecordOfAnAutomaticChannelDeletesTheChannel) {
  ClqmgrRecord* r = addQmgr("QMC", "QMC_ID", "TO.QMC", kInUse | kClussdrAuto);
  ASSERT_EQ(0u, remove(r));
  ASSERT_EQ(1u, g_deleted.size());
  EXPECT_EQ(blank("TO.QMC", 20), g_deleted[0].channel);
  EXPECT_EQ(0u, g_deleted[0].options);
  EXPECT_TRUE(g_deleted[0].sameDefinition);
  EXPECT_EQ(kDeleted, r->status);
  EXPECT_TRUE(transmitted().empty());
}

TEST_F(QmgrDelete, DeletingTheLastClusterDealsWithTheChannelAndOneOfTwoDoesNot) {
  ClqmgrRecord* r = addQmgr("QMC", "QMC_ID", "TO.QMC", kInUse | kClussdrAuto, {"CL1", "CL2"});
  // CL2 still belongs to the object after this, so the channel must not be touched yet.
  ASSERT_EQ(0u, remove(r, 0, "CL1"));
  EXPECT_TRUE(g_deleted.empty());
  ASSERT_EQ(0u, remove(r, 0, "CL2"));
  EXPECT_EQ(1u, g_deleted.size());
}

TEST_F(QmgrDelete, ASecondLiveRecordOnTheChannelGetsACommandMessageInstead) {
  ClqmgrRecord* r = addQmgr("QMC", "QMC_ID", "TO.QMC", kInUse | kClussdrAuto);
  // A different queue manager with its own identifier, but the same channel name: deleting the
  // channel would take it from this record too.
  addQmgr("QMD", "QMD_ID", "TO.QMC", kInUse | kClussdrAuto);
  ASSERT_EQ(0u, remove(r));
  EXPECT_TRUE(g_deleted.empty());
  auto sent = transmitted();
  ASSERT_EQ(1u, sent.size());
  const XKMD& md = sent[0].first;
  // The correlation identifier carries the channel name, padded from 20 to 24 characters.
  EXPECT_EQ(std::string(blank("TO.QMC", 24)), std::string(reinterpret_cast<const char*>(md.correlationId), 24));
  EXPECT_EQ("XKADMIN ", std::string(md.format, 8));
  EXPECT_EQ(1, md.priority);
  EXPECT_EQ(0, md.persistence);
  // The message is a bare command header: StrucLength is the same 36 and ParameterCount is 0.
  ASSERT_EQ(36u, sent[0].second.size());
  XKCFH h;
  std::memcpy(&h, sent[0].second.data(), sizeof h);
  EXPECT_EQ(XKCFT_COMMAND, h.Type);
  EXPECT_EQ(36, h.StrucLength);
  EXPECT_EQ(1, h.Version);
  EXPECT_EQ(24, h.Command);
  EXPECT_EQ(1, h.MsgSeqNumber);
  EXPECT_EQ(XKCFC_LAST, h.Control);
  EXPECT_EQ(0, h.ParameterCount);
}

TEST_F(QmgrDelete, AFailedPutOfTheCommandIsLoggedAndTheDeleteGoesOn) {
  ClqmgrRecord* r = addQmgr("QMC", "QMC_ID", "TO.QMC", kInUse | kClussdrAuto);
  addQmgr("QMD", "QMD_ID", "TO.QMC", kInUse | kClussdrAuto);
  int32_t hobj = conn_->open("SYSTEM.CLUSTER.TRANSMIT.QUEUE", XKOO_SET);
  // With puts inhibited, the command message cannot reach the queue, yet the delete below still
  // returns 0.
  ASSERT_EQ(0, conn_->setInt(hobj, XKIA_INHIBIT_PUT, XKQA_PUT_INHIBITED).cc);
  conn_->close(hobj);
  ASSERT_EQ(0u, remove(r));
  EXPECT_EQ(kDeleted, r->status);
  std::string log;
  // The entry may be in the common log or in the queue manager's own, so both are searched
  // together. A file that does not open adds nothing.
  for (const char* f : {XK_DATA_ROOT "/errors/VDXERR01.LOG", XK_DATA_ROOT "/qmgrs/QM1/errors/VDXERR01.LOG"}) {
    std::ifstream in(f);
    log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(std::string::npos, log.find("TO.QMC")) << log;
}

TEST_F(QmgrDelete, OnlyAnAutomaticLiveChannelIsDeleted) {
  struct Case {
    uint32_t flags;
    uint32_t options;
  } cases[] = {
      {kInUse, 0},                           // not an automatic channel
      {kInUse | kClussdrAuto | kClussdrDef, 0},  // defined as well
      {kInUse | kClussdrAuto, 0x10},         // no channel handling asked
  };
  int n = 0;
  for (const Case& k : cases) {
    // Each case has its own queue manager and channel, so a record from an earlier case cannot be
    // taken for a second user of the channel.
    std::string id = "QM" + std::to_string(n++);
    ClqmgrRecord* r = addQmgr(id, id + "_ID", "TO." + id, k.flags);
    ASSERT_EQ(0u, remove(r, k.options));
    EXPECT_EQ(kDeleted, r->status);
  }
  EXPECT_TRUE(g_deleted.empty());
  EXPECT_TRUE(transmitted().empty());
}

TEST_F(QmgrDelete, NoChannelHandlingMeansNoCommandMessageEither) {
  ClqmgrRecord* r = addQmgr("QMC", "QMC_ID", "TO.QMC", kInUse | kClussdrAuto);
  addQmgr("QMD", "QMD_ID", "TO.QMC", kInUse | kClussdrAuto);
  ASSERT_EQ(0u, remove(r, 0x10));
  EXPECT_TRUE(transmitted().empty());
}

TEST_F(QmgrDelete, AnUndeletableChannelMarksTheObjectTbdAndRewritesIt) {
  g_deleteResult = 0x20009999u;
  ClqmgrRecord* r = addQmgr("QMC", "QMC_ID", "TO.QMC", kInUse | kClussdrAuto, {"CL1", "CL2"});
  // One cluster remains after this, so the failing hook is first asked by the second remove.
  ASSERT_EQ(0u, remove(r, 0, "CL1"));
  size_t before = repository(kObjectCorrel).size();
  ASSERT_EQ(0u, remove(r, 0, "CL2"));
  EXPECT_EQ(1u, g_deleted.size());
  // The call returned 0, but the object is live again, and kTbd is what records that its channel
  // could not be deleted.
  EXPECT_EQ(kLive, r->status);
  EXPECT_NE(0u, r->flags & kTbd);
  // The cluster record that the delete marked is live again.
  int32_t link = r->clusters;
  int live = 0;
  // A link is relative to the record that holds it: the first is resolved from r, each later one
  // from the cluster record just visited.
  for (auto* c = reinterpret_cast<ClusterRecord*>(relative(handle(), r, link)); c != nullptr;
       c = reinterpret_cast<ClusterRecord*>(relative(handle(), c, c->next)))
    live += (c->status == kLive && std::string(c->cluster, 3) == "CL2");
  EXPECT_EQ(1, live);
  auto records = repository(kObjectCorrel);
  ASSERT_GE(records.size(), before);
  ASSERT_GT(records.back().size(), 4u);
  EXPECT_EQ('A', records.back()[2]);
}

}  // namespace
