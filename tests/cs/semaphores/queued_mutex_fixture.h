// A mutex of a shared subpool made by the test process, and children of the subpool that own
// it or queue for it: what the tests of the queued kinds of mutex (the process-shared one and
// the socket one) share.
#ifndef XK_TESTS_CS_QUEUED_MUTEX_FIXTURE_H
#define XK_TESTS_CS_QUEUED_MUTEX_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>

#include "cs/shared/subpool_fixture.h"
#include "cs_control.h"
#include "mutex_block.h"
#include "mutex_sem.h"
#include "return_codes.h"
#include "semaphore_anchor.h"
#include "startup.h"
#include "waiter_records.h"

namespace xktest {

constexpr int kQueuedWaiters = 3;
constexpr int32_t kQueueSliceMs = 100;

struct QueueBoard {
  HMTX mutex;
  HEV event;
  std::atomic<int> held;
  std::atomic<int> served;
  std::atomic<int> order[kQueuedWaiters];
  std::atomic<int> ownerDied[kQueuedWaiters];
  std::atomic<int> inside;
  std::atomic<int> twoAtOnce;
  std::atomic<int> got;
};

class QueuedMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareDataRoot();
    makeKeyDirectories();
    b_ = sharedRecord<QueueBoard>();
    xcsClearCS();
    ASSERT_EQ(0u, xcsInitialize(xcsIC_CREATE, xcsIC_ATTR_SHARED_PERSISTENT, kSubpool, nullptr, &h_));
    CSCtrl->xihProcessShared = 1;
    xihHANDLEtoSUBPOOLFn(h_, &q_);
    ASSERT_EQ(0u, xclCSCreateMutex(q_, 0, 0, &b_->mutex));
    block_ = xllSemaphoreBlockOf(b_->mutex);
    ASSERT_EQ(xllPTHREADMUTEX, block_->xllSCBSemType);
  }
  void TearDown() override {
    EXPECT_EQ(0u, xclDeleteMutexMem(b_->mutex));
    EXPECT_EQ(0u, xcsTerminate(h_, xcsIC_DESTROY));
    munmap(b_, sizeof *b_);
  }
  // A child of the subpool that runs body.
  template <class Body>
  pid_t child(Body body) {
    return subpoolChild([body] {
      xllSetMutexSliceForTest(kQueueSliceMs);
      return body();
    });
  }
  // The records on the mutex's queue.
  virtual HQC queueHead() const { return block_->xllSCBWaiterList; }
  int queued() const {
    int n = 0;
    for (HQC at = queueHead(); XLTW* w = xllWaiterOf(at); at = w->next) ++n;
    return n;
  }
  // The n-th waiter: queues, records when it got the mutex, holds it a moment.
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
    EXPECT_TRUE(eventually([&] { return queued() == n + 1; }));
    return pid;
  }
  // A child that takes the mutex and keeps it until it is killed.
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
  XIHQ* q_ = nullptr;
  QueueBoard* b_ = nullptr;
  XLSB* block_ = nullptr;
};

}  // namespace xktest

#endif
