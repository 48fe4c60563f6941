// The socket kinds of mutex and event: waiters in other processes listen on their own thread's
// Unix-domain socket and are woken by a connection. No create operation makes these kinds, so
// the blocks are made of the other kinds and turned into them here.
#include "socket_waiters.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cs/shared/subpool_fixture.h"
#include "cs_control.h"
#include "event_sem.h"
#include "mutex_block.h"
#include "mutex_sem.h"
#include "return_codes.h"
#include "semaphore_anchor.h"
#include "startup.h"
#include "thread_block.h"
#include "waiter_records.h"

namespace {

using xktest::eventually;
using xktest::exitedWith;
using xktest::killAndReap;
using xktest::waitFor;

constexpr int kWaiters = 3;

struct Board {
  HMTX mutex;
  HEV event;
  std::atomic<int> held;
  std::atomic<int> served;
  std::atomic<int> order[kWaiters];
  std::atomic<int> ownerDied[kWaiters];
  std::atomic<int> inside;
  std::atomic<int> twoAtOnce;
  std::atomic<int> woken;
};

class SocketWaiters : public ::testing::Test {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    xktest::makeKeyDirectories();
    b_ = xktest::sharedRecord<Board>();
    xcsClearCS();
    ASSERT_EQ(0u, xcsInitialize(xcsIC_CREATE, 0x1000, xktest::kSubpool, nullptr, &h_));
    CSCtrl->xihProcessShared = 1;
    xihHANDLEtoSUBPOOLFn(h_, &q_);
    ASSERT_EQ(0u, xclCSCreateMutex(q_, 0, 0, &b_->mutex));
    mutex_ = xllSemaphoreBlockOf(b_->mutex);
    ASSERT_EQ(0u, xllInitMutexBlock(mutex_, xllSOCKMUTEX, 0));
    ASSERT_EQ(0u, xcsCreateTypedEventSem(h_, 1, 0, &b_->event));
    event_ = xllSemaphoreBlockOf(b_->event);
    event_->xllSCBSemType = xllSOCKEVENT;
    *xllSocketWaiters(event_) = NULL_HQC;
  }
  void TearDown() override {
    EXPECT_EQ(0u, xcsCloseEventSem(b_->event));
    EXPECT_EQ(0u, xclDeleteMutexMem(b_->mutex));
    EXPECT_EQ(0u, xcsTerminate(h_, xcsIC_DESTROY));
    munmap(b_, sizeof *b_);
  }
  template <class Body>
  pid_t child(Body body) {
    return xktest::spawn([body] {
      xcsClearCS();
      HSUBPOOL h{};
      CHILD_CHECK(xcsInitialize(xcsIC_CONNECT, 0x1000, xktest::kSubpool, nullptr, &h) == 0);
      int rc = body();
      xcsTerminate(h, 4);
      return rc;
    });
  }
  static int queued(XLSB* b) {
    int n = 0;
    for (HQC at = *xllSocketWaiters(b); XLTW* w = xllWaiterOf(at); at = w->next) ++n;
    return n;
  }
  // The n-th waiter for the mutex: queues, records its turn, holds the mutex a moment.
  pid_t waiter(int n) {
    pid_t pid = child([this, n] {
      xecReturnCode rc = xcsRequestMutexSem(b_->mutex, -1);
      CHILD_CHECK(rc == 0 || rc == xecL_W_SEM_OWNER_DIED);
      if (b_->inside.fetch_add(1) != 0) b_->twoAtOnce++;
      b_->order[b_->served++] = n;
      b_->ownerDied[n] = rc == xecL_W_SEM_OWNER_DIED;
      usleep(20000);
      b_->inside--;
      CHILD_CHECK(xcsReleaseMutexSem(b_->mutex) == 0);
      return 0;
    });
    EXPECT_TRUE(eventually([&] { return queued(mutex_) == n + 1; }));
    return pid;
  }
  // A waiter for the event that counts its wake-up; posted stays posted.
  pid_t eventWaiter() {
    return child([this] {
      CHILD_CHECK(xcsWaitEventSem(b_->event, xcsEVENT_WAIT_FOREVER) == 0);
      b_->woken++;
      CHILD_CHECK(xcsWaitEventSem(b_->event, 0) == 0);
      return 0;
    });
  }
  HSUBPOOL h_{};
  XIHQ* q_ = nullptr;
  Board* b_ = nullptr;
  XLSB* mutex_ = nullptr;
  XLSB* event_ = nullptr;
};

TEST_F(SocketWaiters, TheMutexServesWaitersOfOtherProcessesInTheirOrder) {
  ASSERT_EQ(0u, xcsRequestMutexSem(b_->mutex, -1));
  EXPECT_EQ(xecSTOP, xcsRequestMutexSem(b_->mutex, 0));  // no nesting
  std::vector<pid_t> waiters;
  for (int n = 0; n < kWaiters; ++n) waiters.push_back(waiter(n));
  ASSERT_EQ(0u, xcsReleaseMutexSem(b_->mutex));
  for (pid_t w : waiters) EXPECT_TRUE(exitedWith(waitFor(w), 0));
  ASSERT_EQ(kWaiters, b_->served.load());
  for (int n = 0; n < kWaiters; ++n) {
    EXPECT_EQ(n, b_->order[n].load());
    EXPECT_EQ(0, b_->ownerDied[n].load());
  }
  EXPECT_EQ(0, b_->twoAtOnce.load());
  EXPECT_EQ(0, queued(mutex_));
  EXPECT_EQ(0u, mutex_->xllSCBOwningPID);
}

