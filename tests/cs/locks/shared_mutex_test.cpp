/*
 * Checks a mutex and condition variable that live in shared memory and must survive the death of
 * whichever process holds them. Each test maps one shared record, forks children that lock, wait
 * or get killed, and reads the outcome from return codes, exit statuses and the counters in the
 * record. A lock is owned by a process id together with a thread number that the caller passes in.
 * Taking over from a dead holder still gives the mutex, but with a warning code, so a caller must
 * treat both zero and that warning as success.
 */
#include "shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "cs/shared_memory_fixture.h"
#include "holder_liveness.h"
#include "return_codes.h"

namespace {

using xktest::eventually;
using xktest::exitedWith;
using xktest::killAndReap;
using xktest::waitFor;

// SetUp initialises only the mutex and the condition. The counters are compared with absolute
// values, so the tests rely on the record arriving zeroed.
struct Shared {
  xllSharedMutex mutex;
  xllSharedCond cond;
  std::atomic<int> ready;
  std::atomic<int> ownerDied;
  std::atomic<int> got;
  std::atomic<int> inside;  // the witness: holders at this moment
  std::atomic<int> twoAtOnce;
  std::atomic<int> posted;
};

// A child that does not start the services: the objects need none.
template <class Body>
pid_t child(Body body) {
  // Output still buffered at the fork would be copied into the child and could be written twice.
  // The child leaves through _exit, so it runs none of the parent's test teardown, and the body's
  // return value becomes the exit status.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

class SharedMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = xktest::sharedRecord<Shared>();
    ASSERT_NE(nullptr, s_);
    xllSharedMutexInit(&s_->mutex);
    xllSharedCondInit(&s_->cond);
  }
  void TearDown() override { munmap(s_, sizeof *s_); }

  // A child that takes the mutex, says so and waits to be killed.
  pid_t holder() {
    pid_t pid = child([this] {
      CHILD_CHECK(xllSharedMutexLock(&s_->mutex, 1, -1) == 0);
      s_->ready++;
      pause();
      return 0;
    });
    // The pid is returned only once the child reports the lock as taken, so callers can kill it or
    // time against it at once. This leaves ready at 1, which later counts must include.
    EXPECT_TRUE(eventually([this] { return s_->ready.load() == 1; }));
    return pid;
  }
  Shared* s_ = nullptr;
};

TEST_F(SharedMutex, DeadHolderGivesOwnerDiedOnceThenNormalResults) {
  killAndReap(holder());
  // The warning comes with ownership: this process is the recorded holder and has to unlock. The
  // next lock returns plain zero, so the death is reported once.
  EXPECT_EQ(xecL_W_SEM_OWNER_DIED, xllSharedMutexLock(&s_->mutex, 7, -1));
  EXPECT_EQ(getpid(), xllSharedMutexHolder(&s_->mutex));
  EXPECT_EQ(0u, xllSharedMutexUnlock(&s_->mutex, 7));
  EXPECT_EQ(0u, xllSharedMutexLock(&s_->mutex, 7, 0));
  EXPECT_EQ(0u, xllSharedMutexUnlock(&s_->mutex, 7));
}

// The holder is recorded with the lock itself: killed right after taking, before anything
// else is written, it is still found dead.
TEST_F(SharedMutex, HolderKilledRightAfterTakingIsTakenOver) {
  pid_t pid = child([this] {
    xllSharedMutexLock(&s_->mutex, 1, -1);
    raise(SIGKILL);
    return 0;
  });
  // Once the child has been reaped its pid no longer names a process. The lock attempt below has a
  // time limit of 0, so the take-over must succeed without any waiting.
  waitFor(pid);
  EXPECT_EQ(xecL_W_SEM_OWNER_DIED, xllSharedMutexLock(&s_->mutex, 2, 0));
}

