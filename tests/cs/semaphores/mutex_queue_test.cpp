// The queue of the compact process-shared mutexes of a shared subpool: waiters in other
// processes are served in their order of arrival, also across the take-over of a dead owner.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "cs/shared/subpool_fixture.h"
#include "cs_control.h"
#include "mutex_block.h"
#include "mutex_sem.h"
#include "return_codes.h"
#include "semaphore_anchor.h"
#include "startup.h"
#include "waiter_records.h"

namespace {

using xktest::eventually;
using xktest::exitedWith;
using xktest::killAndReap;
using xktest::waitFor;

constexpr int32_t kTestSliceMs = 100;
constexpr int kWaiters = 3;

struct Board {
  HMTX mutex;
  std::atomic<int> held;
  std::atomic<int> served;
  std::atomic<int> order[kWaiters];
  std::atomic<int> ownerDied[kWaiters];
  std::atomic<int> inside;
  std::atomic<int> twoAtOnce;
  std::atomic<int> got;
};

class MutexQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    xktest::makeKeyDirectories();
    b_ = xktest::sharedRecord<Board>();
    xcsClearCS();
    ASSERT_EQ(0u, xcsInitialize(xcsIC_CREATE, 0x1000, xktest::kSubpool, nullptr, &h_));
    CSCtrl->xihProcessShared = 1;
    XIHQ* q = nullptr;
    xihHANDLEtoSUBPOOLFn(h_, &q);
    ASSERT_EQ(0u, xclCSCreateMutex(q, 0, 0, &b_->mutex));
    block_ = static_cast<XLSB*>(xllSemaphoreBlockOf(b_->mutex));
    ASSERT_EQ(xllPTHREADMUTEX, block_->xllSCBSemType);
  }
  void TearDown() override {
    EXPECT_EQ(0u, xclDeleteMutexMem(b_->mutex));
    EXPECT_EQ(0u, xcsTerminate(h_, xcsIC_DESTROY));
    munmap(b_, sizeof *b_);
  }
  // A child of the subpool that runs body with the mutex's handle.
  template <class Body>
  pid_t child(Body body) {
    return xktest::spawn([body] {
      xcsClearCS();
      HSUBPOOL h{};
      CHILD_CHECK(xcsInitialize(xcsIC_CONNECT, 0x1000, xktest::kSubpool, nullptr, &h) == 0);
      xllSetMutexSliceForTest(kTestSliceMs);
      int rc = body();
      xcsTerminate(h, 4);
      return rc;
    });
  }
  int queued() const {
    int n = 0;
    for (HQC at = block_->xllSCBWaiterList; XLTW* w = xllWaiterOf(at); at = w->next) ++n;
    return n;
  }
  // The n-th waiter: queues, records when it got the mutex, holds it a moment.
  pid_t waiter(int n) {
    pid_t pid = child([this, n] {
      xecReturnCode rc = xcsRequestMutexSem(b_->mutex, -1);
      CHILD_CHECK(rc == 0 || rc == xecL_W_SEM_OWNER_DIED);
      b_->order[b_->served++] = n;
      b_->ownerDied[n] = rc == xecL_W_SEM_OWNER_DIED;
      usleep(20000);
      CHILD_CHECK(xcsReleaseMutexSem(b_->mutex) == 0);
      return 0;
    });
    EXPECT_TRUE(eventually([&] { return queued() == n + 1; }));
    return pid;
  }
  pid_t owner() {
    pid_t pid = child([this] {
      CHILD_CHECK(xcsRequestMutexSem(b_->mutex, -1) == 0);
      b_->held = 1;
      pause();
      return 0;
    });
    EXPECT_TRUE(eventually([&] { return b_->held.load() == 1; }));
    return pid;
  }
  HSUBPOOL h_{};
  Board* b_ = nullptr;
  XLSB* block_ = nullptr;
};

