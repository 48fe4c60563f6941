/*
 * Exercises a spin lock made of a state byte and an owner process id, both on its own and between
 * processes that share it in mapped memory. The contention and take-over tests start the services,
 * initialise the lock in the shared record and then spawn children that compete for it, with
 * atomic counters telling the parent how far they have come. Other tests build a lock in a chosen
 * state on the stack and make a request on it. Several of them look at the byte and the owner
 * together, since a lock counts as properly taken or freed only when both agree.
 */
#include "spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cs/shared_memory_fixture.h"
#include "return_codes.h"

namespace {

using xktest::eventually;
using xktest::exitedWith;
using xktest::spawn;
using xktest::waitFor;

struct SharedCounter {
  XLLSPINLOCK lock;
  uint64_t count;
  std::atomic<int> holders;  // processes that got the lock after the kill
  std::atomic<int> ready;
};

class SpinLock : public ::testing::Test {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    s_ = xktest::sharedRecord<SharedCounter>();
    ASSERT_NE(nullptr, s_);
  }
  void TearDown() override { munmap(s_, sizeof *s_); }
  SharedCounter* s_ = nullptr;
};

TEST_F(SpinLock, TwoProcessesOfEightThreadsCountExactly) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  ASSERT_TRUE(xktest::startServices());
  xllSpinLockInit(&s_->lock);
  auto work = [this] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([this] {
        for (int i = 0; i < kRounds; ++i) {
          // Aborting ends the whole child by a signal, so a failed lock in one of the threads
          // shows up as a wrong exit status in the parent.
          if (xllOSSpinLockLock(&s_->lock, -1) != 0) std::abort();
          s_->count = s_->count + 1;  // a plain read-modify-write, safe only under the lock
          xllOSSpinLockUnlock(&s_->lock);
        }
      });
    for (auto& t : threads) t.join();
    return 0;
  };
  pid_t a = spawn(work);
  pid_t b = spawn(work);
  EXPECT_TRUE(exitedWith(waitFor(a), 0));
  EXPECT_TRUE(exitedWith(waitFor(b), 0));
  // 2 processes x 8 threads x 20000 rounds make 320000. A single overlapping update would leave
  // the count lower.
  EXPECT_EQ(uint64_t(2) * kThreads * kRounds, s_->count);
  EXPECT_EQ(xllSPIN_FREE, s_->lock.lock);
  EXPECT_EQ(xllSPIN_NO_OWNER, s_->lock.owner);
  xcsTerminate(xcsIC_MINI_SUBPOOL, 7);
}

TEST_F(SpinLock, KillOfTheHolderLetsExactlyOneWaiterTakeOver) {
  ASSERT_TRUE(xktest::startServices());
  xllSpinLockInit(&s_->lock);
  pid_t holder = spawn([this] {
    CHILD_CHECK(xllSpinLockRequest(&s_->lock, 0) == 0);
    s_->ready = 1;
    pause();
    return 0;
  });
  ASSERT_TRUE(eventually([this] { return s_->ready.load() == 1; }));
  EXPECT_EQ(holder, s_->lock.owner);
  std::vector<pid_t> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(spawn([this] {
      s_->ready++;
      CHILD_CHECK(xllSpinLockRequest(&s_->lock, -1) == 0);
      CHILD_CHECK(s_->lock.owner == int32_t(getpid()) && s_->lock.lock == xllSPIN_HELD);
      s_->holders++;
      pause();  // keeps the lock; a second taker would be a fault
      return 0;
    }));
  // One from the holder and one from each of the three waiters. A waiter counts itself before its
  // request, hence the short sleep before checking that none has got in.
  ASSERT_TRUE(eventually([this] { return s_->ready.load() == 4; }));
  usleep(20000);
  EXPECT_EQ(0, s_->holders.load());
  xktest::killAndReap(holder);
  ASSERT_TRUE(eventually([this] { return s_->holders.load() >= 1; }));
  usleep(300000);  // time for a wrong second take-over to show
  EXPECT_EQ(1, s_->holders.load());
  // Killing the winner may let another waiter take over before its own turn comes, so holders is
  // not looked at again after this point.
  for (pid_t w : waiters) xktest::killAndReap(w);
  xcsTerminate(xcsIC_MINI_SUBPOOL, 7);
}

