// Block allocate+free in a shared-memory set and spin-lock request+release, with 1, 4 and 16
// processes working at once; the single process is the uncontended baseline of the same run.
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "blocks.h"
#include "memory_set.h"
#include "spin_lock.h"
#include "startup.h"
#include "xk_config.h"

namespace {

constexpr int kRounds = 200000;
constexpr int kProcessCounts[] = {1, 4, 16};

// Lives in one shared anonymous mapping, so the parent and every forked worker act on the same
// lock and counters. Workers raise ready, the parent sets go, and nanoseconds gathers the workers'
// own timings.
struct Shared {
  XLLSPINLOCK lock;
  std::atomic<int> ready;
  std::atomic<int> go;
  std::atomic<uint64_t> nanoseconds;  // summed over the processes
};

// The parent runs this once, and each forked child runs it again for itself before it touches the
// lock or the set.
bool start() {
  xcsClearCS();
  return xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr, nullptr) == 0;
}

// Forks the workers, lets them loose together and averages the time each measured for itself. With
// 4 processes that each need 40 ms for their 200000 rounds the sum is 160 ms, and 160 ms / 4 /
// 200000 gives 200 ns per round.
template <class Work>
double nanosecondsPerRound(Shared* s, int processes, Work work) {
  s->ready = 0;
  s->go = 0;
  s->nanoseconds = 0;
  for (int p = 0; p < processes; ++p) {
    if (fork() != 0) continue;
    if (!start()) _exit(1);
    s->ready++;
    // Spinning instead of sleeping lets the workers begin almost at the same moment once go is
    // set.
    while (s->go.load() == 0) {
    }
    auto begin = std::chrono::steady_clock::now();
    bool ok = work();
    auto took = std::chrono::steady_clock::now() - begin;
    s->nanoseconds += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    // Leaving through _exit keeps the child out of the fork loop and out of the parent's exit
    // handlers.
    _exit(ok ? 0 : 1);
  }
  while (s->ready.load() != processes) usleep(100);
  // Set only after all workers have reported ready, so forking and start-up stay out of the
  // timings.
  s->go = 1;
  bool ok = true;
  for (int p = 0; p < processes; ++p) {
    int status = 0;
    wait(&status);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!ok) std::fprintf(stderr, "a worker failed\n");
  return double(s->nanoseconds.load()) / processes / kRounds;
}

// ns[0] belongs to the single process, so the first row shows a ratio of 1.00.
void report(const char* what, const double (&ns)[3]) {
  for (int i = 0; i < 3; ++i)
    std::printf("%-28s %2d processes: %8.1f ns per round (%.2f x uncontended)\n", what,
                kProcessCounts[i], ns[i], ns[i] / ns[0]);
}

}  // namespace

int main() {
  // Append mode creates the file when it is absent and leaves existing content alone.
  std::ofstream(XK_DATA_ROOT "/uyl.ini", std::ios::app);
  mkdir(XK_DATA_ROOT "/errors", 0770);
  // The set's key files go to a directory of its own, removed again at the end.
  char prefix[] = "/tmp/xk-bench-XXXXXX";
  if (mkdtemp(prefix) == nullptr) return 1;
  std::string shmem = std::string(prefix) + "/qmgrs/BENCH/shmem";
  // mkdir makes one level at a time, so the path is built from the outside in.
  mkdir((std::string(prefix) + "/qmgrs").c_str(), 0770);
  mkdir((std::string(prefix) + "/qmgrs/BENCH").c_str(), 0770);
  mkdir(shmem.c_str(), 0770);
  if (!start()) return 1;
  // Must be mapped before the first fork, because the children inherit the mapping and the pointer
  // to it.
  auto* s = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  xllSpinLockInit(&s->lock);
  xk::ConnectionRecord record;
  HSHMEMS set{};
  int32_t first = -1;
  xstSetControlBlock* scb = nullptr;
  if (xk::xstCreateSet(prefix, "BENCH", "BLOCKS", 4 << 20, 0, &set, &first, &scb, record) != 0) {
    std::fprintf(stderr, "the set was not made\n");
    return 1;
  }

  double blocks[3];
  double locks[3];
  for (int i = 0; i < 3; ++i) {
    // Each worker connects to the set by name inside the timed work, so one connect and one
    // disconnect are spread over 200000 rounds.
    blocks[i] = nanosecondsPerRound(s, kProcessCounts[i], [&] {
      xk::ConnectionRecord r;
      HSHMEMS h{};
      int32_t id = -1;
      xstSetControlBlock* c = nullptr;
      if (xk::xstConnSharedMemSetByName(prefix, "BENCH", "BLOCKS", &h, &id, &c, r) != 0) return false;
      for (int n = 0; n < kRounds; ++n) {
        HSHMEMB b{};
        // Sizes run from 64 to 319 bytes and start again every 256 rounds.
        if (xk::xstAllocBlockInSharedMemSet(h, c, 64 + n % 256, 0, r, &b, nullptr) != 0 ||
            xk::xstFreeBlockFromSharedMemSet(h, c, r, b) != 0)
          return false;
      }
      xk::xstDisconnectFromSet(c, r);
      return true;
    });
    locks[i] = nanosecondsPerRound(s, kProcessCounts[i], [&] {
      for (int n = 0; n < kRounds; ++n) {
        if (xllOSSpinLockLock(&s->lock, -1) != 0) return false;
        xllOSSpinLockUnlock(&s->lock);
      }
      return true;
    });
  }
  report("block allocate+free", blocks);
  report("spin lock request+release", locks);

  xk::xstDestroySet(scb, record);
  // rmdir removes only empty directories, so the set goes first and then the innermost level.
  rmdir(shmem.c_str());
  rmdir((std::string(prefix) + "/qmgrs/BENCH").c_str());
  rmdir((std::string(prefix) + "/qmgrs").c_str());
  rmdir(prefix);
  xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI);
  return 0;
}
