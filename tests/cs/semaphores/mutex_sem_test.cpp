/*
 * Checks how the mutexes of a shared subpool are made, listed, handed out from System V sets and
 * taken away. The tests create mutexes in the test process itself, then read the semaphore block
 * behind each handle and the subpool's anchor to see what really changed. The fixture starts the
 * semaphores before each test and ends them afterwards, and then compares the System V sets and
 * key files with what was there before. Tests that switch CSCtrl->xihProcessShared to choose a
 * mechanism put the old value back, as the setting outlives a single mutex.
 */
#include "mutex_sem.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cs/shared/subpool_fixture.h"
#include "cs_control.h"
#include "ftok.h"
#include "mutex_block.h"
#include "quick_cells.h"
#include "return_codes.h"
#include "semaphore_anchor.h"

namespace {

using xktest::kQmDir;

bool sameCell(const HQC& a, const HQC& b) {
  return a.cell == b.cell && xk::sameBlock(a.extent, b.extent);
}

XLSB* blockOf(const HMTX& h) {
  void* p = nullptr;
  return xcsHQCtoPTRFn(h, &p) == 0 ? static_cast<XLSB*>(p) : nullptr;
}

class MutexSem : public xktest::SharedSubpool {
 protected:
  void SetUp() override {
    xktest::SharedSubpool::SetUp();
    xktest::makeKeyDirectories();
    // Taken before xllSemsInit, so that sets made by the start of the semaphores count as
    // leftovers too if they survive the tear-down.
    setsBefore_ = xktest::semaphoreSetCount();
    ASSERT_EQ(0u, xllSemsInit(q_));
    anchor_ = xllSubpoolAnchor(q_);
    ASSERT_NE(nullptr, anchor_);
  }
  void TearDown() override {
    // Has to precede the counts below, since it is what removes the sets and key files.
    EXPECT_EQ(0u, xllSemsTerm(q_));
    EXPECT_EQ(setsBefore_, xktest::semaphoreSetCount());
    EXPECT_EQ(0, xktest::filesIn(kQmDir + "/msem"));
    EXPECT_EQ(0, xktest::filesIn(kQmDir + "/isem"));
    xktest::SharedSubpool::TearDown();
  }
  HMTX create(uint32_t locked, uint32_t type) {
    HMTX h = NULL_HMTX;
    // An EXPECT because the ASSERT macros need a function that returns void; after a failure the
    // caller still gets a handle and must check it.
    EXPECT_EQ(0u, xclCSCreateMutex(q_, locked, type, &h));
    return h;
  }
  XLAB* anchor_ = nullptr;
  int setsBefore_ = 0;
};

// The first three fields are the input; kind and held are the expected outcome.
struct TypeCase {
  uint32_t processShared;
  uint32_t type;
  uint32_t locked;
  uint32_t kind;
  bool held;
};

// Only a locked value of 1 makes the mutex held: 2 gives a free one, as 0 does. Type 3 is a spin
// mutex whatever processShared says, while types 0 and 2 follow it.
TEST_F(MutexSem, EachTypeMakesItsKindFreeOrHeld) {
  const TypeCase cases[] = {
      {1, 0, 0, xllPTHREADMUTEX, false}, {1, 1, 1, xllPTHREADMUTEX, true},
      {1, 2, 2, xllPTHREADMUTEX, false}, {0, 0, 1, xllSYSVMUTEX, true},
      {0, 2, 0, xllSYSVMUTEX, false},    {0, 3, 1, xllSPINMUTEX, true},
      {1, 3, 0, xllSPINMUTEX, false},
  };
  const uint32_t saved = CSCtrl->xihProcessShared;
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " locked " << c.locked);
    CSCtrl->xihProcessShared = c.processShared;
    HMTX h = create(c.locked, c.type);
    XLSB* b = blockOf(h);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(c.kind, b->xllSCBSemType);
    EXPECT_EQ(c.held ? uint32_t(getpid()) : 0u, b->xllSCBOwningPID);
    if (c.kind == xllSYSVMUTEX) {
      // The semaphore's value is 1 while the mutex is free and 0 while it is held.
      EXPECT_EQ(c.held ? 0 : 1, semctl(b->xllSCBSemID, b->xllSCBSemNum, GETVAL));
    }
    // Neither of the two possible answers, so a query that wrote nothing would be noticed.
    uint32_t owned = 9;
    EXPECT_EQ(0u, xcsQueryMutexSem(h, &owned));
    EXPECT_EQ(c.held ? 1u : 0u, owned);
    // Takes the free ones, so that every row reaches the second thread with its mutex held by this
    // one.
    if (!c.held) EXPECT_EQ(0u, xcsRequestMutexSem(h, 0));
    // Ownership belongs to a thread, not to the process: a sibling thread is told 0 and cannot
    // take the mutex.
    std::thread([&] {
      uint32_t other = 9;
      EXPECT_EQ(0u, xcsQueryMutexSem(h, &other));
      EXPECT_EQ(0u, other);
      EXPECT_EQ(xecL_W_TIMEOUT, xcsRequestMutexSem(h, 0));
    }).join();
    EXPECT_EQ(0u, xcsReleaseMutexSem(h));
    EXPECT_EQ(0u, xclDeleteMutexMem(h));
  }
  CSCtrl->xihProcessShared = saved;
  HMTX untouched = NULL_HMTX;
  untouched.cell = 77;
  EXPECT_EQ(xecL_E_INVALID_TYPE, xclCSCreateMutex(q_, 0, 4, &untouched));
  EXPECT_EQ(77u, untouched.cell);
}

