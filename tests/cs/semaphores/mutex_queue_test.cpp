// The queue of the compact process-shared mutexes of a shared subpool: waiters in other
// processes are served in their order of arrival, also across the take-over of a dead owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "queued_mutex_fixture.h"

namespace {

using xktest::eventually;
using xktest::exitedWith;
using xktest::killAndReap;
using xktest::waitFor;

constexpr int32_t kTestSliceMs = xktest::kQueueSliceMs;
constexpr int kWaiters = xktest::kQueuedWaiters;

class MutexQueue : public xktest::QueuedMutex {};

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
