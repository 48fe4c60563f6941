// Thread mutexes: the fixed table of 200 slots, recursion for the owner, refusal of releases by
// other threads, and bad handles, exercised with real threads.
#include "thread_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "return_codes.h"

namespace {

// What another thread gets from a call on the mutex.
template <typename Call>
xecReturnCode onOtherThread(Call call) {
  // Starts as a value no case expects. The join makes the other thread's write visible before it
  // is read here.
  xecReturnCode rc = 0xFFFFFFFF;
  std::thread([&] { rc = call(); }).join();
  return rc;
}

// Probes whether the mutex is free without changing it: TRY does not block, and a successful
// request is released on the same thread that made it. So 0 means free and xecL_W_TIMEOUT means
// another thread holds it.
xecReturnCode tryFromOtherThread(HTMTX handle) {
  return onOtherThread([handle] {
    xecReturnCode rc = xcsRequestThreadMutexSem(handle, xcsTHREAD_MUTEX_TRY);
    if (rc == 0) xcsReleaseThreadMutexSem(handle);
    return rc;
  });
}

TEST(ThreadMutex, TableHoldsTwoHundredAndReusesAFreedSlot) {
  std::vector<HTMTX> handles;
  for (;;) {
    // Must be null on each pass, because creating with a handle already in use returns that mutex
    // and would take no new slot.
    HTMTX handle = xcsNULL_THREAD_MUTEX;
    xecReturnCode rc = xcsCreateThreadMutexSem(&handle, 0);
    if (rc != 0) {
      EXPECT_EQ(xecL_E_TOO_MANY_HANDLES, rc);
      EXPECT_EQ(xcsNULL_THREAD_MUTEX, handle);
      break;
    }
    handles.push_back(handle);
    // Ends the loop if creation never refuses.
    ASSERT_LE(handles.size(), xcsTHREAD_MUTEX_SLOTS);
  }
  ASSERT_EQ(xcsTHREAD_MUTEX_SLOTS, handles.size());
  // Handles count from 1, so index 0 holds 1 and index 57 holds 58.
  for (size_t i = 0; i < handles.size(); ++i) EXPECT_EQ(i + 1, handles[i]) << "slot numbers";

  HTMTX freed = handles[57];
  ASSERT_EQ(0u, xcsDestroyThreadMutexSem(&handles[57]));
  EXPECT_EQ(xcsNULL_THREAD_MUTEX, handles[57]);
  // With all other slots taken, the slot just freed is the only one that can be given out.
  ASSERT_EQ(0u, xcsCreateThreadMutexSem(&handles[57], 0));
  EXPECT_EQ(freed, handles[57]);

  // Empties the table again. A mutex left over from another case would upset both the count and
  // the slot numbers expected here.
  for (HTMTX& handle : handles) EXPECT_EQ(0u, xcsDestroyThreadMutexSem(&handle));
}

TEST(ThreadMutex, OwnerHoldsItOnceForEveryRequest) {
  HTMTX handle = xcsNULL_THREAD_MUTEX;
  // The 1 makes creation take the lock for this thread. With the two requests that follow it is
  // held three times, so only the third release frees it.
  ASSERT_EQ(0u, xcsCreateThreadMutexSem(&handle, 1));
  EXPECT_EQ(0u, xcsRequestThreadMutexSem(handle, xcsTHREAD_MUTEX_TRY));
  EXPECT_EQ(0u, xcsRequestThreadMutexSem(handle, xcsTHREAD_MUTEX_WAIT));
  EXPECT_EQ(xecL_W_TIMEOUT, tryFromOtherThread(handle));
  EXPECT_EQ(0u, xcsReleaseThreadMutexSem(handle));
  EXPECT_EQ(0u, xcsReleaseThreadMutexSem(handle));
  EXPECT_EQ(xecL_W_TIMEOUT, tryFromOtherThread(handle)) << "still held once";
  EXPECT_EQ(0u, xcsReleaseThreadMutexSem(handle));
  EXPECT_EQ(0u, tryFromOtherThread(handle));
  // The count is already zero, so the former owner is treated like any thread that does not hold
  // the mutex.
  EXPECT_EQ(xecL_E_NOT_OWNER, xcsReleaseThreadMutexSem(handle)) << "released to zero";
  EXPECT_EQ(0u, xcsDestroyThreadMutexSem(&handle));
}

TEST(ThreadMutex, ReleaseByAThreadThatDoesNotHoldItIsRefused) {
  HTMTX handle = xcsNULL_THREAD_MUTEX;
  ASSERT_EQ(0u, xcsCreateThreadMutexSem(&handle, 0));
  ASSERT_EQ(0u, xcsRequestThreadMutexSem(handle, xcsTHREAD_MUTEX_WAIT));
  EXPECT_EQ(xecL_E_NOT_OWNER, onOtherThread([handle] { return xcsReleaseThreadMutexSem(handle); }));
  // Had the refused release lowered the count from 1 to 0, this probe would have got the mutex.
  EXPECT_EQ(xecL_W_TIMEOUT, tryFromOtherThread(handle)) << "the refused release changed nothing";
  EXPECT_EQ(0u, xcsReleaseThreadMutexSem(handle));
  EXPECT_EQ(0u, xcsDestroyThreadMutexSem(&handle));
}

TEST(ThreadMutex, WaitingRequestGetsTheMutexWhenTheOwnerReleasesIt) {
  HTMTX handle = xcsNULL_THREAD_MUTEX;
  ASSERT_EQ(0u, xcsCreateThreadMutexSem(&handle, 1));
  std::atomic<bool> acquired{false};
  xecReturnCode waiterRc = 0xFFFFFFFF;
  std::thread waiter([&] {
    // The result is stored before the flag is set, and the main thread reads waiterRc only after
    // the join, so a plain variable is enough.
    waiterRc = xcsRequestThreadMutexSem(handle, xcsTHREAD_MUTEX_WAIT);
    acquired = true;
    xcsReleaseThreadMutexSem(handle);
  });
  // Gives the waiter time to block. If it starts late the flag is still false, so a slow machine
  // cannot make the next check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);
  EXPECT_EQ(0u, xcsReleaseThreadMutexSem(handle));
  waiter.join();
  EXPECT_EQ(0u, waiterRc);
  EXPECT_TRUE(acquired);
  EXPECT_EQ(0u, xcsDestroyThreadMutexSem(&handle));
}

TEST(ThreadMutex, ThreadsTakingItRecursivelyNeverOverlap) {
  HTMTX handle = xcsNULL_THREAD_MUTEX;
  ASSERT_EQ(0u, xcsCreateThreadMutexSem(&handle, 0));
  // Both counters are deliberately plain variables: the mutex alone protects them. If two threads
  // were inside together, inside could reach 2 or an addition to total could be lost.
  int inside = 0;
  long total = 0;
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        xcsRequestThreadMutexSem(handle, xcsTHREAD_MUTEX_WAIT);
        // The thread already owns the mutex, so TRY must succeed and raise the count to 2. That is
        // why two releases follow.
        xcsRequestThreadMutexSem(handle, xcsTHREAD_MUTEX_TRY);
        if (++inside != 1) overlap = true;
        ++total;
        --inside;
        xcsReleaseThreadMutexSem(handle);
        xcsReleaseThreadMutexSem(handle);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(8 * 2000, total);
  EXPECT_EQ(0u, xcsDestroyThreadMutexSem(&handle));
}

TEST(ThreadMutex, CreateWithAHandleInUseKeepsIt) {
  HTMTX handle = xcsNULL_THREAD_MUTEX;
  ASSERT_EQ(0u, xcsCreateThreadMutexSem(&handle, 0));
  HTMTX same = handle;
  // Asks for lock-now on a mutex that exists. The call succeeds and keeps the handle, but the
  // probe below shows that the mutex was not taken.
  EXPECT_EQ(0u, xcsCreateThreadMutexSem(&same, 1));
  EXPECT_EQ(handle, same);
  EXPECT_EQ(0u, tryFromOtherThread(handle)) << "lock-now is ignored for an existing mutex";
  EXPECT_EQ(0u, xcsDestroyThreadMutexSem(&handle));
}

TEST(ThreadMutex, HandlesThatNameNoMutexAreRefused) {
  HTMTX destroyed = xcsNULL_THREAD_MUTEX;
  ASSERT_EQ(0u, xcsCreateThreadMutexSem(&destroyed, 0));
  // Destroying sets the handle it is given to null, so a copy is destroyed and the old number
  // stays available as a stale handle.
  HTMTX copy = destroyed;
  ASSERT_EQ(0u, xcsDestroyThreadMutexSem(&copy));
  for (HTMTX bad : {xcsNULL_THREAD_MUTEX, destroyed, xcsTHREAD_MUTEX_SLOTS + 1, 0xFFFFFFFFu}) {
    EXPECT_EQ(xecL_E_INVALID_HANDLE, xcsRequestThreadMutexSem(bad, xcsTHREAD_MUTEX_WAIT)) << bad;
    EXPECT_EQ(xecL_E_INVALID_HANDLE, xcsReleaseThreadMutexSem(bad)) << bad;
    HTMTX handle = bad;
    EXPECT_EQ(xecL_E_INVALID_HANDLE, xcsDestroyThreadMutexSem(&handle)) << bad;
    // Null is left out because for creation it is the valid request for a new mutex. Any other
    // handle that names no mutex is refused and stays as it was.
    if (bad != xcsNULL_THREAD_MUTEX) {
      EXPECT_EQ(xecSTOP, xcsCreateThreadMutexSem(&handle, 0)) << bad;
      EXPECT_EQ(bad, handle);
    }
  }
}

TEST(ThreadMutex, UnknownWaitFlagIsRefused) {
  HTMTX handle = xcsNULL_THREAD_MUTEX;
  ASSERT_EQ(0u, xcsCreateThreadMutexSem(&handle, 0));
  EXPECT_EQ(xecL_E_INVALID_PARAM, xcsRequestThreadMutexSem(handle, 2));
  // The refused request must not have taken the mutex, so another thread can still get it.
  EXPECT_EQ(0u, tryFromOtherThread(handle));
  EXPECT_EQ(0u, xcsDestroyThreadMutexSem(&handle));
}

TEST(ThreadMutex, RelinquishingAllOfAThreadIsNotProvided) {
  EXPECT_EQ(xecSTOP, xcsRelinquishThreadMutexSems());
}

}  // namespace
