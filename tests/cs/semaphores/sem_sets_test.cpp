/*
 * Drives the semaphore-set calls against real System V sets, from creating one at a key file to
 * picking a free number from an allocation map. The tests that wait start from a semaphore at
 * value 0, so a request has to block until a release or its timeout. The fixture removes the set
 * whose id is in semId_, because the kernel keeps such sets after the process ends; a set made any
 * other way must be removed by its test.
 */
#include "sem_sets.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "cs/shared_memory_fixture.h"
#include "ftok.h"
#include "return_codes.h"
#include "xk_config.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t0) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

class SemSets : public ::testing::Test {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    ASSERT_TRUE(xktest::startServices());
    mkdir(dir_.c_str(), 0770);
  }
  void TearDown() override {
    // semId_ stays -1 until a set is made, so a test that needs none removes nothing.
    if (semId_ >= 0) semctl(semId_, 0, IPC_RMID);
    xcsTerminate(xcsIC_MINI_SUBPOOL, 7);
  }
  // A set of one taken semaphore (value 0).
  void makeTakenSemaphore() {
    key_t key = 0;
    ASSERT_EQ(0u, xllGetSemSet((dir_ + "/1").c_str(), &key, &semId_, xllSEMS_PER_SET, nullptr));
    ASSERT_EQ(0u, xllSemSetVal(semId_, 5, 0));
  }
  std::string dir_ = XK_DATA_ROOT "/msem";
  int32_t semId_ = -1;
};

TEST_F(SemSets, ACollidingSetIsRenamedAroundAndLeftAlone) {
  std::string keyFile = dir_ + "/1";
  // The key is derived from the file, so the file must exist before a set can be planted under its
  // key.
  close(open(keyFile.c_str(), O_CREAT | O_WRONLY, 0660));
  int planted = semget(xcsFtok(keyFile.c_str(), 'S'), 3, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(planted, 0);
  key_t key = 0;
  ASSERT_EQ(0u, xllGetSemSet(keyFile.c_str(), &key, &semId_, xllSEMS_PER_SET, nullptr));
  EXPECT_NE(planted, semId_);
  // The path now holds a new file, so deriving the key again gives that of the new set.
  EXPECT_EQ(key, xcsFtok(keyFile.c_str(), 'S'));
  semid_ds ds{};
  EXPECT_EQ(0, semctl(planted, 0, IPC_STAT, &ds));  // still there
  EXPECT_EQ(3u, ds.sem_nsems);
  ASSERT_EQ(0, semctl(semId_, 0, IPC_STAT, &ds));
  EXPECT_EQ(uint64_t(xllSEMS_PER_SET), ds.sem_nsems);
  EXPECT_EQ(0660u, ds.sem_perm.mode & 0777);
  struct stat st {};
  EXPECT_NE(0, stat((keyFile + ".0").c_str(), &st));  // the moved file is gone again
  // TearDown knows nothing of this set.
  semctl(planted, 0, IPC_RMID);
}

TEST_F(SemSets, ValuesAndTheLastOperatingProcess) {
  makeTakenSemaphore();
  ASSERT_EQ(0u, xllSemRel(semId_, 5));
  int32_t value = -1;
  ASSERT_EQ(0u, xllSemGetVal(semId_, 5, &value));
  EXPECT_EQ(1, value);
  pid_t pid = 0;
  ASSERT_EQ(0u, xllSemGetPID(semId_, 5, &pid));
  EXPECT_EQ(getpid(), pid);
  EXPECT_EQ(xecSTOP, xllSemGetVal(semId_, 64, &value));  // no such semaphore
}

// A request must last at least atLeastMs and less than belowMs. The 30 ms case has a lower bound
// of 0, so a return before 30 ms passes too.
struct RequestCase {
  int32_t timeoutMs;
  long atLeastMs;
  long belowMs;
};

TEST_F(SemSets, RequestOnATakenSemaphoreTimesOutAfterItsLength) {
  makeTakenSemaphore();
  const RequestCase cases[] = {{0, 0, 40}, {30, 0, 40}, {1000, 990, 3000}};
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.timeoutMs);
    auto t0 = Clock::now();
    EXPECT_EQ(xecL_W_TIMEOUT, xllSemReq(semId_, 5, c.timeoutMs, -1));
    EXPECT_GE(msSince(t0), c.atLeastMs);
    EXPECT_LT(msSince(t0), c.belowMs);
  }
}

TEST_F(SemSets, RequestGetsASemaphoreGivenDuringTheWait) {
  makeTakenSemaphore();
  std::thread giver([this] {
    usleep(200000);
    xllSemRel(semId_, 5);
  });
  auto t0 = Clock::now();
  EXPECT_EQ(0u, xllSemReq(semId_, 5, 5000, -1));
  // The release comes after about 200 ms; finishing under 4000 of the 5000 ms shows that it ended
  // the wait.
  EXPECT_LT(msSince(t0), 4000);
  giver.join();
}

// An empty handler rather than SIG_IGN, since an ignored signal does not interrupt a system call.
void ignore(int) {}

// Signals during a timed wait are no reason to end it early.
TEST_F(SemSets, InterruptedTimedRequestWaitsOnUntilItsTimeOut) {
  makeTakenSemaphore();
  struct sigaction action {};
  action.sa_handler = ignore;  // no SA_RESTART: semtimedop ends with EINTR
  struct sigaction old {};
  sigaction(SIGUSR2, &action, &old);
  pthread_t self = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done) {
      // Aimed at the waiting thread, about every 50 ms. A wait that started over with its full 600
      // ms after each signal would not end while this loop runs.
      pthread_kill(self, SIGUSR2);
      usleep(50000);
    }
  });
  auto t0 = Clock::now();
  EXPECT_EQ(xecL_W_TIMEOUT, xllSemReq(semId_, 5, 600, -1));
  EXPECT_GE(msSince(t0), 590);
  done = true;
  interrupter.join();
  // Restored after the join, since a late SIGUSR2 under the default action would kill the process.
  sigaction(SIGUSR2, &old, nullptr);
}

// A set bit is a free number, counted from the highest bit of map[0]. In {0, 0x40000000} the
// second-highest bit of the second word is set: 32 + 1 = 33. The bit found is cleared.
struct FindCase {
  uint32_t map[2];
  int32_t number;
  uint32_t after[2];
};

TEST_F(SemSets, FirstFreeNumberOfAnAllocationMap) {
  const FindCase cases[] = {
      {{0x7fffffff, 0xffffffff}, 1, {0x3fffffff, 0xffffffff}},
      {{0xffffffff, 0xffffffff}, 0, {0x7fffffff, 0xffffffff}},
      {{0, 0x00000001}, 63, {0, 0}},
      {{0, 0x40000000}, 33, {0, 0}},
      {{0, 0}, -1, {0, 0}},
  };
  for (const FindCase& c : cases) {
    uint32_t map[2] = {c.map[0], c.map[1]};
    // No case expects -2, so a number that was not written shows up.
    int32_t n = -2;
    EXPECT_EQ(0u, xllFindSem(map, &n));
    EXPECT_EQ(c.number, n);
    EXPECT_EQ(c.after[0], map[0]);
    EXPECT_EQ(c.after[1], map[1]);
  }
}

}  // namespace
