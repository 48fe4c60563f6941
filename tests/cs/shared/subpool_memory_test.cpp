/*
 * Takes a shared subpool through its life across processes: creation, connection from a forked
 * child, disconnection, destruction, and the clearing of what a killed process left. The fixture
 * starts the services on the mini subpool and then counts the System V segments, so that each test
 * can compare the count after destruction and see a leak as a difference. Parent and child take
 * turns through a step counter in an anonymous shared mapping, which has to be made before the
 * fork. The count covers the whole IPC namespace, so segments made there by other programs during
 * a test would disturb it.
 */
#include "subpool_memory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "cs/shared/subpool_fixture.h"
#include "ftok.h"
#include "quick_cells.h"
#include "return_codes.h"
#include "shared_memory.h"

namespace {

using xktest::eventually;
using xktest::exitedWith;
using xktest::spawn;
using xktest::waitFor;

class SubpoolMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    xktest::makeKeyDirectory();
    ASSERT_TRUE(xktest::startServices());
    segmentsBefore_ = xktest::segmentCount();
  }
  void TearDown() override { xcsTerminate(xcsIC_MINI_SUBPOOL, 7); }
  int segmentsBefore_ = 0;
};

// Lives in the shared mapping and starts at 0. The child sets 1 when its part is done; where it
// waits for an answer, the parent sets 2.
struct Steps {
  std::atomic<int> step;
};

TEST_F(SubpoolMemory, CreateConnectFromAnotherProcessDisconnectDestroy) {
  auto* s = xktest::sharedRecord<Steps>();
  XIHQ* q = xktest::createSubpool();
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(2u, q->state);
  EXPECT_FALSE(xk::isNull(q->connectorCells));
  XIHQ* found = nullptr;
  EXPECT_EQ(0u, xihHANDLEtoSUBPOOLFn(xk::subpoolHandle(q), &found));
  EXPECT_EQ(q, found);
  pid_t child = spawn([s] {
    XIHQ* other = nullptr;
    CHILD_CHECK(ConnectToSubpoolSharedMem("NOSUCH", XK_DATA_ROOT, 0, &other) == xecI_E_NO_SUCH_SUBPOOL);
    CHILD_CHECK(ConnectToSubpoolSharedMem(xktest::kSubpool, XK_DATA_ROOT, 0, &other) == 0);
    CHILD_CHECK(std::strcmp(other->name, xktest::kSubpool) == 0 && other->state == 2);
    // The connector cells of the subpool serve this process too.
    HQC cell{};
    CHILD_CHECK(xcsAllocateQuickCell(other->connectorCells, &cell) == 0);
    CHILD_CHECK(xcsFreeQuickCell(other->connectorCells, cell) == 0);
    s->step = 1;
    while (s->step != 2) usleep(1000);
    CHILD_CHECK(DisconnectFromSubpoolSharedMem(other) == 0);
    return 0;
  });
  ASSERT_TRUE(eventually([s] { return s->step.load() == 1; }));
  // Until this store the child stays connected, so its disconnection comes before the destruction
  // below.
  s->step = 2;
  EXPECT_TRUE(exitedWith(waitFor(child), 0));
  EXPECT_TRUE(xktest::destroySubpool(q));
  EXPECT_EQ(segmentsBefore_, xktest::segmentCount());
  EXPECT_EQ(0, xktest::filesIn(xktest::kShmemDir));
  munmap(s, sizeof *s);
}

TEST_F(SubpoolMemory, TheLastProcessToDisconnectLeavesTheMemoryInPlace) {
  XIHQ* q = xktest::createSubpool();
  ASSERT_NE(nullptr, q);
  // The process that made the subpool is its only connection, so leaving reports that no others
  // remain. The segments still exist afterwards, and the connect below stores a new pointer in q
  // for the destruction to use.
  EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xstAgentSharedMemTerm(q));
  EXPECT_LT(segmentsBefore_, xktest::segmentCount());
  ASSERT_EQ(0u, ConnectToSubpoolSharedMem(xktest::kSubpool, XK_DATA_ROOT, 0, &q));
  EXPECT_TRUE(xktest::destroySubpool(q));
  EXPECT_EQ(segmentsBefore_, xktest::segmentCount());
}

// A run killed with its subpool open leaves segments and key files. The next creation removes
// them, but a segment that merely shares a key with a file of the tree is not touched, nor is
// anything reached through a link.
TEST_F(SubpoolMemory, AStaleTreeIsCleanedWithoutTouchingAnUnrelatedSegment) {
  auto* s = xktest::sharedRecord<Steps>();
  pid_t killed = spawn([s] {
    XIHQ* q = xktest::createSubpool();
    CHILD_CHECK(q != nullptr);
    HSHMEMS set{};
    CHILD_CHECK(xcsCreateSharedMemSet(xk::subpoolHandle(q), "STALE", 0, 4096, 0, 0, &set, nullptr,
                                      nullptr) == 0);
    s->step = 1;
    pause();
    return 0;
  });
  ASSERT_TRUE(eventually([s] { return s->step.load() == 1; }));
  // SIGKILL lets no termination code run, and System V segments outlive their processes. At least
  // two must remain: the subpool's own memory and the set STALE.
  xktest::killAndReap(killed);
  int staleSegments = xktest::segmentCount() - segmentsBefore_;
  EXPECT_GE(staleSegments, 2);
  // An unrelated segment whose key is that of a planted file in the tree.
  std::string planted = xktest::kShmemDir + "/PLANTED.000";
  close(open(planted.c_str(), O_CREAT | O_WRONLY, 0640));
  // The key is derived from the planted file, so the file has to exist first. IPC_EXCL makes the
  // call fail if the key is already in use, so the segment is surely the test's own.
  int foreign = shmget(xcsFtok(planted.c_str(), 'S'), 4096, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(foreign, 0);
  std::string outside = XK_DATA_ROOT "/outside";
  close(open(outside.c_str(), O_CREAT | O_WRONLY, 0640));
  ASSERT_EQ(0, symlink(outside.c_str(), (xktest::kShmemDir + "/LINK.000").c_str()));

  XIHQ* q = xktest::createSubpool();
  ASSERT_NE(nullptr, q);
  struct shmid_ds ds;
  EXPECT_EQ(0, shmctl(foreign, IPC_STAT, &ds));     // still there
  EXPECT_EQ(0, access(outside.c_str(), F_OK));      // the link's target is untouched
  EXPECT_NE(0, access(planted.c_str(), F_OK));      // the planted key file is gone
  EXPECT_TRUE(xktest::destroySubpool(q));
  // The test removes its own segment and link before the final counts, because both would be
  // counted: filesIn skips only names that start with a dot.
  EXPECT_EQ(0, shmctl(foreign, IPC_RMID, nullptr));
  unlink((xktest::kShmemDir + "/LINK.000").c_str());
  EXPECT_EQ(segmentsBefore_, xktest::segmentCount());
  EXPECT_EQ(0, xktest::filesIn(xktest::kShmemDir));
  munmap(s, sizeof *s);
}

}  // namespace
