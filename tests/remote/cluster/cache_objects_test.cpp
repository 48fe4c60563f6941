/*
 * Drives the add, delete, query, enumerate and collect calls of the cluster cache and checks the
 * outcome in the cached records and, in some tests, in the repository's messages. The helpers of
 * CacheObjects build a record image, pass it to the cache, commit, and hand back the record inside
 * the cache, so later steps can watch its status, links and clusters change in place. A new
 * version of an object does not overwrite the old one: the old record turns kChanged and stays
 * until a collection finds it unregistered. One test needs a second process to hold such a
 * registration.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "cache_chains.h"
#include "cache_fixture.h"
#include "cache_records.h"
#include "return_codes.h"
#include "storage.h"

namespace {

using namespace xk::cache;
using xktest::blank;
using xktest::clq;
using xktest::clqmgr;
using xktest::cluster;
using xktest::clsub;
using xktest::RepositoryCache;

// Padded with blanks to 24 characters, the length at which the test compares message identifiers
// too.
constexpr char kObjectCorrel[] = "CACHE_OBJECT_RECORD     ";
constexpr char kCheckpointCorrel[] = "CACHE_CHECKPOINT_RECORD ";

class CacheObjects : public RepositoryCache {
 protected:
  // A null clusterName adds the queue with no cluster record at all, which is not the same as a
  // cluster with an empty name. The result is the record in the cache, not the local image r, so
  // it can be passed to calls that want a cached object. Failures use EXPECT because ASSERT cannot
  // stand in a function that returns a value.
  ClqRecord* addQueue(const std::string& name, const std::string& uuid, const char* clusterName,
                      uint32_t options = 0, uint32_t seq = 1) {
    ClqRecord r = clq(name, uuid, seq);
    ClusterRecord c = cluster(clusterName == nullptr ? "" : clusterName, seq);
    void* out = nullptr;
    EXPECT_EQ(0u, rfxAddCLQ(&ctx_, h_, options, &r, clusterName ? &c : nullptr, &out));
    conn_->commit();
    return static_cast<ClqRecord*>(out);
  }
  // The image gets 12 bytes of exit lists, so these adds always carry a variable part behind the
  // fixed one. The default kInUse matters to the destination query, which can leave out queue
  // managers without it.
  ClqmgrRecord* addQmgr(const std::string& name, const std::string& uuid, const std::string& channel,
                        uint32_t flags = kInUse, const char* clusterName = "CL1") {
    auto r = clqmgr(name, uuid, channel, flags, 12);
    ClusterRecord c = cluster(clusterName);
    void* out = nullptr;
    EXPECT_EQ(0u, rfxAddCLQMGR(&ctx_, h_, 0, r.data(), &c, &out));
    conn_->commit();
    return static_cast<ClqmgrRecord*>(out);
  }
  // Follows the chain from the link word at byte 112 of the object until relative() gives null.
  // Each link is resolved against the record that holds it, so c->next must go with c and not with
  // the object. The result holds addresses, so comparing two lists tests for the same records, not
  // for equal contents.
  std::vector<ClusterRecord*> clustersOf(void* record) {
    std::vector<ClusterRecord*> out;
    int32_t link = *reinterpret_cast<int32_t*>(static_cast<uint8_t*>(record) + 112);
    for (auto* c = reinterpret_cast<ClusterRecord*>(relative(handle(), record, link)); c != nullptr;
         c = reinterpret_cast<ClusterRecord*>(relative(handle(), c, c->next)))
      out.push_back(c);
    return out;
  }
  // The header lies directly before its record, which holds only for records inside the cache. A
  // local image from clq() has no header to step back to.
  ClqHeader* headerOf(ClqRecord* r) {
    return reinterpret_cast<ClqHeader*>(reinterpret_cast<uint8_t*>(r) - sizeof(ClqHeader));
  }
  // The size of out goes in as the capacity and the number of matches comes back, which may differ
  // from it. An empty vector is passed as a null array with capacity 0. The mask lets through
  // states that a plain query hides, such as kDeleted.
  uint32_t queryQueue(const std::string& name, std::vector<void*>& out, uint32_t mask = 0) {
    uint32_t n = uint32_t(out.size());
    int32_t set = 0;
    EXPECT_EQ(0u, rfxQueryCLQ(&ctx_, h_, mask, 0, blank(name).c_str(), nullptr, &n,
                              out.empty() ? nullptr : out.data(), &set));
    EXPECT_EQ(0, set);  // the repository process registers nothing
    return n;
  }
};

// The second add names no cluster, so it must take over the chain of the first: both lists hold
// the same cluster addresses. The header of the new version points back by offset to the header,
// not the record, of the old one.
TEST_F(CacheObjects, ASecondVersionInheritsClustersAndMessageIdAndTheQueryShowsOnlyIt) {
  ClqRecord* first = addQueue("Q1", "QMA", "CL1");
  ClqRecord* second = addQueue("Q1", "QMA", nullptr);
  ASSERT_NE(first, second);
  EXPECT_EQ(kChanged, first->status);
  EXPECT_EQ(kLive, second->status);
  EXPECT_EQ(clustersOf(first), clustersOf(second));
  EXPECT_FALSE(allZero(headerOf(second)->messageId, 24));
  EXPECT_EQ(offsetOf(handle(), headerOf(first)), headerOf(second)->prev);
  std::vector<void*> out(4);
  EXPECT_EQ(1u, queryQueue("Q1", out));
  EXPECT_EQ(second, out[0]);
  conn_->commit();
  EXPECT_EQ(1u, repository(kObjectCorrel).size());  // the second record replaced the first
  EXPECT_EQ("", invariants());
}

// Q1 comes before any queue manager, so its link is 0 until one with the same identifier is added,
// which must then fill it in. Q2 comes afterwards and gets the link in its own add. The link is
// the offset of the queue manager's header, hence the subtraction.
TEST_F(CacheObjects, AQueueGetsItsQmgrLinkWhenTheFirstQmgrOfItsIdentifierComes) {
  ClqRecord* q = addQueue("Q1", "QMA", "CL1");
  EXPECT_EQ(0u, headerOf(q)->qmgr);
  ClqmgrRecord* m = addQmgr("QMA", "QMA", "TO.QMA");
  EXPECT_EQ(offsetOf(handle(), m) - sizeof(ClqmgrHeader), headerOf(q)->qmgr);
  ClqRecord* later = addQueue("Q2", "QMA", "CL1");
  EXPECT_EQ(headerOf(q)->qmgr, headerOf(later)->qmgr);
}

// Passing the cached record itself with a cluster adds to that object and makes no new version, so
// out is q again. The old CL1 record stays in the chain as kChanged beside the new one, giving two
// entries, and the queue takes the sequence number 5 from the cluster.
TEST_F(CacheObjects, AClusterOfAClusterTheObjectHasReplacesTheLiveOne) {
  ClqRecord* q = addQueue("Q1", "QMA", "CL1");
  ClusterRecord* old = clustersOf(q)[0];
  ClusterRecord c = cluster("CL1", 5);
  void* out = nullptr;
  ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, q, &c, &out));
  EXPECT_EQ(q, out);
  auto list = clustersOf(q);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(kChanged, old->status);
  EXPECT_EQ(5u, q->seq);
}

// A delete that removes the object leaves its earlier record beside the removal's.
struct DeleteCase {
  // Goes to both deletes. Bit 0x1 makes the last one end in kRemoved instead of kDeleted.
  uint32_t options;
  uint32_t lastStatus;
  size_t objectRecords;
};

class CacheDeletes : public CacheObjects, public ::testing::WithParamInterface<DeleteCase> {};

// The queue is in CL1 and CL2. Deleting CL1 leaves one live cluster, so the queue stays kLive;
// only deleting CL2 changes the status of the queue itself.
TEST_P(CacheDeletes, DeletingOneOfTwoClustersKeepsTheObjectLiveAndTheSecondEndsIt) {
  ClqRecord* q = addQueue("Q1", "QMA", "CL1");
  ClusterRecord c2 = cluster("CL2");
  void* out = nullptr;
  ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, q, &c2, &out));
  conn_->commit();
  ClusterRecord name1 = cluster("CL1");
  ASSERT_EQ(0u, rfxDeleteCLQ(&ctx_, h_, GetParam().options, q, &name1, &out));
  EXPECT_EQ(kLive, q->status);
  conn_->commit();
  ClusterRecord name2 = cluster("CL2");
  ASSERT_EQ(0u, rfxDeleteCLQ(&ctx_, h_, GetParam().options, q, &name2, &out));
  EXPECT_EQ(GetParam().lastStatus, q->status);
  conn_->commit();
  EXPECT_EQ(GetParam().objectRecords, repository(kObjectCorrel).size());
}

INSTANTIATE_TEST_SUITE_P(Marks, CacheDeletes,
                         ::testing::Values(DeleteCase{0, kDeleted, 1},
                                           DeleteCase{1, kRemoved, 2}));

// The image r lies outside the cache, which a delete accepts only with option 0x2. Adding 0x4 (0x6
// in all) turns the miss into a new record that is already kDeleted, so a plain query counts 0 and
// one with the kDeleted mask counts 1.
TEST_F(CacheObjects, DeletingAnUnknownObjectAddsItAsDeletedOnlyWithOption4) {
  ClqRecord r = clq("Q9", "QMZ");
  void* out = nullptr;
  EXPECT_EQ(rrcE_NOT_FOUND, rfxDeleteCLQ(&ctx_, h_, 0x2, &r, nullptr, &out));
  ClusterRecord c = cluster("CL1");
  ASSERT_EQ(0u, rfxDeleteCLQ(&ctx_, h_, 0x6, &r, &c, &out));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(kDeleted, static_cast<ClqRecord*>(out)->status);
  std::vector<void*> found(2);
  EXPECT_EQ(0u, queryQueue("Q9", found));
  EXPECT_EQ(1u, queryQueue("Q9", found, kDeleted));
}

// With options 0 a delete needs both a record inside the cache and a cluster, so each one is left
// out in turn. The closing checks show that q and the store came through the refusals unchanged.
TEST_F(CacheObjects, RefusedArgumentsChangeNothing) {
  ClqRecord* q = addQueue("Q1", "QMA", "CL1");
  ClqRecord outside = clq("Q1", "QMA");
  ClusterRecord c = cluster("CL1");
  void* out = nullptr;
  EXPECT_EQ(rrcE_REPOSITORY_ERROR, rfxAddCLQ(&ctx_, h_, 0, nullptr, nullptr, &out));
  EXPECT_EQ(rrcE_REPOSITORY_ERROR, rfxDeleteCLQ(&ctx_, h_, 0, nullptr, nullptr, &out));
  EXPECT_EQ(rrcE_REPOSITORY_ERROR, rfxDeleteCLQ(&ctx_, h_, 0, q, nullptr, &out));
  EXPECT_EQ(rrcE_REPOSITORY_ERROR, rfxDeleteCLQ(&ctx_, h_, 0, &outside, &c, &out));
  outside.lengthWord = 199;
  EXPECT_EQ(rrcE_REPOSITORY_ERROR, rfxAddCLQ(&ctx_, h_, 0, &outside, nullptr, &out));
  // Built with no exit bytes, so the vector ends at the fixed part and the length written next
  // claims far more than is there.
  auto bad = clqmgr("QMA", "QMA", "TO.QMA", 0, 0);
  uint32_t huge = 10001;
  std::memcpy(bad.data() + kExitListsLengthAt, &huge, 4);
  EXPECT_EQ(rrcE_REPOSITORY_ERROR, rfxAddCLQMGR(&ctx_, h_, 0, bad.data(), nullptr, &out));
  EXPECT_EQ(kLive, q->status);
  EXPECT_EQ("", invariants());
}

// The queue starts with CL0 and the loop adds room - 1 more, which fills the entry to its last
// whole cluster. The sizes in the formula are plain numbers, so a change to what an entry holds
// must be carried over here by hand.
TEST_F(CacheObjects, AnAddWhoseEntryWouldReachTheLimitIsRefusedFirst) {
  ClqRecord* q = addQueue("Q1", "QMA", "CL0");
  uint32_t room = (kEntryLimit - 4 - 284 - 4) / 232;  // clusters an entry holds below the limit
  for (uint32_t i = 1; i < room; ++i) {
    ClusterRecord c = cluster("CL" + std::to_string(i));
    void* out = nullptr;
    ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, q, &c, &out)) << i;
  }
  ClusterRecord c = cluster("ONE.TOO.MANY");
  void* out = nullptr;
  EXPECT_EQ(rrcE_REPOSITORY_ERROR, rfxAddCLQ(&ctx_, h_, 0, q, &c, &out));
  EXPECT_EQ(room, clustersOf(q).size());
}

// The helpers still expect the adds to succeed; only the writing is held back. The commit comes
// after the flag is cleared, so a message left pending would show up.
TEST_F(CacheObjects, NothingIsWrittenWhileRestoring) {
  setHeaderFlags(handle(), kRestoring);
  addQueue("Q1", "QMA", "CL1");
  addQmgr("QMA", "QMA", "TO.QMA");
  clearHeaderFlags(handle(), kRestoring);
  conn_->commit();
  EXPECT_TRUE(repository(kObjectCorrel).empty());
}

// Two queue managers share a name but not an identifier or a channel. Kind 1 matches the name and
// finds both, kind 3 matches the 20-character channel and finds one, and an unknown kind is no
// error but counts 0. With capacity 1 the count is still 2, so a caller must not read n entries
// without checking its capacity.
TEST_F(CacheObjects, QueriesCountBeyondTheirCapacityAndUnknownKeysMatchNothing) {
  addQmgr("QMA", "ID.A", "TO.QMA");
  addQmgr("QMA", "ID.B", "TO.QMA.B");
  uint32_t n = 0;
  int32_t set = 0;
  ASSERT_EQ(0u, rfxQueryCLQMGR(&ctx_, h_, 0, 0, 1, blank("QMA").c_str(), &n, nullptr, 0, &set));
  EXPECT_EQ(2u, n);
  n = 1;
  void* one[1] = {};
  ASSERT_EQ(0u, rfxQueryCLQMGR(&ctx_, h_, 0, 0, 1, blank("QMA").c_str(), &n, one, 0, &set));
  EXPECT_EQ(2u, n);
  EXPECT_NE(nullptr, one[0]);
  for (uint32_t kind : {0u, 4u, 99u}) {
    n = 1;
    ASSERT_EQ(0u, rfxQueryCLQMGR(&ctx_, h_, 0, 0, kind, blank("QMA").c_str(), &n, one, 0, &set));
    EXPECT_EQ(0u, n) << kind;
  }
  n = 1;
  ASSERT_EQ(0u, rfxQueryCLQMGR(&ctx_, h_, 0, 0, 3, blank("TO.QMA.B", 20).c_str(), &n, one, 0, &set));
  EXPECT_EQ(1u, n);
}

TEST_F(CacheObjects, ADestinationQueryWithOption16Gives2296WhenNoQmgrIsInUse) {
  addQmgr("QMA", "ID.A", "TO.QMA", 0);
  addQueue("Q1", "ID.A", "CL1");
  uint32_t n = 4;
  void* qmgrs[4];
  void* queues[4];
  // Starts at a value the call is not expected to give, so the 1 found later proves that the call
  // wrote it.
  uint32_t noRefresh = 7;
  int32_t s1 = 0;
  int32_t s2 = 0;
  EXPECT_EQ(2296u, rfxQueryQCLQMGR(&ctx_, h_, 0, blank("Q1").c_str(), &n, qmgrs, queues, 0x10,
                                   &noRefresh, &s1, &s2));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(1u, noRefresh);
  addQmgr("QMA", "ID.A", "TO.QMA", kInUse);
  // The call before left n at 0, which would now go in as a capacity of 0.
  n = 4;
  EXPECT_EQ(0u, rfxQueryQCLQMGR(&ctx_, h_, 0, blank("Q1").c_str(), &n, qmgrs, queues, 0x10,
                                &noRefresh, &s1, &s2));
  EXPECT_EQ(1u, n);
}

TEST_F(CacheObjects, AnEnumerationStopsAtANonZeroCallbackAndReturns0) {
  for (const char* name : {"QA", "QB", "QC"}) addQueue(name, "ID.A", "CL1");
  struct Seen {
    std::vector<std::string> names;
  } seen;
  auto callback = [](RWRK*, void* record, void* arg) -> xecReturnCode {
    auto* s = static_cast<Seen*>(arg);
    // The name field is filled with blanks and has no terminator, so the length is given: the
    // names here have two characters.
    s->names.emplace_back(static_cast<ClqRecord*>(record)->name, 2);
    return s->names.size() == 2 ? 1 : 0;
  };
  // The callback returns 1 at its second record, so QC is never visited, and that 1 does not
  // become the result of the enumeration.
  EXPECT_EQ(0u, rfxEnumCLQ(&ctx_, h_, 0, callback, &seen, 0));
  EXPECT_EQ((std::vector<std::string>{"QA", "QB"}), seen.names);
  EXPECT_EQ(0u, handle().regs->noRegs);
}

TEST_F(CacheObjects, CollectionFreesUnregisteredOldVersionsAndKeepsRegisteredOnes) {
  ClqRecord* first = addQueue("Q1", "QMA", "CL1");
  addQueue("Q1", "QMA", "CL1");  // replaces the cluster record too
  ClqRecord* kept = addQueue("Q2", "QMA", "CL1");
  addQueue("Q2", "QMA", nullptr);
  auto* x = xktest::sharedRecord<std::atomic<int>>();
  uint32_t keptOffset = offsetOf(handle(), kept);
  // The reader maps the cache for itself, so it gets an offset and adds its own base. The shared
  // word goes from 0 to 1 once the record is registered, and to 2 when the reader may let go.
  pid_t reader = xktest::spawn([x, keptOffset] {
    RWRK ctx;
    void* h = xktest::attachInChild(&ctx);
    void* o = base(*static_cast<CacheHandle*>(h)) + keptOffset;
    int32_t set = 0;
    CHILD_CHECK(rfxRegister(&ctx, h, 1, &o, &set) == 0);
    x->store(1);
    while (x->load() != 2) usleep(1000);
    rfxDisconnectCache(&ctx, h);
    return 0;
  });
  while (x->load() != 1) usleep(1000);
  // Collecting hands space to the free areas and leaves the high-water mark where it was, so both
  // are checked afterwards.
  uint32_t highBefore = header_->highWater;
  ASSERT_EQ(0u, rfxCheckRegister(&ctx_, h_));
  std::vector<void*> out(4);
  EXPECT_EQ(1u, queryQueue("Q1", out));
  EXPECT_EQ(1u, clustersOf(out[0]).size());  // the replaced cluster record went
  EXPECT_EQ(kChanged, kept->status);           // registered: still there
  EXPECT_EQ(0u, CheckFree(header_, keptOffset));
  EXPECT_NE(0u, header_->freeByAddress);
  EXPECT_EQ(highBefore, header_->highWater);
  (void)first;
  x->store(2);
  // The second collection must wait for the reader to exit; until it disconnects, its registration
  // may still hold the record.
  EXPECT_TRUE(xktest::exitedWith(xktest::waitFor(reader), 0));
  ASSERT_EQ(0u, rfxCheckRegister(&ctx_, h_));
  EXPECT_EQ(1u, CheckFree(header_, keptOffset));
  EXPECT_EQ("", invariants());
}

// The same image added twice gives two versions, and the match finds only the second. The query
// supplies the array itself, so the test has to free it. The delete works from the local image
// through 0x2, and 0x1 makes the end state kRemoved.
TEST_F(CacheObjects, SubscriptionsAreVersionedByTheirIdentity) {
  ClsubRecord s = clsub("SUB1", "ID.A", "CL1", 0x4);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(0u, rfxAddCLSUB(&ctx_, h_, 0, &s, &a));
  ASSERT_EQ(0u, rfxAddCLSUB(&ctx_, h_, 0, &s, &b));
  EXPECT_EQ(kChanged, static_cast<ClsubRecord*>(a)->status);
  uint32_t n = 0;
  void** array = nullptr;
  int32_t set = 0;
  ASSERT_EQ(0u, rfxMatchQuery(&ctx_, h_, 0, 0x4, blank("SUB1").c_str(), &n, &array, &set));
  EXPECT_EQ(1u, n);
  EXPECT_EQ(b, array[0]);
  xcsFreeMem(20, array);
  ASSERT_EQ(0u, rfxDeleteCLSUB(&ctx_, h_, 0x3, &s));
  EXPECT_EQ(kRemoved, static_cast<ClsubRecord*>(b)->status);
}

}  // namespace