TEST_F(SharedMutex, ThreeQueuedWaitersOfOtherProcessesOnlyOneGetsTheWarning) {
  pid_t owner = holder();
  std::vector<pid_t> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(child([this] {
      // Raised before the lock call, so a total of 4 (the holder plus three) only says that the
      // waiters are about to queue. The 50 ms sleep in the parent gives them time to get there.
      s_->ready++;
      xecReturnCode rc = xllSharedMutexLock(&s_->mutex, 1, -1);
      CHILD_CHECK(rc == 0 || rc == xecL_W_SEM_OWNER_DIED);
      // fetch_add returns the count before this process was added, so anything but 0 means that
      // another process is inside at the same time.
      CHILD_CHECK(s_->inside.fetch_add(1) == 0);
      if (rc == xecL_W_SEM_OWNER_DIED) s_->ownerDied++;
      s_->got++;
      usleep(10000);
      s_->inside--;
      CHILD_CHECK(xllSharedMutexUnlock(&s_->mutex, 1) == 0);
      return 0;
    }));
  ASSERT_TRUE(eventually([this] { return s_->ready.load() == 4; }));
  usleep(50000);
  EXPECT_EQ(0, s_->got.load());
  killAndReap(owner);
  for (pid_t w : waiters) EXPECT_TRUE(exitedWith(waitFor(w), 0));
  EXPECT_EQ(3, s_->got.load());
  EXPECT_EQ(1, s_->ownerDied.load());
  EXPECT_EQ(0, xllSharedMutexHolder(&s_->mutex));
}

TEST_F(SharedMutex, AQueuedWaiterKilledLeavesTheOthersServed) {
  // The parent keeps the mutex until the doomed child is dead, so that child can only die while
  // waiting. The unlock afterwards must still reach the remaining waiter.
  ASSERT_EQ(0u, xllSharedMutexLock(&s_->mutex, 1, -1));
  pid_t doomed = child([this] { return xllSharedMutexLock(&s_->mutex, 1, -1) == 0 ? 3 : 1; });
  pid_t served = child([this] {
    CHILD_CHECK(xllSharedMutexLock(&s_->mutex, 1, -1) == 0);
    CHILD_CHECK(xllSharedMutexUnlock(&s_->mutex, 1) == 0);
    return 0;
  });
  usleep(50000);
  killAndReap(doomed);
  EXPECT_EQ(0u, xllSharedMutexUnlock(&s_->mutex, 1));
  EXPECT_TRUE(exitedWith(waitFor(served), 0));
}

TEST_F(SharedMutex, ReleaseByANonOwnerIsRefused) {
  ASSERT_EQ(0u, xllSharedMutexLock(&s_->mutex, 1, -1));
  // Both halves of the identity are tried: the right process with the wrong thread number, then
  // the right thread number from another process. Neither may change the holder.
  EXPECT_EQ(xecL_E_NOT_OWNER, xllSharedMutexUnlock(&s_->mutex, 2));  // another thread
  pid_t other = child([this] { return xllSharedMutexUnlock(&s_->mutex, 1) == xecL_E_NOT_OWNER ? 0 : 1; });
  EXPECT_TRUE(exitedWith(waitFor(other), 0));
  EXPECT_EQ(getpid(), xllSharedMutexHolder(&s_->mutex));
  EXPECT_EQ(0u, xllSharedMutexUnlock(&s_->mutex, 1));
}

// Inside a process with the services up, a holder thread that is no longer in the thread list
// counts as dead.
TEST_F(SharedMutex, AThreadThatEndedHoldingItIsTakenOverInItsProcess) {
  xktest::prepareDataRoot();
  pid_t pid = xktest::spawn([this] {
    // The process itself stays alive, so a check of the process alone would report a live holder
    // and the second lock would time out.
    std::thread([this] { xllSharedMutexLock(&s_->mutex, 0x7fff0001, -1); }).join();
    return xllSharedMutexLock(&s_->mutex, 1, 0) == xecL_W_SEM_OWNER_DIED ? 0 : 1;
  });
  EXPECT_TRUE(exitedWith(waitFor(pid), 0));
}

// A process id in the word that now names another process (its start time differs).
TEST_F(SharedMutex, AReusedProcessIdIsNotTakenForTheHolder) {
  pid_t stranger = child([] {
    pause();
    return 0;
  });
  // The lock state is written by hand as if the stranger held it. A start stamp that is one too
  // high makes the pid look reused, so the lock is taken over. With the true stamp further down,
  // the same pid counts as a live holder and the attempt times out.
  s_->mutex.word = uint32_t(stranger);
  s_->mutex.thread = 1;
  s_->mutex.startPid = uint32_t(stranger);
  s_->mutex.startTime = xllStartStamp(xllProcessStartTime(stranger)) + 1;
  EXPECT_EQ(xecL_W_SEM_OWNER_DIED, xllSharedMutexLock(&s_->mutex, 1, 0));
  xllSharedMutexUnlock(&s_->mutex, 1);
  s_->mutex.word = uint32_t(stranger);
  s_->mutex.startTime = xllStartStamp(xllProcessStartTime(stranger));
  EXPECT_EQ(xecL_W_TIMEOUT, xllSharedMutexLock(&s_->mutex, 1, 0));
  killAndReap(stranger);
}

