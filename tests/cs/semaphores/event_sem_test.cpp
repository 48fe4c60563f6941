// Event semaphores of a shared subpool, both kinds, with waiters in other processes.
#include "event_sem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "cs/shared/subpool_fixture.h"
#include "cs_control.h"
#include "return_codes.h"
#include "semaphore_anchor.h"
#include "semaphore_block.h"
#include "semaphore_tidy.h"
#include "startup.h"
#include "thread_block.h"

namespace {

using xktest::eventually;
using xktest::exitedWith;
using xktest::waitFor;

using xktest::kQmDir;

// Lives in memory shared with the forked children, so their counts reach the test. The tests
// compare the counters with fixed numbers (waiting == 2, woken == 0), which needs a fresh board
// for each test; SetUp maps one.
struct Board {
  std::atomic<int> step;
  std::atomic<int> waiting;
  std::atomic<int> woken;
  HEV event;
};

// processShared goes into CSCtrl and type into the create call; kind is the block type that this
// pair must yield. For example, 0 with type 2 must give xllSYSVEVENT.
struct Kind {
  const char* name;
  uint32_t processShared;
  uint32_t type;
  uint32_t kind;
};

// The test process itself only maps the board and looks at the key files. The services run in
// children, each of which calls open() for itself.
class EventSem : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    xktest::makeKeyDirectories();
    board_ = xktest::sharedRecord<Board>();
  }
  void TearDown() override {
    // The child destroyed its subpool before it exited, so a key file still present here means
    // that an event or its set was left behind.
    EXPECT_EQ(0, xktest::filesIn(kQmDir + "/esem"));
    munmap(board_, sizeof *board_);
  }
  // Starts the services in this (child) process and opens the subpool.
  HSUBPOOL open(uint16_t option) {
    // A waiter is forked from a process whose services already run, so the inherited state is
    // cleared before it connects on its own account.
    xcsClearCS();
    HSUBPOOL h{};
    CHILD_CHECK(xcsInitialize(option, 0x1000, xktest::kSubpool, nullptr, &h) == 0);
    // Has to be set before the caller creates an event, because the create takes its mechanism
    // from it together with the type.
    CSCtrl->xihProcessShared = GetParam().processShared;
    return h;
  }
  pid_t waiter() {
    // Output still buffered at the fork would otherwise be printed by both parent and child.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      HSUBPOOL h = open(xcsIC_CONNECT);
      // Counted before the wait begins, so a full count says only that the waiters are about to
      // wait. That is why a test sleeps a little before it concludes that nobody woke early.
      board_->waiting++;
      CHILD_CHECK(xcsWaitEventSem(board_->event, xcsEVENT_WAIT_FOREVER) == 0);
      board_->woken++;
      // Posted stays posted.
      CHILD_CHECK(xcsWaitEventSem(board_->event, 0) == 0);
      xcsTerminate(h, 4);
      // Leaves without the exit handlers and stream flushes of the test program this process was
      // forked from.
      _exit(0);
    }
    return pid;
  }
  Board* board_ = nullptr;
};

XLSB* blockOf(const HEV& h) { return xllSemaphoreBlockOf(h); }

