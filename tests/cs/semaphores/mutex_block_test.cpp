#include "mutex_block.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cs/shared_memory_fixture.h"
#include "return_codes.h"
#include "sem_sets.h"
#include "xk_config.h"

namespace {

using xktest::eventually;
using xktest::exitedWith;
using xktest::killAndReap;
using xktest::waitFor;

constexpr int32_t kTestSliceMs = 100;

struct Shared {
  XLSB block;
  std::atomic<int> ready;
  std::atomic<int> got;
  std::atomic<int> ownerDied;
  std::atomic<int> inside;
  std::atomic<int> twoAtOnce;
};

// The take-over table runs once for each mechanism.
class MutexBlock : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    s_ = xktest::sharedRecord<Shared>();
    ASSERT_NE(nullptr, s_);
    ASSERT_TRUE(xktest::startServices());
    xllSetMutexSliceForTest(kTestSliceMs);
    if (GetParam() == xllSYSVMUTEX) {
      std::string dir = XK_DATA_ROOT "/msem";
      mkdir(dir.c_str(), 0770);
      key_t key = 0;
      ASSERT_EQ(0u, xllGetSemSet((dir + "/1").c_str(), &key, &s_->block.xllSCBSemID,
                                 xllSEMS_PER_SET, nullptr));
      s_->block.xllSCBSemNum = 3;
    }
    ASSERT_EQ(0u, xllInitMutexBlock(&s_->block, GetParam(), 0));
  }
  void TearDown() override {
    if (GetParam() == xllSYSVMUTEX) semctl(s_->block.xllSCBSemID, 0, IPC_RMID);
    xcsTerminate(xcsIC_MINI_SUBPOOL, 7);
    munmap(s_, sizeof *s_);
  }

  template <class Body>
  pid_t spawn(Body body) {
    return xktest::spawn([body] {
      xllSetMutexSliceForTest(kTestSliceMs);
      return body();
    });
  }

  // A child that takes the mutex and waits to be killed.
  pid_t holder() {
    int before = s_->ready.load();
    pid_t pid = spawn([this] {
      CHILD_CHECK(xllRequestMutexBlock(&s_->block, -1) == 0);
      s_->ready++;
      pause();
      return 0;
    });
    EXPECT_TRUE(eventually([&] { return s_->ready.load() == before + 1; }));
    return pid;
  }

  // A child that waits for the mutex, counts what it got and gives it back.
  pid_t waiter() {
    return spawn([this] {
      s_->ready++;
      xecReturnCode rc = xllRequestMutexBlock(&s_->block, -1);
      CHILD_CHECK(rc == 0 || rc == xecL_W_SEM_OWNER_DIED);
      if (s_->inside.fetch_add(1) != 0) s_->twoAtOnce++;
      if (rc == xecL_W_SEM_OWNER_DIED) s_->ownerDied++;
      s_->got++;
      usleep(20000);
      s_->inside--;
      CHILD_CHECK(xllReleaseMutexBlock(&s_->block) == 0);
      return 0;
    });
  }
  Shared* s_ = nullptr;
};

TEST_P(MutexBlock, DeadOwnerGivesOwnerDiedExactlyOnceThenNormalResults) {
  killAndReap(holder());
  EXPECT_EQ(xecL_W_SEM_OWNER_DIED, xllRequestMutexBlock(&s_->block, -1));
  EXPECT_EQ(uint32_t(getpid()), s_->block.xllSCBOwningPID);
  EXPECT_EQ(0u, xllReleaseMutexBlock(&s_->block));
  EXPECT_EQ(0u, xllRequestMutexBlock(&s_->block, 0));
  EXPECT_EQ(0u, xllReleaseMutexBlock(&s_->block));
}