TEST_F(MutexSem, TheListKeepsCreationOrderThroughDeletes) {
  HMTX m[3];
  for (HMTX& h : m) h = create(0, 0);
  EXPECT_TRUE(sameCell(anchor_->mutexHead, m[0]));
  EXPECT_TRUE(sameCell(blockOf(m[0])->xllSCBNext, m[1]));
  EXPECT_TRUE(sameCell(anchor_->mutexTail, m[2]));
  // Deleting the middle one must join m[0] to m[2]; deleting the tail must then move the tail back
  // to m[0], and deleting the last must empty both ends.
  EXPECT_EQ(0u, xclDeleteMutexMem(m[1]));
  EXPECT_TRUE(sameCell(blockOf(m[0])->xllSCBNext, m[2]));
  EXPECT_EQ(xecL_E_INVALID_HANDLE, xclDeleteMutexMem(m[1]));  // its eye-catcher is blanked
  EXPECT_EQ(0u, xclDeleteMutexMem(m[2]));
  EXPECT_TRUE(sameCell(anchor_->mutexTail, m[0]));
  EXPECT_EQ(0u, xclDeleteMutexMem(m[0]));
  EXPECT_TRUE(xk::isNull(anchor_->mutexHead.extent));
  EXPECT_TRUE(xk::isNull(anchor_->mutexTail.extent));
  EXPECT_EQ(0u, xclDeleteMutexMem(NULL_HMTX));
}

// A set serves 64 mutexes: made[0] to made[63] get numbers 0 to 63 of the first set, and made[64]
// gets number 0 of a second one, keyed from msem/2.
TEST_F(MutexSem, TheSixtyFifthSystemVMutexMakesASecondSetFromTheNextKeyFile) {
  const uint32_t saved = CSCtrl->xihProcessShared;
  CSCtrl->xihProcessShared = 0;
  std::vector<HMTX> made;
  for (int i = 0; i < 65; ++i) made.push_back(create(0, 0));
  XLSB* first = blockOf(made[0]);
  XLSB* last = blockOf(made[64]);
  EXPECT_EQ(0, first->xllSCBSemNum);
  EXPECT_EQ(63, blockOf(made[63])->xllSCBSemNum);
  EXPECT_EQ(first->xllSCBSemID, blockOf(made[63])->xllSCBSemID);
  EXPECT_NE(first->xllSCBSemID, last->xllSCBSemID);
  EXPECT_EQ(0, last->xllSCBSemNum);
  EXPECT_EQ(key_t(last->xllSCBSemKey), xcsFtok((kQmDir + "/msem/2").c_str(), 'S'));
  // A number given back is handed out again.
  int32_t freed = blockOf(made[10])->xllSCBSemNum;
  EXPECT_EQ(0u, xclDeleteMutexMem(made[10]));
  HMTX again = create(0, 0);
  EXPECT_EQ(freed, blockOf(again)->xllSCBSemNum);
  // Replaces the dead handle, so the loop below deletes each live mutex once.
  made[10] = again;
  for (HMTX& h : made) EXPECT_EQ(0u, xclDeleteMutexMem(h));
  CSCtrl->xihProcessShared = saved;
}

// A key file whose key names a set of another size (not one of ours) is removed, the set not.
TEST_F(MutexSem, TheEndOfTheSemaphoresLeavesAForeignSetAlone) {
  std::string keyFile = kQmDir + "/esem/1";
  close(open(keyFile.c_str(), O_CREAT | O_WRONLY, 0660));
  int foreign = semget(xcsFtok(keyFile.c_str(), 'S'), 5, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(foreign, 0);
  ASSERT_EQ(0u, xllSemsTerm(q_));
  semid_ds ds{};
  EXPECT_EQ(0, semctl(foreign, 0, IPC_STAT, &ds)) << strerror(errno) << " foreign " << foreign;
  EXPECT_EQ(0, xktest::filesIn(kQmDir + "/esem"));
  // The test removes it itself; otherwise the set count in TearDown would be one too high.
  semctl(foreign, 0, IPC_RMID);
  ASSERT_EQ(0u, xllSemsInit(q_));  // for the tear-down
  anchor_ = xllSubpoolAnchor(q_);
}

TEST_F(MutexSem, ASubpoolWithoutAnchorGetsNoMutex) {
  HMTX h = create(0, 0);
  HMTX none = NULL_HMTX;
  none.cell = 5;
  // Without a subpool the call returns 0 but yields a null handle, so a caller has to look at the
  // handle and not only at the return code.
  EXPECT_EQ(0u, xclCSCreateMutex(nullptr, 0, 0, &none));
  EXPECT_TRUE(xk::isNull(none.extent));
  EXPECT_EQ(0u, xclDeleteMutexMem(h));
}

}  // namespace
