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

#include "event_sem.h"
#include "queued_mutex_fixture.h"
#include "thread_block.h"

namespace {

using xktest::eventually;
using xktest::exitedWith;
using xktest::killAndReap;
using xktest::waitFor;

constexpr int kWaiters = xktest::kQueuedWaiters;

// Reuses the queued-mutex fixture and its child processes, with the block retyped to the socket
// kind and a socket event added beside it. The tests look at the waiter lists directly to see who
// is queued.
class SocketWaiters : public xktest::QueuedMutex {
 protected:
  void SetUp() override {
    QueuedMutex::SetUp();
    // A fatal failure in the base only returns from the base's SetUp, so it has to be asked for
    // here before block_ is used.
    if (HasFatalFailure()) return;
    mutex_ = block_;
    ASSERT_EQ(0u, xllInitMutexBlock(mutex_, xllSOCKMUTEX, 0));
    ASSERT_EQ(0u, xcsCreateTypedEventSem(h_, 1, 0, &b_->event));
    event_ = xllSemaphoreBlockOf(b_->event);
    // The event was created as another kind. Its type is overwritten and its waiter list then
    // emptied, which has to happen before anyone waits or walks the list.
    event_->xllSCBSemType = xllSOCKEVENT;
    *xllSocketWaiters(event_) = NULL_HQC;
  }
  void TearDown() override {
    EXPECT_EQ(0u, xcsCloseEventSem(b_->event));
    QueuedMutex::TearDown();
  }
  HQC queueHead() const override { return *xllSocketWaiters(mutex_); }
  // Follows the list until a handle gives no record. No lock is taken, so while waiters come and
  // go the count is a snapshot, to be polled.
  static int records(XLSB* b) {
    int n = 0;
    for (HQC at = *xllSocketWaiters(b); XLTW* w = xllWaiterOf(at); at = w->next) ++n;
    return n;
  }
  // A waiter for the event that counts its wake-up; posted stays posted.
  pid_t eventWaiter() {
    return child([this] {
      CHILD_CHECK(xcsWaitEventSem(b_->event, xcsEVENT_WAIT_FOREVER) == 0);
      b_->got++;
      CHILD_CHECK(xcsWaitEventSem(b_->event, 0) == 0);
      return 0;
    });
  }
  XLSB* mutex_ = nullptr;
  XLSB* event_ = nullptr;
};

TEST_F(SocketWaiters, TheMutexServesWaitersOfOtherProcessesInTheirOrder) {
  ASSERT_EQ(0u, xcsRequestMutexSem(b_->mutex, -1));
  // A second request by the owner fails with xecSTOP, not with a timeout, even though it may not
  // wait.
  EXPECT_EQ(xecSTOP, xcsRequestMutexSem(b_->mutex, 0));  // no nesting
  std::vector<pid_t> waiters;
  for (int n = 0; n < kWaiters; ++n) waiters.push_back(waiter(n));
  ASSERT_EQ(0u, xcsReleaseMutexSem(b_->mutex));
  for (pid_t w : waiters) EXPECT_TRUE(exitedWith(waitFor(w), 0));
  ASSERT_EQ(kWaiters, b_->served.load());
  for (int n = 0; n < kWaiters; ++n) {
    // order[n] holds the number of the waiter served in place n, so first come, first served means
    // order[n] == n.
    EXPECT_EQ(n, b_->order[n].load());
    EXPECT_EQ(0, b_->ownerDied[n].load());
  }
  EXPECT_EQ(0, b_->twoAtOnce.load());
  EXPECT_EQ(0, records(mutex_));
  // An owning process of 0 means that nobody holds the mutex.
  EXPECT_EQ(0u, mutex_->xllSCBOwningPID);
}

TEST_F(SocketWaiters, AnOwnerKilledWhileOthersWaitIsHandedOnWithOneWarning) {
  pid_t o = owner();
  std::vector<pid_t> waiters;
  for (int n = 0; n < 2; ++n) waiters.push_back(waiter(n));
  killAndReap(o);
  for (pid_t w : waiters) EXPECT_TRUE(exitedWith(waitFor(w), 0));
  EXPECT_EQ(0, b_->order[0].load());
  EXPECT_EQ(1, b_->ownerDied[0].load());
  // The first waiter served learns of the death; after its normal release the second gets the
  // mutex without a warning.
  EXPECT_EQ(0, b_->ownerDied[1].load());
  EXPECT_EQ(0, b_->twoAtOnce.load());
}

TEST_F(SocketWaiters, AWaiterThatTimesOutOrIsKilledLeavesTheQueueToTheOthers) {
  ASSERT_EQ(0u, xcsRequestMutexSem(b_->mutex, -1));
  // This process holds the mutex throughout, so the 300 ms must run out. The child reports the
  // result through its exit status.
  pid_t impatient = child([this] { return xcsRequestMutexSem(b_->mutex, 300) == xecL_W_TIMEOUT ? 0 : 1; });
  EXPECT_TRUE(exitedWith(waitFor(impatient), 0));
  EXPECT_EQ(0, records(mutex_));
  pid_t doomed = waiter(0);
  pid_t served = waiter(1);
  // A killed process cannot take its own record off the list, so the release has to pass over it
  // and reach waiter 1.
  killAndReap(doomed);
  ASSERT_EQ(0u, xcsReleaseMutexSem(b_->mutex));
  EXPECT_TRUE(exitedWith(waitFor(served), 0));
  EXPECT_EQ(1, b_->served.load());
  // Waiter 1 is the first one served, and the dead waiter's record is gone as well.
  EXPECT_EQ(1, b_->order[0].load());
  EXPECT_EQ(0, records(mutex_));
}

TEST_F(SocketWaiters, AnEventPostWakesWaitersOfTwoProcessesAndStaysPostedUntilAReset) {
  EXPECT_EQ(xecL_W_TIMEOUT, xcsWaitEventSem(b_->event, 0));
  pid_t first = eventWaiter();
  pid_t second = eventWaiter();
  // Both must be queued before the post; a child arriving later would find the event posted and
  // prove nothing about waking.
  ASSERT_TRUE(eventually([&] { return records(event_) == 2; }));
  // Time for a waiter to get through wrongly before the post.
  usleep(100000);
  EXPECT_EQ(0, b_->got.load());
  ASSERT_EQ(0u, xcsPostEventSem(b_->event));
  EXPECT_TRUE(exitedWith(waitFor(first), 0));
  EXPECT_TRUE(exitedWith(waitFor(second), 0));
  EXPECT_EQ(2, b_->got.load());
  EXPECT_EQ(0, records(event_));
  // A posted event lets later waits through at once, without queueing.
  EXPECT_EQ(0u, xcsWaitEventSem(b_->event, 0));
  ASSERT_EQ(0u, xcsResetEventSem(b_->event));
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(xecL_W_TIMEOUT, xcsWaitEventSem(b_->event, 300));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(290));
  EXPECT_EQ(0, records(event_));  // a waiter that timed out takes its record with it
}