// The states a lock word can be found in, and what one attempt by this process does to it.
struct TryCase {
  const char* name;
  uint8_t byte;
  int32_t owner;  // kMe: this process
  bool got;
  uint8_t byteAfter;
  int32_t ownerAfter;
};
// Stands for this process's id, which is known only at run time. It differs from the -1 that the
// table uses for a lock without an owner.
constexpr int32_t kMe = -2;

TEST_F(SpinLock, OneAttemptOnEachStateOfTheWord) {
  ASSERT_TRUE(xktest::startServices());
  const int32_t me = int32_t(getpid());
  // Only the free byte can be taken. Process 1 serves as an owner that is always alive, and an
  // unknown byte value must be left as it is instead of being treated as free.
  const TryCase cases[] = {
      {"free", xllSPIN_FREE, -1, true, xllSPIN_HELD, kMe},
      {"held by a live process", xllSPIN_HELD, 1, false, xllSPIN_HELD, 1},
      {"held, owner being released", xllSPIN_HELD, -1, false, xllSPIN_HELD, -1},
      {"never initialised", 0x77, 0, false, 0x77, 0},
  };
  for (const TryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The reserved bytes get distinct values, so an attempt that writes wider than the one state
    // byte would be noticed.
    XLLSPINLOCK l{c.byte, {7, 8, 9}, c.owner};
    EXPECT_EQ(c.got ? 0u : xecL_W_TIMEOUT, xllSpinLockRequest(&l, 0));
    EXPECT_EQ(c.byteAfter, l.lock);
    EXPECT_EQ(c.ownerAfter == kMe ? me : c.ownerAfter, l.owner);
    EXPECT_EQ(7, l.reserved[0]);
    EXPECT_EQ(9, l.reserved[2]);
  }
  xcsTerminate(xcsIC_MINI_SUBPOOL, 7);
}

TEST_F(SpinLock, TransferAndReleaseByAnotherProcessFreeTheLock) {
  ASSERT_TRUE(xktest::startServices());
  xllSpinLockInit(&s_->lock);
  ASSERT_EQ(0u, xllSpinLockRequest(&s_->lock, 0));
  pid_t other = spawn([this] {
    while (s_->ready.load() == 0) usleep(1000);
    CHILD_CHECK(s_->lock.owner == int32_t(getpid()));
    CHILD_CHECK(xllSpinLockRelease(&s_->lock) == 0);
    return 0;
  });
  // The child has to exist first, because its pid is the new owner. It looks at the lock only
  // after ready is set, so it cannot see the owner field before the transfer.
  xllSpinLockTransferLock(&s_->lock, other);
  s_->ready = 1;
  EXPECT_TRUE(exitedWith(waitFor(other), 0));
  EXPECT_EQ(xllSPIN_FREE, s_->lock.lock);
  EXPECT_EQ(0u, xllSpinLockRequest(&s_->lock, 0));
  xcsTerminate(xcsIC_MINI_SUBPOOL, 7);
}

// A holder that died after claiming the owner field but before the byte: the byte still reads
// free, and a waiter takes it over instead of waiting for ever.
TEST_F(SpinLock, HolderDeadBeforeTheByteIsTakenOver) {
  ASSERT_TRUE(xktest::startServices());
  pid_t dead = spawn([] { return 0; });
  // Reaping the child matters: until then its pid would still exist as a zombie.
  waitFor(dead);
  XLLSPINLOCK l{xllSPIN_FREE, {}, int32_t(dead)};
  EXPECT_EQ(0u, xllSpinLockRequest(&l, -1));
  EXPECT_EQ(int32_t(getpid()), l.owner);
  EXPECT_EQ(xllSPIN_HELD, l.lock);
  xcsTerminate(xcsIC_MINI_SUBPOOL, 7);
}

}  // namespace
