// The queue manager object against a running queue manager: shared connections in one thread,
// the behaviours on disconnect and destruction, units of work and implicit connection.
#include <signal.h>

#include <thread>

#include "fjo_test_support.h"
#include "fjoc_fixture.h"
#include "xkm.h"

namespace fjoctest {
namespace {

using xkishim::count;

// Takes queue manager objects through connecting, units of work and disconnecting, and checks both
// the object's codes and the calls counted by xkishim. Tests that care about one step reset those
// counts just before it. The helper leaves its put uncommitted, so the next commit, backout,
// disconnect or destruction decides whether the message stays on Q1. Static behaviour bits choose
// what the last two do and whether a connection is made on demand.
class ManagerTest : public ClassLibraryTest {
 protected:
  void SetUp() override {
    ClassLibraryTest::SetUp();
    define("local Q1");
  }
  // Puts one message under sync point through a queue of the manager.
  static bool putUnderSyncPoint(FjoQueueManager& manager, const std::string& text) {
    // The queue lives only for this call, but the put stays pending in the manager's unit of work.
    // The manager need not be connected beforehand: the put connects it while implicit connection
    // is on.
    FjoQueue q("Q1");
    q.setConnectionReference(&manager);
    FjoMessage m;
    fill(m, text);
    FjoPutMessageOptions options;
    options.setSyncPointParticipation(1);
    return q.put(m, options);
  }
};

TEST_F(ManagerTest, SecondConnectOfTheThreadSharesAndTheLastDisconnectEndsIt) {
  FjoQueueManager first, second;
  ASSERT_TRUE(first.connect());
  ASSERT_TRUE(second.connect());
  // Sharing is a success with a reason code, not a failure, and both objects hold the same handle.
  EXPECT_EQ(XKRC_ALREADY_CONNECTED, second.reasonCode());
  EXPECT_EQ(first.hconn(), second.hconn());
  xkishim::reset();
  // The owner goes first: no call, and the other now owns the connection.
  ASSERT_TRUE(first.disconnect());
  EXPECT_EQ(0, first.completionCode());
  EXPECT_EQ(0, count(xkishim::DISC));
  FjoQueue q("Q1");
  q.setConnectionReference(&second);
  EXPECT_TRUE(q.open()) << "the shared connection is still up";
  ASSERT_TRUE(second.disconnect());
  EXPECT_EQ(1, count(xkishim::DISC));
  EXPECT_EQ(0, count(xkishim::BACK)) << "behaviour 7: an explicit disconnect commits";
}

TEST_F(ManagerTest, TwoThreadsGetTwoConnections) {
  FjoQueueManager mine;
  ASSERT_TRUE(mine.connect());
  long other = 0, reason = -1;
  // Connections are shared within one thread only. The reason starts at -1 so that the 0 checked
  // below must come from this connect, where sharing would have given the already-connected
  // reason.
  std::thread([&] {
    FjoQueueManager theirs;
    theirs.connect();
    other = theirs.hconn();
    reason = theirs.reasonCode();
  }).join();
  EXPECT_NE(0, other);
  EXPECT_NE(mine.hconn(), other);
  EXPECT_EQ(0, reason);
}

// One way of ending a connection: the behaviour bits in force, whether the destructor or an
// explicit disconnect ends it, and whether the pending put is expected to be backed out.
struct DisconnectCase {
  const char* name;
  long behavior;
  bool byDestructor;
  bool backsOut;
};

class DisconnectBehaviour : public ManagerTest,
                            public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(DisconnectBehaviour, CommitsOrBacksOutWhatTheUnitHolds) {
  // Set before the manager is built and used, so the bits are in force for the whole life of the
  // connection.
  FjoQueueManager::setBehavior(GetParam().behavior);
  auto* manager = new FjoQueueManager;
  ASSERT_TRUE(putUnderSyncPoint(*manager, "kept or not"));
  xkishim::reset();
  if (GetParam().byDestructor) {
    delete manager;
  } else {
    ASSERT_TRUE(manager->disconnect());
    delete manager;
  }
  EXPECT_EQ(GetParam().backsOut ? 1 : 0, count(xkishim::BACK));
  EXPECT_EQ(1, count(xkishim::DISC));
  // The absence of a backout call is not enough for the message to stay: where this constant is
  // false, none is expected on the queue in any case.
  bool stays = !GetParam().backsOut && kDisconnectCommits;
  EXPECT_EQ(stays ? 1u : 0u, messagesOn("Q1").size());
}

// Each backout case clears one bit of 7. Behaviour 6 lacks bit 1, and the explicit disconnect
// backs out; behaviour 3 lacks bit 4, and the destructor does.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, DisconnectBehaviour,
    ::testing::Values(DisconnectCase{"ExplicitWith7Commits", 7, false, false},
                      DisconnectCase{"ExplicitWith6BacksOut", 6, false, true},
                      DisconnectCase{"DestructorWith7Commits", 7, true, false},
                      DisconnectCase{"DestructorWith3BacksOut", 3, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerTest, CommitConnectsFirstUnlessImplicitConnectIsOff) {
  FjoQueueManager manager;
  EXPECT_TRUE(manager.commit());
  EXPECT_TRUE(manager.isConnected());
  EXPECT_EQ(1, count(xkishim::CONN));
  EXPECT_EQ(1, count(xkishim::CMIT));
  // Both commit bits are kept and only implicit connection is left out, so the backout has no
  // connection to work on and fails instead of making one.
  FjoQueueManager::setBehavior(FjoQueueManager::kDisconnectCommits | FjoQueueManager::kDestructorCommits);
  FjoQueueManager other;
  EXPECT_FALSE(other.backout());
  EXPECT_EQ(XKRC_MANAGER_DISCONNECTED, other.reasonCode());
  EXPECT_FALSE(other.isConnected());
}

TEST_F(ManagerTest, BackoutRemovesTheUnitsPutsAndCommitKeepsThem) {
  FjoQueueManager manager;
  ASSERT_TRUE(putUnderSyncPoint(manager, "gone"));
  ASSERT_TRUE(manager.backout());
  EXPECT_TRUE(messagesOn("Q1").empty());
  // The backout ends the unit but not the connection, so this put starts a new unit that the
  // commit can keep.
  ASSERT_TRUE(putUnderSyncPoint(manager, "kept"));
  ASSERT_TRUE(manager.commit());
  EXPECT_EQ(std::vector<std::string>{"kept"}, messagesOn("Q1"));
}

TEST_F(ManagerTest, BeginIsRefusedWithEnvironmentError) {
  FjoQueueManager manager;
  EXPECT_FALSE(manager.begin());
  EXPECT_EQ(XKRC_ENVIRONMENT_ERROR, manager.reasonCode());
  // The refusal comes after the implicit connect, which stays in place.
  EXPECT_TRUE(manager.isConnected());
}

TEST_F(ManagerTest, ConnectToUnavailableQueueManagerWritesItsTraceText) {
  // Spoils the path to the queue manager before the object is built, so the connect itself is what
  // fails.
  breakPath();
  fjotest::traceOn();
  FjoQueueManager manager("QM1");
  EXPECT_FALSE(manager.connect());
  fjotest::traceOff();
  EXPECT_EQ(XKRC_Q_MGR_NOT_AVAILABLE, manager.reasonCode());
  EXPECT_TRUE(fjotest::traceHolds("FjoQueueManager::connect (error): queue manager not available"));
}

TEST_F(ManagerTest, NameOfUnnamedQueueManagerComesFromAnInquiry) {
  FjoQueueManager manager;
  // Asking for the name connects the manager implicitly, and that is why the rename at the end is
  // refused.
  EXPECT_STREQ("QM1", manager.name().text());
  EXPECT_EQ(2015, xkishim::last().selector);
  EXPECT_STREQ("SYSTEM.DEAD.LETTER.QUEUE", manager.deadLetterQueueName().text());
  EXPECT_GT(manager.maximumMessageLength(), 0);
  EXPECT_FALSE(manager.setName("OTHER")) << "connected";
}

TEST_F(ManagerTest, CopyWorksThroughTheOriginalsConnection) {
  FjoQueueManager original;
  ASSERT_TRUE(original.connect());
  // A copy gets no connection of its own but refers to the original and borrows its handle. The
  // inquiry below thus makes no connect call, and the original has to outlive its use.
  FjoQueueManager copy(original);
  EXPECT_EQ(&original, copy.connectionReference());
  EXPECT_FALSE(copy.isConnected());
  xkishim::reset();
  EXPECT_STREQ("QM1", copy.name().text());
  EXPECT_EQ(0, count(xkishim::CONN));
  EXPECT_EQ(original.hconn(), copy.connectionHandle());
}

TEST_F(ManagerTest, ConnectOptionsTakeTheExtendedConnect) {
  FjoQueueManager manager;
  XKCNO options = XKCNO_DEFAULT;
  // The one value besides 0 that a queue manager's end takes from a client.
  options.options = 1;
  // Setting options switches the connect from the plain call to the extended one, hence one CONNX
  // and no CONN.
  manager.setConnectOptions(options);
  EXPECT_TRUE(manager.connect()) << manager.reasonCode();
  EXPECT_EQ(1, count(xkishim::CONNX));
  EXPECT_EQ(0, count(xkishim::CONN));
}

TEST_F(ManagerTest, ConnectionAndUnitOperationsTraceTheirRecords) {
  fjotest::traceOn();
  FjoQueueManager manager;
  manager.connect();
  manager.begin();
  manager.commit();
  manager.backout();
  manager.disconnect();
  fjotest::traceOff();
  for (unsigned n = 13; n <= 17; ++n) EXPECT_TRUE(traceHasEntry(n)) << n;
  // Record 14 belongs to begin, so its exit carries the refusal, while the connect and disconnect
  // exits carry 0.
  EXPECT_TRUE(traceHasExit(14, XKRC_ENVIRONMENT_ERROR));
  EXPECT_TRUE(traceHasExit(16, 0));
  EXPECT_TRUE(traceHasExit(17, 0));
}

TEST_F(ManagerTest, KilledProgramLeavesNoneOfItsUncommittedPuts) {
  // The kill has to happen in a child process. No destructor runs there, so the library gets no
  // chance to commit or back out. A failed put returns 1 and surviving the signal returns 2; the
  // expected -1 is neither.
  int status = qmtest::inChild([] {
    FjoQueueManager manager;
    for (int i = 0; i < 3; ++i)
      if (!putUnderSyncPoint(manager, "uncommitted")) return 1;
    ::raise(SIGKILL);
    return 2;
  });
  EXPECT_EQ(-1, status) << "the child died";
  // The queue manager backs the unit out when it sees the connection end: the messages were
  // never there to see, and the queue is empty when its depth counts nothing uncommitted.
  FjoQueueManager manager;
  FjoQueue q("Q1");
  q.setConnectionReference(&manager);
  // Once this put is committed, a list with only this text and a depth of 1 show that none of the
  // child's three puts was kept.
  ASSERT_TRUE(putUnderSyncPoint(manager, "mine"));
  ASSERT_TRUE(manager.commit());
  EXPECT_EQ(std::vector<std::string>{"mine"}, messagesOn("Q1"));
  EXPECT_EQ(1, q.currentDepth());
}

}  // namespace
}  // namespace fjoctest