TEST_F(SharedMutex, TimedLockWaitsItsLength) {
  pid_t owner = holder();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(xecL_W_TIMEOUT, xllSharedMutexLock(&s_->mutex, 1, 200));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // The lower bound leaves 10 ms for timer rounding. The upper one is wide so that a busy machine
  // does not fail the test.
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 2000);
  killAndReap(owner);
}

TEST_F(SharedMutex, BroadcastWakesWaitersInTwoProcesses) {
  std::vector<pid_t> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.push_back(child([this] {
      CHILD_CHECK(xllSharedMutexLock(&s_->mutex, 1, -1) == 0);
      s_->ready++;
      while (s_->posted.load() == 0) CHILD_CHECK(xllSharedCondWait(&s_->cond, &s_->mutex, 1, -1) == 0);
      CHILD_CHECK(xllSharedMutexUnlock(&s_->mutex, 1) == 0);
      return 0;
    }));
  // Waiting on the condition gives up the mutex, which is how both children can be counted in and
  // how the parent can lock next. Checking waiters as well as ready makes sure that both are
  // registered before the broadcast.
  ASSERT_TRUE(eventually([this] { return s_->ready.load() == 2 && s_->cond.waiters == 2; }));
  ASSERT_EQ(0u, xllSharedMutexLock(&s_->mutex, 1, -1));
  // Set under the mutex, so no waiter can read 0 and then miss the broadcast before it starts to
  // wait.
  s_->posted = 1;
  xllSharedCondBroadcast(&s_->cond);
  ASSERT_EQ(0u, xllSharedMutexUnlock(&s_->mutex, 1));
  for (pid_t w : waiters) EXPECT_TRUE(exitedWith(waitFor(w), 0));
}

TEST_F(SharedMutex, TimedConditionWaitEndsWithTheMutexHeld) {
  ASSERT_EQ(0u, xllSharedMutexLock(&s_->mutex, 1, -1));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(xecL_W_TIMEOUT, xllSharedCondWait(&s_->cond, &s_->mutex, 1, 150));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 140);
  EXPECT_EQ(getpid(), xllSharedMutexHolder(&s_->mutex));
  EXPECT_EQ(0u, xllSharedMutexUnlock(&s_->mutex, 1));
}

// Holders are killed at random moments; a shared witness counts the holders inside.
TEST_F(SharedMutex, RandomKillsNeverMakeTwoHolders) {
  constexpr int kWorkers = 4;
  auto worker = [this] {
    for (;;) {
      xecReturnCode rc = xllSharedMutexLock(&s_->mutex, 1, -1);
      if (rc != 0 && rc != xecL_W_SEM_OWNER_DIED) return 1;
      // A worker killed between its add and its subtract leaves inside at 1. Without this reset,
      // its successor would be counted as a second holder. Only the new owner writes here, so the
      // reset cannot wipe out a live holder's mark.
      if (rc != 0) s_->inside = 0;  // the dead holder's mark goes with it
      if (s_->inside.fetch_add(1) != 0) s_->twoAtOnce++;
      s_->got++;
      usleep(50);
      s_->inside--;
      xllSharedMutexUnlock(&s_->mutex, 1);
    }
  };
  std::vector<pid_t> workers;
  for (int i = 0; i < kWorkers; ++i) workers.push_back(child(worker));
  // The fixed seed repeats the sequence of pauses and victims, though the moment at which each
  // kill lands still varies with scheduling.
  std::mt19937 random(12345);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int kills = 0;
  while (std::chrono::steady_clock::now() < end) {
    usleep(random() % 20000);
    size_t victim = random() % workers.size();
    int before = s_->got.load();
    killAndReap(workers[victim]);
    ++kills;
    workers[victim] = child(worker);
    // Progress within one slice after the kill: nobody hangs on the dead holder.
    EXPECT_TRUE(eventually([&] { return s_->got.load() > before; }));
  }
  // The workers loop until a lock call fails, so they have to be killed before the shared record
  // is unmapped.
  for (pid_t w : workers) killAndReap(w);
  EXPECT_EQ(0, s_->twoAtOnce.load());
  EXPECT_GT(kills, 10);
}

}  // namespace