TEST_P(EventSem, APostWakesWaitersInTwoProcessesAndStaysPosted) {
  int status = xktest::inChild([&] {
    HSUBPOOL h = open(xcsIC_CREATE);
    HEV e = NULL_HEV;
    CHILD_CHECK(xcsCreateTypedEventSem(h, GetParam().type, 0, &e) == 0);
    CHILD_CHECK(blockOf(e)->xllSCBSemType == GetParam().kind);
    // Stored before the forks, since a waiter reads it from the board with no further signal.
    board_->event = e;
    pid_t a = waiter(), b = waiter();
    CHILD_CHECK(eventually([&] { return board_->waiting.load() == 2; }));
    usleep(50000);  // both are inside their waits
    CHILD_CHECK(board_->woken == 0);
    CHILD_CHECK(xcsPostEventSem(e) == 0);
    CHILD_CHECK(exitedWith(waitFor(a), 0) && exitedWith(waitFor(b), 0));
    CHILD_CHECK(board_->woken == 2);
    // The reset must come after both waiters are reaped: each makes a second wait with a limit of
    // 0, which would time out if the event were reset under it.
    CHILD_CHECK(xcsResetEventSem(e) == 0 && xcsWaitEventSem(e, 0) == xecL_W_TIMEOUT);
    CHILD_CHECK(xcsCloseEventSem(e) == 0);
    CHILD_CHECK(xcsCloseEventSem(e) == xecL_E_INVALID_HANDLE);
    CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

TEST_P(EventSem, ATimedWaitLastsItsTimeAndACreateOfAnUnknownTypeChangesNothing) {
  int status = xktest::inChild([&] {
    HSUBPOOL h = open(xcsIC_CREATE);
    HEV e = NULL_HEV, untouched{};
    // A marker value: a refused create must leave the caller's handle as it was.
    untouched.cell = 77;
    CHILD_CHECK(xcsCreateTypedEventSem(h, 4, 0, &untouched) == xecL_E_INVALID_TYPE);
    CHILD_CHECK(untouched.cell == 77);
    // 2 is not "posted": the event starts reset.
    CHILD_CHECK(xcsCreateTypedEventSem(h, GetParam().type, 2, &e) == 0);
    auto start = std::chrono::steady_clock::now();
    CHILD_CHECK(xcsWaitEventSem(e, 300) == xecL_W_TIMEOUT);
    auto took = std::chrono::steady_clock::now() - start;
    // The 10 ms below the 300 asked for allow for clock rounding; the 5 seconds are wide enough
    // for a loaded machine and only catch a wait that ignores its limit.
    CHILD_CHECK(took >= std::chrono::milliseconds(290) && took < std::chrono::seconds(5));
    CHILD_CHECK(xcsPostEventSem(e) == 0 && xcsWaitEventSem(e, 300) == 0);
    CHILD_CHECK(xcsCloseEventSem(e) == 0);
    CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

TEST_P(EventSem, TheEventsOfAThreadAreTidiedAway) {
  int status = xktest::inChild([&] {
    HSUBPOOL h = open(xcsIC_CREATE);
    HEV first = NULL_HEV, second = NULL_HEV;
    CHILD_CHECK(xcsCreateTypedEventSem(h, GetParam().type, 1, &first) == 0);
    CHILD_CHECK(xcsCreateTypedEventSem(h, GetParam().type, 1, &second) == 0);
    XIHQ* q = nullptr;
    xihHANDLEtoSUBPOOLFn(h, &q);
    XLAB* a = xllSubpoolAnchor(q);
    // The anchor's list is in creation order: the older event is the head and the newer one the
    // tail.
    CHILD_CHECK(a->eventHead.cell == first.cell && a->eventTail.cell == second.cell);
    // Another thread's tidy-up leaves them; this thread's takes them away.
    CHILD_CHECK(xllTidyUpSems(q, uint32_t(getpid()), 9999) == 0);
    CHILD_CHECK(blockOf(first) != nullptr && blockOf(second) != nullptr);
    CHILD_CHECK(xllTidyUpSems(q, uint32_t(getpid()), xihQueryThreadEntry()->xihTid) == 0);
    CHILD_CHECK(blockOf(first) == nullptr && xk::isNull(a->eventHead.extent));
    // The tidy-up has already ended both events, so their handles are refused and no close
    // follows.
    CHILD_CHECK(xcsPostEventSem(second) == xecL_E_INVALID_HANDLE);
    CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

// The kind's name becomes the last part of the test name, so a failure shows which mechanism it
// belongs to.
INSTANTIATE_TEST_SUITE_P(BothMechanisms, EventSem,
                         ::testing::Values(Kind{"SystemV", 0, 2, xllSYSVEVENT},
                                           Kind{"Futex", 1, 1, xllPTHREADEVENT}),
                         [](const ::testing::TestParamInfo<Kind>& i) { return i.param.name; });

// A separate class, so that its tests are instantiated for the futex kind alone; they would not
// fit a System V event, which is not built on the block's inner mutex.
class FutexEvent : public EventSem {};

TEST_P(FutexEvent, APostWhoseMutexHolderDiedStillPostsAndACondemnedWaiterStops) {
  int status = xktest::inChild([&] {
    HSUBPOOL h = open(xcsIC_CREATE);
    HEV e = NULL_HEV;
    CHILD_CHECK(xcsCreateTypedEventSem(h, 1, 0, &e) == 0);
    XLSB* b = blockOf(e);
    board_->event = e;
    std::fflush(nullptr);
    pid_t holder = fork();
    if (holder == 0) {
      // Takes the block's inner mutex directly, through the mapping inherited from the parent, so
      // this child does not call open(). The step is set only once the lock is held; killing it
      // earlier would leave no dead holder to recover from.
      xllSharedMutexLock(&b->xllSCBPthreadMutex, 1, -1);
      board_->step = 1;
      pause();
      _exit(0);
    }
    CHILD_CHECK(eventually([&] { return board_->step.load() == 1; }));
    xktest::killAndReap(holder);
    CHILD_CHECK(xcsPostEventSem(e) == 0 && xcsWaitEventSem(e, 0) == 0);
    // A posted event would satisfy the next wait at once, and the effect of the condemn flag would
    // not show.
    CHILD_CHECK(xcsResetEventSem(e) == 0);
    // The flag is already set when the wait starts, so even a wait without a limit has to return
    // xecSTOP instead of sleeping.
    __atomic_or_fetch(&CSCtrl->xihFlags, uint32_t(xihFLAG_PROCESS_CONDEMNED), __ATOMIC_SEQ_CST);
    CHILD_CHECK(xcsWaitEventSem(e, xcsEVENT_WAIT_FOREVER) == xecSTOP);
    __atomic_and_fetch(&CSCtrl->xihFlags, ~uint32_t(xihFLAG_PROCESS_CONDEMNED), __ATOMIC_SEQ_CST);
    CHILD_CHECK(xcsCloseEventSem(e) == 0);
    CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

// The condemn of a process wakes its own waiters at once (a waiter without a limit would
// otherwise notice only at the end of its 60-second slice); a waiter of another process on
// the same event waits on until the next post.
TEST_P(FutexEvent, ACondemnWakesTheWaitersOfItsProcessAtOnceAndNoOther) {
  int status = xktest::inChild([&] {
    HSUBPOOL h = open(xcsIC_CREATE);
    HEV e = NULL_HEV;
    CHILD_CHECK(xcsCreateTypedEventSem(h, 1, 0, &e) == 0);
    board_->event = e;
    pid_t other = waiter();
    CHILD_CHECK(eventually([&] { return board_->waiting.load() == 1; }));
    std::atomic<XIHT*> block{nullptr};
    std::atomic<xecReturnCode> result{0};
    std::thread own([&] {
      // Publishes this thread's entry so that the main thread can watch it enter the wait.
      block = xihQueryThreadEntry();
      result = xcsWaitEventSem(e, xcsEVENT_WAIT_FOREVER);
    });
    // A non-null xihEventWait shows that the thread has registered its wait. Condemning before
    // that could be noticed on entry, and the wake-up would go untested.
    CHILD_CHECK(eventually([&] {
      XIHT* t = block.load();
      return t != nullptr && __atomic_load_n(&t->xihEventWait, __ATOMIC_ACQUIRE) != nullptr;
    }));
    auto begin = std::chrono::steady_clock::now();
    xppCondemnProcess();
    own.join();
    // Far below the 60-second slice, so a waiter that merely sat out its slice fails here.
    CHILD_CHECK(std::chrono::steady_clock::now() - begin < std::chrono::seconds(5));
    CHILD_CHECK(result.load() == xecSTOP);
    // Gives a wrongly sent wake-up time to reach the other process. The thread of this process
    // does not touch woken, so a count above 0 could come only from that waiter.
    usleep(200000);
    CHILD_CHECK(board_->woken.load() == 0);
    __atomic_and_fetch(&CSCtrl->xihFlags, ~uint32_t(xihFLAG_PROCESS_CONDEMNED), __ATOMIC_SEQ_CST);
    CHILD_CHECK(xcsPostEventSem(e) == 0);
    CHILD_CHECK(exitedWith(waitFor(other), 0));
    CHILD_CHECK(xcsCloseEventSem(e) == 0);
    CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

INSTANTIATE_TEST_SUITE_P(Futex, FutexEvent, ::testing::Values(Kind{"Futex", 1, 1, xllPTHREADEVENT}),
                         [](const ::testing::TestParamInfo<Kind>& i) { return i.param.name; });

}  // namespace