TEST_F(MutexQueue, AfterTheOwnerIsKilledOnlyTheFirstWaiterIsToldAndTheOrderIsKept) {
  pid_t o = owner();
  std::vector<pid_t> waiters;
  for (int n = 0; n < kWaiters; ++n) waiters.push_back(waiter(n));
  killAndReap(o);
  for (pid_t w : waiters) EXPECT_TRUE(exitedWith(waitFor(w), 0));
  ASSERT_EQ(kWaiters, b_->served.load());
  for (int n = 0; n < kWaiters; ++n) {
    EXPECT_EQ(n, b_->order[n].load());
    EXPECT_EQ(n == 0, b_->ownerDied[n].load() != 0) << "waiter " << n;
  }
  EXPECT_EQ(0, queued());
}

TEST_F(MutexQueue, AKilledOrTimedOutWaiterLeavesTheQueueAndTheOthersKeepTheirTurn) {
  ASSERT_EQ(0u, xcsRequestMutexSem(b_->mutex, -1));
  pid_t first = waiter(0);
  pid_t doomed = waiter(1);
  pid_t last = waiter(2);
  killAndReap(doomed);
  // A waiter that gives up takes its record with it.
  pid_t impatient = child([this] { return xcsRequestMutexSem(b_->mutex, 200) == xecL_W_TIMEOUT ? 0 : 1; });
  EXPECT_TRUE(exitedWith(waitFor(impatient), 0));
  EXPECT_EQ(3, queued());  // the killed one is dropped when its turn comes
  ASSERT_EQ(0u, xcsReleaseMutexSem(b_->mutex));
  EXPECT_TRUE(exitedWith(waitFor(first), 0));
  EXPECT_TRUE(exitedWith(waitFor(last), 0));
  ASSERT_EQ(2, b_->served.load());
  EXPECT_EQ(0, b_->order[0].load());
  EXPECT_EQ(2, b_->order[1].load());
  EXPECT_EQ(0, b_->ownerDied[0].load() + b_->ownerDied[2].load());
  EXPECT_EQ(0, queued());
}

TEST_F(MutexQueue, TheFirstWaiterBorrowsTheMutexsOwnRecordAndGivesItBack) {
  ASSERT_EQ(0u, xcsRequestMutexSem(b_->mutex, -1));
  pid_t w = waiter(0);
  XLTW* own = xllWaiterOf(block_->xllSCBWaiter);
  ASSERT_NE(nullptr, own);
  EXPECT_TRUE(xk::sameBlock(block_->xllSCBWaiter.extent, block_->xllSCBWaiterList.extent) &&
              block_->xllSCBWaiter.cell == block_->xllSCBWaiterList.cell);
  EXPECT_EQ(xllWAITER_OWN | xllWAITER_IN_USE, own->flags);
  ASSERT_EQ(0u, xcsReleaseMutexSem(b_->mutex));
  EXPECT_TRUE(exitedWith(waitFor(w), 0));
  EXPECT_EQ(xllWAITER_OWN, own->flags);
}

// Holders and queued waiters are killed at random moments; a shared witness counts the holders
// inside, and the queue keeps serving the living.
TEST_F(MutexQueue, RandomKillsOfHoldersAndWaitersNeverMakeTwoHoldersNorAHang) {
  auto work = [this] {
    for (;;) {
      xecReturnCode rc = xcsRequestMutexSem(b_->mutex, -1);
      if (rc != 0 && rc != xecL_W_SEM_OWNER_DIED) return 1;
      if (rc != 0) b_->inside = 0;  // the dead holder's mark goes with it
      if (b_->inside.fetch_add(1) != 0) b_->twoAtOnce++;
      b_->got++;
      usleep(200);
      b_->inside--;
      if (xcsReleaseMutexSem(b_->mutex) != 0) return 1;
    }
  };
  std::vector<pid_t> workers;
  for (int i = 0; i < 4; ++i) workers.push_back(child(work));
  xktest::killAtRandom(workers, [&] { return child(work); }, b_->got, 3, 20000, 1147,
                       std::chrono::milliseconds(20 * kTestSliceMs));
  EXPECT_EQ(0, b_->twoAtOnce.load());
  // The dead ones' records go when the mutex is next handed on.
  xecReturnCode last = xcsRequestMutexSem(b_->mutex, 5000);
  ASSERT_TRUE(last == 0 || last == xecL_W_SEM_OWNER_DIED) << std::hex << last;
  ASSERT_EQ(0u, xcsReleaseMutexSem(b_->mutex));
  EXPECT_EQ(0, queued());
}

}  // namespace