TEST_F(SocketWaiters, AnOwnerKilledWhileOthersWaitIsHandedOnWithOneWarning) {
  pid_t owner = child([this] {
    CHILD_CHECK(xcsRequestMutexSem(b_->mutex, -1) == 0);
    b_->held = 1;
    pause();
    return 0;
  });
  ASSERT_TRUE(eventually([&] { return b_->held.load() == 1; }));
  std::vector<pid_t> waiters;
  for (int n = 0; n < 2; ++n) waiters.push_back(waiter(n));
  killAndReap(owner);
  for (pid_t w : waiters) EXPECT_TRUE(exitedWith(waitFor(w), 0));
  EXPECT_EQ(0, b_->order[0].load());
  EXPECT_EQ(1, b_->ownerDied[0].load());
  EXPECT_EQ(0, b_->ownerDied[1].load());
  EXPECT_EQ(0, b_->twoAtOnce.load());
}

TEST_F(SocketWaiters, AWaiterThatTimesOutOrIsKilledLeavesTheQueueToTheOthers) {
  ASSERT_EQ(0u, xcsRequestMutexSem(b_->mutex, -1));
  pid_t impatient = child([this] { return xcsRequestMutexSem(b_->mutex, 300) == xecL_W_TIMEOUT ? 0 : 1; });
  EXPECT_TRUE(exitedWith(waitFor(impatient), 0));
  EXPECT_EQ(0, queued(mutex_));
  pid_t doomed = waiter(0);
  pid_t served = waiter(1);
  killAndReap(doomed);
  ASSERT_EQ(0u, xcsReleaseMutexSem(b_->mutex));
  EXPECT_TRUE(exitedWith(waitFor(served), 0));
  EXPECT_EQ(1, b_->served.load());
  EXPECT_EQ(1, b_->order[0].load());
  EXPECT_EQ(0, queued(mutex_));
}

TEST_F(SocketWaiters, AnEventPostWakesWaitersOfTwoProcessesAndStaysPostedUntilAReset) {
  EXPECT_EQ(xecL_W_TIMEOUT, xcsWaitEventSem(b_->event, 0));
  pid_t first = eventWaiter();
  pid_t second = eventWaiter();
  ASSERT_TRUE(eventually([&] { return queued(event_) == 2; }));
  usleep(100000);
  EXPECT_EQ(0, b_->woken.load());
  ASSERT_EQ(0u, xcsPostEventSem(b_->event));
  EXPECT_TRUE(exitedWith(waitFor(first), 0));
  EXPECT_TRUE(exitedWith(waitFor(second), 0));
  EXPECT_EQ(2, b_->woken.load());
  EXPECT_EQ(0, queued(event_));
  EXPECT_EQ(0u, xcsWaitEventSem(b_->event, 0));
  ASSERT_EQ(0u, xcsResetEventSem(b_->event));
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(xecL_W_TIMEOUT, xcsWaitEventSem(b_->event, 300));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(290));
  EXPECT_EQ(0, queued(event_));  // a waiter that timed out takes its record with it
}

// The thread's socket is bound in the subpool's ssem directory for the administration group
// only, and goes with its thread.
TEST_F(SocketWaiters, AThreadsSocketIsForTheGroupOnlyAndGoesWithTheThread) {
  const std::string dir = xktest::kQmDir + "/ssem";
  const std::string prefix = "socket." + std::to_string(getpid()) + ".";
  auto sockets = [&] {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d != nullptr ? readdir(d) : nullptr)
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found.push_back(dir + "/" + e->d_name);
    if (d != nullptr) closedir(d);
    return found;
  };
  std::thread([&] {
    EXPECT_EQ(xecL_W_TIMEOUT, xcsWaitEventSem(b_->event, 50));
    std::vector<std::string> mine = sockets();
    ASSERT_EQ(1u, mine.size());
    struct stat st{};
    ASSERT_EQ(0, lstat(mine[0].c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0660u, st.st_mode & 07777);
  }).join();
  EXPECT_TRUE(sockets().empty());
}

TEST_F(SocketWaiters, APathTooLongForASocketAddressIsRefused) {
  XIHT* t = xihQueryThreadEntry();
  ASSERT_NE(nullptr, t);
  XIHQ* q = static_cast<XIHQ*>(calloc(1, sizeof(XIHQ)));
  std::memcpy(q, q_, sizeof(XIHQ));
  std::string deep(200, 'd');
  std::snprintf(q->prefix, sizeof q->prefix, "/tmp/%s", deep.c_str());
  EXPECT_EQ(xecF_E_INVALID_PARAMETER, xllFitSocketPathname(q, t, 1, 1));
  EXPECT_EQ(nullptr, t->xihSocketNames[q->slot]);
  EXPECT_EQ(-1, xllOurSocket(q));
  free(q);
}

}  // namespace