// Killed after taking the lock (the semaphore, or the block's inner mutex) but before
// recording itself: the next requester is not hung, and no warning is due since the dead
// process never started its work.
TEST_P(MutexBlock, OwnerKilledAfterTakingBeforeRecordingIsNotAWarning) {
  pid_t pid = spawn([this] {
    if (GetParam() == xllSYSVMUTEX) {
      sembuf op{uint16_t(s_->block.xllSCBSemNum), -1, 0};
      semop(s_->block.xllSCBSemID, &op, 1);
    } else {
      xllSharedMutexLock(&s_->block.xllSCBPthreadMutex, 1, -1);
    }
    raise(SIGKILL);
    return 0;
  });
  waitFor(pid);
  EXPECT_EQ(0u, xllRequestMutexBlock(&s_->block, -1));
  EXPECT_EQ(0u, xllReleaseMutexBlock(&s_->block));
  EXPECT_EQ(0u, xllRequestMutexBlock(&s_->block, 0));
  EXPECT_EQ(0u, xllReleaseMutexBlock(&s_->block));
}

TEST_P(MutexBlock, ThreeQueuedWaitersOwnerKilledOnlyOneGetsTheWarning) {
  pid_t owner = holder();
  std::vector<pid_t> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(waiter());
  ASSERT_TRUE(eventually([this] { return s_->ready.load() == 4; }));
  usleep(50000);
  EXPECT_EQ(0, s_->got.load());
  killAndReap(owner);
  for (pid_t w : waiters) EXPECT_TRUE(exitedWith(waitFor(w), 0));
  EXPECT_EQ(3, s_->got.load());
  EXPECT_EQ(1, s_->ownerDied.load());
  EXPECT_EQ(0, s_->twoAtOnce.load());
}

TEST_P(MutexBlock, AQueuedWaitersProcessKilledLeavesTheOthersServed) {
  ASSERT_EQ(0u, xllRequestMutexBlock(&s_->block, -1));
  pid_t doomed = waiter();
  pid_t served = waiter();
  ASSERT_TRUE(eventually([this] { return s_->ready.load() == 2; }));
  usleep(50000);
  killAndReap(doomed);
  EXPECT_EQ(0u, xllReleaseMutexBlock(&s_->block));
  EXPECT_TRUE(exitedWith(waitFor(served), 0));
  EXPECT_EQ(0, s_->ownerDied.load());
}

