// Shared memory for tests that run work in several processes: an anonymous shared mapping made
// before the children are forked, and the start of the services in each child.
#ifndef XK_TESTS_CS_SHARED_MEMORY_FIXTURE_H
#define XK_TESTS_CS_SHARED_MEMORY_FIXTURE_H

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "cs/child_process.h"
#include "startup.h"
#include "subpool_handles.h"

namespace xktest {

// An anonymous mapping that the children of this process share with it.
template <class T>
T* sharedRecord() {
  void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : new (p) T{};
}

// Starts the services (mini subpool) in this process; for a child of fork.
inline bool startServices() {
  xcsClearCS();
  HSUBPOOL h{};
  return xcsInitialize(48, 0, nullptr, nullptr, &h) == 0;
}

// Forks a child that starts the services and runs body; returns its pid.
template <class Body>
pid_t spawn(Body body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    CHILD_CHECK(startServices());
    _exit(body());
  }
  return pid;
}

inline int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

inline void killAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  waitFor(pid);
}

// Spins until pred() holds or about ten seconds passed; false on time-out.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    usleep(1000);
  }
  return pred();
}

// Kills one of the workers at random moments for the given time and starts it again with
// respawn(); after each kill the work must go on (got rises) within stallLimit. The longest
// stall seen is returned.
template <class Respawn>
std::chrono::milliseconds killAtRandom(std::vector<pid_t>& workers, Respawn respawn,
                                       const std::atomic<int>& got, int seconds, int maxPauseUs,
                                       unsigned seed, std::chrono::milliseconds stallLimit) {
  using Clock = std::chrono::steady_clock;
  auto end = Clock::now() + std::chrono::seconds(seconds);
  std::chrono::milliseconds longest{0};
  while (Clock::now() < end) {
    usleep(rand_r(&seed) % maxPauseUs);
    size_t victim = size_t(rand_r(&seed)) % workers.size();
    int before = got.load();
    auto killed = Clock::now();
    killAndReap(workers[victim]);
    workers[victim] = respawn();
    while (got.load() <= before && Clock::now() - killed < stallLimit) usleep(1000);
    auto stall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
    EXPECT_GT(got.load(), before) << "no progress " << stall.count() << " ms after a kill";
    if (stall > longest) longest = stall;
  }
  for (pid_t w : workers) killAndReap(w);
  return longest;
}

}  // namespace xktest

#endif
