/*
 * Writes a cluster cache to the repository queue, throws the cache away, restores it from the
 * queue and compares the two. Objects are added and deleted through the rfx calls and committed on
 * the fixture's connection; rebuild() then supplies an empty cache, so the restored state can come
 * only from the queue's messages. describe() turns the cache into text, which makes two states
 * comparable as strings. Further tests put damaged or very large messages on the queue directly,
 * or kill a process in the middle of a checkpoint, to check what a restore accepts and which state
 * it finds.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cache_chains.h"
#include "cache_fixture.h"
#include "cache_records.h"
#include "return_codes.h"

namespace {

using namespace xk::cache;
using xktest::blank;
using xktest::clq;
using xktest::clqmgr;
using xktest::cluster;
using xktest::clsub;
using xktest::RepositoryCache;

// Both identifiers are padded to exactly 24 characters, because 24 bytes are copied from them into
// the message descriptor.
constexpr char kObjectCorrel[] = "CACHE_OBJECT_RECORD     ";
constexpr char kCheckpointCorrel[] = "CACHE_CHECKPOINT_RECORD ";

// A checkpoint or object entry of a cluster queue with one cluster.
std::string queueEntry(const std::string& name) {
  ClqRecord q = clq(name, "ID.A");
  ClusterRecord c = cluster("CL1");
  // The entry is 524 bytes: the total length in bytes 0 and 1, the action in byte 2, the queue
  // record from 4, the cluster count at 288 and the one cluster from 292. The damage cases below
  // rely on these offsets.
  std::string entry(4 + 284 + 4 + 232, '\0');
  uint16_t length = uint16_t(entry.size());
  std::memcpy(&entry[0], &length, 2);
  entry[2] = 'C';
  std::memcpy(&entry[4], &q, 284);
  uint32_t one = 1;
  std::memcpy(&entry[288], &one, 4);
  std::memcpy(&entry[292], &c, 232);
  return entry;
}

std::string trimmed(const char* p, size_t n) {
  std::string s(p, n);
  // For a field of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
  // result is an empty string.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

class Hardening : public RepositoryCache {
 protected:
  // A message as another process would have left it on the repository queue.
  qmtest::Rc putToRepository(const char* correl, const std::string& data) {
    XKOD od = qmtest::descriptor("SYSTEM.CLUSTER.REPOSITORY.QUEUE");
    XKMD md = XKMD_DEFAULT;
    std::memcpy(md.correlationId, correl, 24);
    XKPMO pmo = XKPMO_DEFAULT;
    // Outside a unit of work, so the message is there for a restore without a commit.
    pmo.options = XKPMO_NO_SYNCPOINT;
    qmtest::Rc r;
    XKPUT1(conn_->h, &od, &md, &pmo, int32_t(data.size()), const_cast<char*>(data.data()), &r.cc,
           &r.reason);
    return r;
  }
  std::vector<std::string> clusterNames(uint8_t* record) {
    std::vector<std::string> out;
    // The link to the first cluster is at offset 112 of the record. Links are relative to the
    // record that holds them: the first is resolved from the object, each later one from the
    // cluster before it.
    int32_t link = *reinterpret_cast<int32_t*>(record + 112);
    for (auto* c = reinterpret_cast<ClusterRecord*>(relative(handle(), record, link)); c != nullptr;
         c = reinterpret_cast<ClusterRecord*>(relative(handle(), c, c->next)))
      if (!isGone(c->status)) out.push_back(trimmed(c->cluster, 48) + ":" + std::to_string(c->status));
    // Sorted, so that a restore may chain the clusters in another order and still compare equal.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The objects that are not gone, with what a restore must bring back.
  std::string describe() {
    std::ostringstream o;
    struct Kind {
      const Chain& list;
      const char* name;
    };
    for (Kind k : {Kind{kClqList, "CLQ"}, Kind{kQmgrList, "CLQMGR"}, Kind{kSubList, "CLSUB"}}) {
      for (uint8_t* obj = follow(handle(), k.list, *chainHead(handle(), k.list, nullptr)); obj != nullptr;
           obj = follow(handle(), k.list, linkOf(obj, k.list))) {
        if (isGone(statusNow(obj, k.list))) continue;
        uint8_t* r = recordOf(obj, k.list);
        o << k.name << " " << trimmed(reinterpret_cast<char*>(r) + 16, 48) << " "
          << trimmed(reinterpret_cast<char*>(r) + 64, 48) << " status " << statusNow(obj, k.list)
          << " flags " << *reinterpret_cast<uint32_t*>(r + 12);
        // The header length tells subscriptions from the other two kinds; their records are not
        // searched for a cluster chain.
        if (k.list.headerLength != sizeof(ClsubHeader))
          for (const std::string& c : clusterNames(r)) o << " " << c;
        o << "\n";
      }
    }
    return o.str();
  }
  void buildMixedCache() {
    ClusterRecord c1 = cluster("CL1");
    ClusterRecord c2 = cluster("CL2");
    ClusterRecord c3 = cluster("CL3");
    void* out = nullptr;
    auto m = clqmgr("QMA", "ID.A", "TO.QMA", kInUse, 40);
    ASSERT_EQ(0u, rfxAddCLQMGR(&ctx_, h_, 0, m.data(), &c1, &out));
    // The record returned by the previous call is passed back in, so the cluster joins that
    // object. Q2 below passes its own record again instead and gets a second version.
    ASSERT_EQ(0u, rfxAddCLQMGR(&ctx_, h_, 0, out, &c2, &out));
    ClqRecord q = clq("Q1", "ID.A");
    ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &q, &c1, &out));
    ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, out, &c2, &out));
    ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, out, &c3, &out));
    ClusterRecord gone = cluster("CL3");
    ASSERT_EQ(0u, rfxDeleteCLQ(&ctx_, h_, 0x1, out, &gone, &out));  // a Removed cluster
    ClqRecord v1 = clq("Q2", "ID.A");
    ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &v1, &c1, &out));
    ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &v1, nullptr, &out));  // a second version
    ClqRecord d = clq("Q3", "ID.A");
    ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &d, &c1, &out));
    ASSERT_EQ(0u, rfxDeleteCLQ(&ctx_, h_, 0x2, &d, nullptr, &out));  // Deleted: kept
    ClqRecord r = clq("Q4", "ID.A");
    ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &r, &c1, &out));
    ASSERT_EQ(0u, rfxDeleteCLQ(&ctx_, h_, 0x3, &r, nullptr, &out));  // Removed: dropped
    ClsubRecord s = clsub("SUB1", "ID.A", "CL1", 0x4);
    ASSERT_EQ(0u, rfxAddCLSUB(&ctx_, h_, 0, &s, &out));
    conn_->commit();
  }
};

TEST_F(Hardening, AnEntryCarriesOnlyTheClustersThatAreNotGone) {
  ClusterRecord c1 = cluster("CL1");
  ClusterRecord c2 = cluster("CL2");
  ClusterRecord c3 = cluster("CL3");
  ClqRecord q = clq("Q1", "ID.A");
  void* out = nullptr;
  ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &q, &c1, &out));
  ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, out, &c2, &out));
  ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, out, &c3, &out));
  ClusterRecord name = cluster("CL3");
  ASSERT_EQ(0u, rfxDeleteCLQ(&ctx_, h_, 0x1, out, &name, &out));
  conn_->commit();
  auto records = repository(kObjectCorrel);
  ASSERT_FALSE(records.empty());
  // 4 + 284 + 4 + 2 * 232 = 756: the entry holds CL1 and CL2. With the removed CL3 it would be 988
  // bytes.
  EXPECT_EQ(756u, records.back().size());
  uint16_t length;
  std::memcpy(&length, records.back().data(), 2);
  EXPECT_EQ(756u, length);
  EXPECT_EQ('C', records.back()[2]);
}

TEST_F(Hardening, ACheckpointRestoresVersionsDeletedObjectsAndDropsRemovedOnes) {
  buildMixedCache();
  std::string before = describe();
  ASSERT_EQ(0u, rfiHardenCache(&ctx_, h_));
  // The checkpoint takes the place of the object records written so far, leaving a single message
  // to restore from.
  EXPECT_TRUE(repository(kObjectCorrel).empty());
  EXPECT_EQ(1u, repository(kCheckpointCorrel).size());
  rebuild();
  ASSERT_EQ(0u, rfiRestoreCache(&ctx_, h_));
  EXPECT_EQ(before, describe());
  // Equal strings alone would also pass if both lacked Q3, so its Deleted state, and the absence
  // of the Removed Q4, are checked by name.
  EXPECT_NE(std::string::npos, before.find("CLQ Q3 ID.A status 8"));
  EXPECT_EQ(std::string::npos, before.find("Q4"));
  // The restore must have set one mark and cleared the other.
  EXPECT_EQ(kRestored, header_->flags & (kRestored | kRestoring));
  EXPECT_EQ("", invariants());
}

TEST_F(Hardening, ObjectRecordsAfterTheCheckpointReplayOverIt) {
  buildMixedCache();
  ASSERT_EQ(0u, rfiHardenCache(&ctx_, h_));
  // A new version of Q1 with a cluster of its own, hardened as an object record.
  ClqRecord q = clq("Q1", "ID.A", 9);
  ClusterRecord c9 = cluster("CL9", 9);
  void* out = nullptr;
  ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &q, &c9, &out));
  ClqRecord d = clq("Q5", "ID.Z");
  // Q5 is added and removed after the checkpoint, so the restore has to replay both entries in the
  // order they were written.
  ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &d, &c9, &out));
  ASSERT_EQ(0u, rfxDeleteCLQ(&ctx_, h_, 0x3, &d, nullptr, &out));
  conn_->commit();
  rebuild();
  ASSERT_EQ(0u, rfiRestoreCache(&ctx_, h_));
  std::vector<void*> found(4);
  uint32_t n = 4;
  int32_t set = 0;
  ASSERT_EQ(0u, rfxQueryCLQ(&ctx_, h_, 0, 0, blank("Q1").c_str(), nullptr, &n, found.data(), &set));
  ASSERT_EQ(1u, n);
  auto* restored = static_cast<ClqRecord*>(found[0]);
  EXPECT_EQ(9u, restored->seq);
  // The checkpoint's version is Changed, the clusters it handed on are Removed, the object
  // record's own cluster is as written.
  EXPECT_EQ((std::vector<std::string>{"CL1:1", "CL2:1", "CL9:1"}),
            clusterNames(reinterpret_cast<uint8_t*>(restored)));
  // Walk the chain again for the Removed clusters, which the list above leaves out.
  int removed = 0;
  int32_t link = restored->clusters;
  for (auto* c = reinterpret_cast<ClusterRecord*>(relative(handle(), restored, link)); c != nullptr;
       c = reinterpret_cast<ClusterRecord*>(relative(handle(), c, c->next)))
    removed += c->status == kRemoved;
  EXPECT_EQ(2, removed);
  // The header lies directly in front of its record, and its prev link leads to the older version.
  auto* header = reinterpret_cast<ClqHeader*>(reinterpret_cast<uint8_t*>(restored) - sizeof(ClqHeader));
  auto* older = at<uint8_t>(handle(), header->prev, sizeof(ClqHeader) + sizeof(ClqRecord));
  ASSERT_NE(nullptr, older);
  EXPECT_EQ(kChanged, reinterpret_cast<ClqRecord*>(older + sizeof(ClqHeader))->status);
  EXPECT_FALSE(allZero(header->messageId, 24));
  // The query above left n at 1, so the room in found has to be stated again.
  n = 4;
  // Deleted objects are asked for too: a count of 0 shows that Q5 is gone, not just marked
  // Deleted.
  ASSERT_EQ(0u, rfxQueryCLQ(&ctx_, h_, kLive | kDeleted, 0, blank("Q5").c_str(), nullptr, &n,
                            found.data(), &set));
  EXPECT_EQ(0u, n);  // its 'D' entry removed it again
}

TEST_F(Hardening, ACheckpointRecordLargerThanTheBufferIsReadAfterItGrew) {
  std::string data;
  // 400 entries of 524 bytes make one message of 209600 bytes.
  for (int i = 0; i < 400; ++i) data += queueEntry("BIG." + std::to_string(i));
  ASSERT_GT(data.size(), 100000u);
  ASSERT_EQ(0, putToRepository(kCheckpointCorrel, data).cc);
  rebuild();
  ASSERT_EQ(0u, rfiRestoreCache(&ctx_, h_));
  EXPECT_GE(handle().bufferSize, data.size());
  uint32_t n = 0;
  int32_t set = 0;
  // With no array to fill, the query only counts. BIG.399 is the last entry, so finding it shows
  // that the message was read to its end.
  ASSERT_EQ(0u, rfxQueryCLQ(&ctx_, h_, 0, 0, blank("BIG.399").c_str(), nullptr, &n, nullptr, &set));
  EXPECT_EQ(1u, n);
}

TEST_F(Hardening, GeneralRecordsKeepOnePerKeyAndAShortBufferLeavesItThere) {
  ASSERT_EQ(0u, rfxWriteRecord(&ctx_, h_, "KEY00001", 5, "first"));
  conn_->commit();
  ASSERT_EQ(0u, rfxWriteRecord(&ctx_, h_, "KEY00001", 6, "second"));
  conn_->commit();
  char buffer[16] = {};
  // Room for 3 bytes of a 6-byte record: the read reports truncation, gives the full length back
  // and leaves the record for the next read.
  uint32_t length = 3;
  EXPECT_EQ(rrcW_TRUNCATED, rfxReadRecord(&ctx_, h_, "KEY00001", &length, buffer));
  EXPECT_EQ(6u, length);
  length = sizeof(buffer);
  ASSERT_EQ(0u, rfxReadRecord(&ctx_, h_, "KEY00001", &length, buffer));
  EXPECT_EQ("second", std::string(buffer, length));
  length = sizeof(buffer);
  EXPECT_EQ(rrcE_NOT_FOUND, rfxReadRecord(&ctx_, h_, "NOSUCHKY", &length, buffer));
}

// Entries that do not hold what they claim end the restore; the cache is not marked restored.
struct HostileCase {
  const char* what;
  void (*damage)(std::string& entry);
};


// Each case changes the 524-byte queue entry in place. A count of 2 would need 756 bytes. For the
// huge count, 0x40000000 * 232 is a multiple of 2^32, so a size worked out in 32 bits would come
// to 0 and seem to fit. The entry cut to 100 bytes states its length truthfully, but has only 96
// bytes for a 284-byte record.
const HostileCase kHostile[] = {
    {"unknown action", [](std::string& e) { e[2] = 'Z'; }},
    {"length past the message", [](std::string& e) { uint16_t n = 60000; std::memcpy(&e[0], &n, 2); }},
    {"length below the header", [](std::string& e) { uint16_t n = 2; std::memcpy(&e[0], &n, 2); }},
    {"cluster count past the entry", [](std::string& e) { uint32_t n = 2; std::memcpy(&e[288], &n, 4); }},
    {"huge cluster count", [](std::string& e) { uint32_t n = 0x40000000; std::memcpy(&e[288], &n, 4); }},
    {"wrong record length word", [](std::string& e) { uint32_t n = 199; std::memcpy(&e[4 + 8], &n, 4); }},
    {"record cut short", [](std::string& e) { e.resize(100); uint16_t n = 100; std::memcpy(&e[0], &n, 2); }},
    {"queue manager with long exit lists", [](std::string& e) {
       // Turned into a queue manager entry of 1952 bytes whose length word agrees, so the length
       // alone does not give it away; 20000 exits cannot fit in it.
       e[2] = 'A';
       e.resize(4 + 1944 + 4);
       uint16_t n = uint16_t(e.size());
       std::memcpy(&e[0], &n, 2);
       uint32_t w = 124;
       std::memcpy(&e[4 + 8], &w, 4);
       uint32_t exits = 20000;
       std::memcpy(&e[4 + 1820], &exits, 4);
     }},
};

TEST_F(Hardening, HostileEntriesEndTheRestoreWith20009421AndNoRestoredMark) {
  for (const HostileCase& c : kHostile) {
    std::string entry = queueEntry("Q1");
    c.damage(entry);
    ASSERT_EQ(0, putToRepository(kObjectCorrel, entry).cc) << c.what;
    rebuild();
    // Clear the reason left by the case before.
    ctx_.errorBlock.reason = 0;
    EXPECT_EQ(rrcE_INVALID_ACTION_CODE, rfiRestoreCache(&ctx_, h_)) << c.what;
    EXPECT_EQ(0u, header_->flags & (kRestored | kRestoring | kReady)) << c.what;
    EXPECT_EQ("", invariants()) << c.what;
    // Clear the queue for the next case.
    ASSERT_EQ(0u, rfiHardenCache(&ctx_, h_));
  }
}

// Whose kill -9 interrupts a checkpoint before its commit.
enum class Victim { Checkpointer, QueueManager };

class KilledCheckpoint : public Hardening, public ::testing::WithParamInterface<Victim> {
 protected:
  // After the daemon's kill: a new daemon, and this process's connection to it.
  void restartQueueManager() {
    std::string out;
    // A start straight after the kill may fail, so it is repeated until it works.
    ASSERT_TRUE(xktest::eventually([&] { return qmtest::xkqm("start QMR", &out) == 0; })) << out;
    daemon_ = pid_t(std::stol(out));
    conn_.reset();
    conn_.emplace();
    ASSERT_NE(-1, conn_->h);
  }
};

TEST_P(KilledCheckpoint, LeavesTheLastCommittedState) {
  buildMixedCache();
  ASSERT_EQ(0u, rfiHardenCache(&ctx_, h_));
  ClqRecord q = clq("Q7", "ID.A");
  ClusterRecord c = cluster("CL1");
  void* out = nullptr;
  ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &q, &c, &out));
  conn_->commit();
  // The state to get back is the checkpoint plus the later object record of Q7, so a restore must
  // use both.
  std::string committed = describe();
  // The owner's queue goes to a child that checkpoints and is parked before its commit.
  int32_t cc = 0;
  int32_t reason = 0;
  // Give up the queue here before the child takes ownership through a connection of its own.
  XKCLOSE(conn_->h, &handle().queue, 0, &cc, &reason);
  handle().queue = -1;
  pid_t child = xktest::spawn([] {
    RWRK ctx;
    void* h = xktest::attachInChild(&ctx);
    qmtest::Conn conn;
    ctx.connectionHandle = conn.h;
    CHILD_CHECK(rfxOwnCache(&ctx, h) == 0);
    // The child stops itself at this point with its checkpoint uncommitted. Should it run on, it
    // exits with 3 and parked() returns false.
    setCacheParkForTest("checkpoint-put");
    rfiHardenCache(&ctx, h);
    return 3;
  });
  ASSERT_TRUE(xktest::parked(child));
  if (GetParam() == Victim::QueueManager) {
    // The daemon dies first, while the child is still parked, so it cannot back out the child's
    // work as it does in the other case; that is left to the restart.
    ASSERT_EQ(0, kill(daemon_, SIGKILL));
    xktest::killAndReap(child);
    restartQueueManager();
    // An ASSERT inside the helper returns only from the helper, so the test has to stop itself.
    if (HasFatalFailure()) return;
  } else {
    xktest::killAndReap(child);
    usleep(200000);  // the daemon backs out the dead connection's unit of work
  }
  rebuild();
  ASSERT_EQ(0u, rfiRestoreCache(&ctx_, h_));
  // Equality means that nothing of the interrupted checkpoint shows and nothing committed before
  // it was lost.
  EXPECT_EQ(committed, describe());
}

INSTANTIATE_TEST_SUITE_P(EitherSide, KilledCheckpoint,
                         ::testing::Values(Victim::Checkpointer, Victim::QueueManager),
                         [](const ::testing::TestParamInfo<Victim>& p) {
                           // Names the two instances after the process that is killed, in place of
                           // an index.
                           return std::string(p.param == Victim::Checkpointer ? "Checkpointer"
                                                                              : "QueueManager");
                         });

}  // namespace