TEST_P(MutexBlock, AThreadThatEndsHoldingItIsTakenOver) {
  pid_t pid = spawn([this] {
    std::thread([this] { CHILD_CHECK(xllRequestMutexBlock(&s_->block, -1) == 0); }).join();
    CHILD_CHECK(xllRequestMutexBlock(&s_->block, 0) == xecL_W_SEM_OWNER_DIED);
    CHILD_CHECK(xllReleaseMutexBlock(&s_->block) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(waitFor(pid), 0));
}

TEST_P(MutexBlock, AReleaseByANonOwnerIsRefusedAndTheMutexStaysHeld) {
  ASSERT_EQ(0u, xllRequestMutexBlock(&s_->block, -1));
  pid_t other = spawn([this] {
    return xllReleaseMutexBlock(&s_->block) == xecL_E_NOT_OWNER ? 0 : 1;
  });
  EXPECT_TRUE(exitedWith(waitFor(other), 0));
  std::thread([this] { EXPECT_EQ(xecL_E_NOT_OWNER, xllReleaseMutexBlock(&s_->block)); }).join();
  EXPECT_EQ(uint32_t(getpid()), s_->block.xllSCBOwningPID);
  EXPECT_EQ(1u, s_->block.xllSCBBadRelease);
  EXPECT_EQ(0u, xllReleaseMutexBlock(&s_->block));
  EXPECT_EQ(0u, s_->block.xllSCBBadRelease);
  EXPECT_EQ(xecL_E_NOT_OWNER, xllReleaseMutexBlock(&s_->block));  // free now
}

TEST_P(MutexBlock, TheOwnerRequestingAgainIsRefused) {
  ASSERT_EQ(0u, xllRequestMutexBlock(&s_->block, -1));
  EXPECT_EQ(xecSTOP, xllRequestMutexBlock(&s_->block, 0));
  EXPECT_EQ(0u, xllReleaseMutexBlock(&s_->block));
}

TEST_P(MutexBlock, AHeldMutexTimesOut) {
  pid_t owner = holder();
  EXPECT_EQ(xecL_W_TIMEOUT, xllRequestMutexBlock(&s_->block, 0));
  EXPECT_EQ(xecL_W_TIMEOUT, xllRequestMutexBlock(&s_->block, 300));
  killAndReap(owner);
}

// Holders are killed at random moments for a minute; a shared witness counts the holders
// inside, and the work goes on within a few scaled slices of every kill.
TEST_P(MutexBlock, RandomKillsNeverMakeTwoHoldersNorAHang) {
  auto work = [this] {
    for (;;) {
      xecReturnCode rc = xllRequestMutexBlock(&s_->block, -1);
      if (rc != 0 && rc != xecL_W_SEM_OWNER_DIED) return 1;
      if (rc != 0) s_->inside = 0;  // the dead holder's mark goes with it
      if (s_->inside.fetch_add(1) != 0) s_->twoAtOnce++;
      s_->got++;
      usleep(100);
      s_->inside--;
      if (xllReleaseMutexBlock(&s_->block) != 0) return 1;
    }
  };
  std::vector<pid_t> workers;
  for (int i = 0; i < 3; ++i) workers.push_back(spawn(work));
  // The bound leaves room for a respawn on a loaded machine; a lost hand-off would stall for
  // the whole long-wait slice.
  auto longest = xktest::killAtRandom(workers, [&] { return spawn(work); }, s_->got, 60, 30000,
                                      4711, std::chrono::milliseconds(100 * kTestSliceMs));
  EXPECT_EQ(0, s_->twoAtOnce.load());
  std::printf("longest stall after a kill: %lld ms\n", static_cast<long long>(longest.count()));
}

// The waiter keeps the full slice of an endless wait: only its owner checks can find that the
// owner, a child killed while it waits, is gone.
TEST_P(MutexBlock, AnOwnerKilledWhileAnotherWaitsIsTakenOverLongBeforeTheSliceEnds) {
  pid_t owner = holder();
  pid_t waiting = xktest::spawn([this] {
    xllSetMutexSliceForTest(0);
    s_->ready++;
    CHILD_CHECK(xllRequestMutexBlock(&s_->block, -1) == xecL_W_SEM_OWNER_DIED);
    CHILD_CHECK(xllReleaseMutexBlock(&s_->block) == 0);
    return 0;
  });
  ASSERT_TRUE(eventually([this] { return s_->ready.load() == 2; }));
  usleep(300000);  // well inside its wait
  auto killed = std::chrono::steady_clock::now();
  killAndReap(owner);
  EXPECT_TRUE(exitedWith(waitFor(waiting), 0));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(5));
}

// A whole slice behind one owner is marked once as a long wait; the owner's release closes it.
TEST_P(MutexBlock, AWholeSliceBehindOneOwnerIsALongWaitThatTheReleaseCloses) {
  ASSERT_EQ(0u, xllRequestMutexBlock(&s_->block, -1));
  pid_t w = waiter();
  EXPECT_TRUE(eventually([this] { return __atomic_load_n(&s_->block.xllSCBLongWait, __ATOMIC_ACQUIRE) == 1; }));
  EXPECT_EQ(0u, xllReleaseMutexBlock(&s_->block));
  EXPECT_EQ(0u, s_->block.xllSCBLongWait);
  EXPECT_TRUE(exitedWith(waitFor(w), 0));
}

INSTANTIATE_TEST_SUITE_P(BothMechanisms, MutexBlock,
                         ::testing::Values(xllSYSVMUTEX, xllPTHREADMUTEX),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                           return std::string(p.param == xllSYSVMUTEX ? "SystemV" : "Futex");
                         });

}  // namespace
