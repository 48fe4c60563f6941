// Thread blocks and threads of the services: numbering, stack, destructors, wait and end.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cs/child_process.h"
#include "cs/mini_subpool_fixture.h"
#include "cs_control.h"
#include "return_codes.h"
#include "startup.h"
#include "thread_block.h"
#include "thread_destructors.h"
#include "threads.h"

namespace {

using xktest::exitedWith;
using xktest::inChild;

using Threads = xktest::MiniSubpool;

// Filled in by a created thread and read by the case after waiting for that thread. It lives on
// the case's stack, so the wait must succeed before it goes out of scope.
struct Seen {
  std::atomic<uint32_t> tid{0};
  std::atomic<size_t> stack{0};
  std::atomic<bool> done{false};
};

void recordSelf(void* argument) {
  auto* seen = static_cast<Seen*>(argument);
  XIHT* block = xihQueryThreadEntry();
  // 0 stands for no block; the first thread of the services has number 1.
  seen->tid = block ? block->xihTid : 0;
  pthread_attr_t attr;
  // Reads the attributes of the running thread itself, so the size is the one it really got and
  // not the one asked for.
  pthread_getattr_np(pthread_self(), &attr);
  size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  seen->stack = size;
  seen->done = true;
}

TEST_F(Threads, CreatedThreadsAreNumberedInOrderAndRunOnA256KilobyteStack) {
  ASSERT_EQ(1u, xihQueryThreadEntry()->xihTid);
  // The base for the numbers that follow: if the counter stands at 2, the three threads get 3, 4
  // and 5, and the application's thread gets 6.
  uint32_t previous = CSCtrl->xihThreadCounter;  // the signal monitor took one number
  // Every attribute starts, whatever priority the default policy accepts.
  for (uint16_t attribute : {uint16_t(1), uint16_t(2), uint16_t(3)}) {
    Seen seen;
    uint32_t tid = 0;
    ASSERT_EQ(0u, xcsCreateThread(&tid, attribute, recordSelf, &seen)) << attribute;
    ASSERT_EQ(0u, xcsWaitThread(tid));
    EXPECT_TRUE(seen.done);
    EXPECT_EQ(tid, seen.tid);
    EXPECT_EQ(++previous, tid);
    EXPECT_EQ(xk::kThreadStackBytes, seen.stack);
  }
  // A thread of the application gets the next number when it first calls the services,
  // and its block is appended to the list.
  uint32_t later = 0;
  // The query is what gives this thread its block and number, since it was not made by
  // xcsCreateThread.
  std::thread([&] { later = xihQueryThreadEntry()->xihTid; }).join();
  EXPECT_EQ(previous + 1, later);
}

TEST_F(Threads, CreationRefusesUnknownAttributesAndAMissingRoutine) {
  uint32_t tid = 0;
  Seen seen;
  // 0 and 4 lie just outside the accepted attributes 1 to 3.
  EXPECT_EQ(xecP_E_INVALID_ATTR, xcsCreateThread(&tid, 0, recordSelf, &seen));
  EXPECT_EQ(xecP_E_INVALID_ATTR, xcsCreateThread(&tid, 4, recordSelf, &seen));
  EXPECT_EQ(xecP_E_INVALID_ROUTINE, xcsCreateThread(&tid, 1, nullptr, &seen));
}

// Points at the running case's vector, as the destructors have no other way to reach it. It must
// be set before any of them can run.
std::vector<char>* ranOrder;

void destructorD(uint16_t, void*) { ranOrder->push_back('D'); }
// Records the identifier it was registered with, so one routine can stand for several entries,
// such as 'A' and 'B'.
void destructorAny(uint16_t rmid, void*) { ranOrder->push_back(char(rmid)); }
void destructorC(uint16_t, void*) {
  ranOrder->push_back('C');
  xcsUnregisterDestructor(destructorAny, 'A', nullptr, 0);  // removes another
  xcsRegisterDestructor(destructorD, 'D', nullptr, nullptr); // and adds one
}

// A, B and C are registered in that order, so C runs first. It removes A, which has not run yet,
// and adds D, which is now the newest and runs next. B is left for last, giving C, D, B.
TEST_F(Threads, DestructorsRunNewestFirstAndMayChangeTheList) {
  std::vector<char> order;
  ranOrder = &order;
  xihDestructor supplied{};
  ASSERT_EQ(0u, xcsRegisterDestructor(destructorAny, 'A', nullptr, nullptr));
  ASSERT_EQ(0u, xcsRegisterDestructor(destructorAny, 'B', nullptr, &supplied));
  ASSERT_EQ(0u, xcsRegisterDestructor(destructorC, 'C', nullptr, nullptr));
  // The thread's last connection ends: its destructors run.
  ASSERT_EQ(0u, xcsTerminate(xcsIC_MINI_SUBPOOL, 7));
  EXPECT_EQ((std::vector<char>{'C', 'D', 'B'}), order);
}

TEST_F(Threads, UnregisteringWithoutARoutineRemovesEveryMatchAndCanRunThem) {
  std::vector<char> order;
  ranOrder = &order;
  int argument = 0;
  xcsRegisterDestructor(destructorAny, 'X', &argument, nullptr);
  xcsRegisterDestructor(destructorD, 'X', &argument, nullptr);
  xcsRegisterDestructor(destructorAny, 'Y', &argument, nullptr);
  // A null routine matches on identifier and argument alone, which takes both 'X' entries and
  // leaves 'Y'. The final 1 runs them as they are removed, newest first: destructorD records 'D',
  // then destructorAny records 'X'.
  EXPECT_EQ(0u, xcsUnregisterDestructor(nullptr, 'X', &argument, 1));
  EXPECT_EQ((std::vector<char>{'D', 'X'}), order);
  // Only 'Y' is still registered. A second 'D' or 'X' would mean that a removed entry had stayed
  // in the list.
  xcsTerminate(xcsIC_MINI_SUBPOOL, 7);
  EXPECT_EQ((std::vector<char>{'D', 'X', 'Y'}), order);
}

// Returns immediately, so that the thread's end falls as close as possible to the wait for it.
void endAtOnce(void*) {}

TEST_F(Threads, WaitingForAThreadThatIsEndingIsSafeEveryTime) {
  // The end condition lives in the ending thread's block: the waiter must never touch it
  // after that thread has freed it (run under the address and thread sanitizers).
  for (int i = 0; i < 10000; ++i) {
    uint32_t tid = 0;
    ASSERT_EQ(0u, xcsCreateThread(&tid, 1, endAtOnce, nullptr));
    ASSERT_EQ(0u, xcsWaitThread(tid));
    // The lookup needs the list lock, and the lambda releases it before the assertion can leave
    // the case. Only the pointer's value is compared; the block is not read.
    ASSERT_EQ(nullptr, [&] {
      xk::lockThreadList();
      XIHT* b = xk::findThreadBlock(tid);
      xk::unlockThreadList();
      return b;
    }());
  }
}

// Keeps a thread alive until the case sets the flag. The flag must outlive the thread, so each
// case sets it and waits before returning.
void waitForFlag(void* argument) {
  auto* release = static_cast<std::atomic<bool>*>(argument);
  while (!*release) usleep(1000);
}

TEST_F(Threads, SeveralWaitersOfOneThreadAllReturnWhenItEnds) {
  std::atomic<bool> release{false};
  uint32_t tid = 0;
  ASSERT_EQ(0u, xcsCreateThread(&tid, 1, waitForFlag, &release));
  std::vector<std::thread> waiters;
  std::atomic<int> returned{0};
  for (int i = 0; i < 8; ++i)
    waiters.emplace_back([&] {
      if (xcsWaitThread(tid) == 0) ++returned;
    });
  // Gives the eight waiters time to be waiting before the thread may end.
  usleep(20000);
  release = true;
  for (auto& w : waiters) w.join();
  EXPECT_EQ(8, returned);
}

TEST_F(Threads, WaitingEndsAtTheTimeLimitAndForUnknownThreadsAtOnce) {
  // A number that names no thread counts as already ended, so the result is 0 and not an error.
  EXPECT_EQ(0u, xcsWaitThread(99999));
  std::atomic<bool> release{false};
  uint32_t tid = 0;
  ASSERT_EQ(0u, xcsCreateThread(&tid, 1, waitForFlag, &release));
  xk::threadWaitSeconds = 1;
  EXPECT_EQ(xecL_W_TIMEOUT, xcsWaitThread(tid));
  // The limit is shared by all waits, so it is put back before the last wait, which has to
  // succeed.
  xk::threadWaitSeconds = 300;
  release = true;
  EXPECT_EQ(0u, xcsWaitThread(tid));
}

void exitEarly(void* argument) {
  static_cast<std::atomic<bool>*>(argument)->store(true);
  xcsExitThread(nullptr);
  // If xcsExitThread returned, this would reset the flag and the case would see false.
  static_cast<std::atomic<bool>*>(argument)->store(false);  // never reached
}

TEST_F(Threads, AThreadThatExitsEarlyEndsAndIsNoLongerKnown) {
  std::atomic<bool> ran{false};
  uint32_t tid = 0;
  ASSERT_EQ(0u, xcsCreateThread(&tid, 1, exitEarly, &ran));
  EXPECT_EQ(0u, xcsWaitThread(tid));
  EXPECT_TRUE(ran);
  EXPECT_EQ(xecP_E_INVALID_TID, xcsThreadRaise(SIGUSR1, tid));
}

TEST_F(Threads, ThreadSelfIsOneWithoutABlock) {
  pthread_t self{};
  EXPECT_TRUE(pthread_equal(pthread_self(), *xcsThreadSelf(&self)));
  // This thread has made no call that would give it a block, so it gets the value 1 in place of
  // its real identifier.
  std::thread([] {
    pthread_t other{};
    EXPECT_EQ(pthread_t(1), *xcsThreadSelf(&other));
  }).join();
}

TEST(ThreadsWithoutServices, NoBlockBeforeTheFirstStartUp) {
  // Runs in a child process because the cases above start the services in their own process, while
  // this one needs a state in which they have not been started.
  int status = inChild([] {
    CHILD_CHECK(xihQueryThreadEntry() == nullptr);
    CHILD_CHECK(xihPeekThreadEntry() == nullptr);
    uint32_t tid = 0;
    CHILD_CHECK(xcsCreateThread(&tid, 1, endAtOnce, nullptr) == xecC_E_NOT_INIT);
    CHILD_CHECK(xcsWaitThread(1) == xecI_S_NOT_INIT);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

}  // namespace