// The thread's socket is bound in the subpool's ssem directory for the administration group
// only, and goes with its thread.
TEST_F(SocketWaiters, AThreadsSocketIsForTheGroupOnlyAndGoesWithTheThread) {
  const std::string dir = xktest::kQmDir + "/ssem";
  // The closing dot keeps process 12 from matching the sockets of process 123.
  const std::string prefix = "socket." + std::to_string(getpid()) + ".";
  auto sockets = [&] {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d != nullptr ? readdir(d) : nullptr)
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found.push_back(dir + "/" + e->d_name);
    if (d != nullptr) closedir(d);
    return found;
  };
  // A thread of its own, because the socket appears with a thread's wait and has to be gone once
  // that thread has ended.
  std::thread([&] {
    EXPECT_EQ(xecL_W_TIMEOUT, xcsWaitEventSem(b_->event, 50));
    std::vector<std::string> mine = sockets();
    ASSERT_EQ(1u, mine.size());
    struct stat st{};
    ASSERT_EQ(0, lstat(mine[0].c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 07777 also covers the set-id and sticky bits, which must be clear.
    EXPECT_EQ(0660u, st.st_mode & 07777);
  }).join();
  EXPECT_TRUE(sockets().empty());
}

TEST_F(SocketWaiters, APathTooLongForASocketAddressIsRefused) {
  XIHT* t = xihQueryThreadEntry();
  ASSERT_NE(nullptr, t);
  // A copy, so that the long prefix does not reach the fixture's own q_.
  XIHQ* q = static_cast<XIHQ*>(calloc(1, sizeof(XIHQ)));
  std::memcpy(q, q_, sizeof(XIHQ));
  // A directory name of 200 characters alone exceeds the 108 bytes that a Unix-domain socket
  // address holds on Linux.
  std::string deep(200, 'd');
  std::snprintf(q->prefix, sizeof q->prefix, "/tmp/%s", deep.c_str());
  EXPECT_EQ(xecF_E_INVALID_PARAMETER, xllFitSocketPathname(q, t, 1, 1));
  // A refused path leaves neither a name in the slot nor a socket.
  EXPECT_EQ(nullptr, t->xihSocketNames[q->slot]);
  EXPECT_EQ(-1, xllOurSocket(q));
  free(q);
}

}  // namespace
