// The destinations query of the cluster cache (rfxQueryQCLQMGR: a query with its registration
// of the two result arrays, released again) over 10,000 cluster queues on 100 queue managers,
// with 1, 4 and 16 reader processes, against a plain walk of the same bucket and links into
// the same arrays, measured in the same run.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_cache.h"
#include "bench_measure.h"
#include "cache_chains.h"

namespace {

using namespace xk::cache;

constexpr char kSubpool[] = "QMB";
constexpr uint32_t kCacheBytes = 32u << 20;
constexpr uint32_t kBuckets = 1031;
constexpr int kQmgrs = 100;
constexpr int kNames = 100;  // each on every queue manager: 10,000 cluster queues
constexpr int kQueriesEach = 20000;

void build(RWRK* ctx, void* h) {
  setHeaderFlags(*handleOf(h), kRestoring);  // nothing to harden: no queue manager here
  for (int m = 0; m < kQmgrs; ++m) bench::addLiveQmgr(ctx, h, m, nullptr);
  for (int n = 0; n < kNames; ++n)
    for (int m = 0; m < kQmgrs; ++m)
      bench::addLiveQueue(ctx, h, "APP.QUEUE." + std::to_string(n), m, nullptr);
  clearHeaderFlags(*handleOf(h), kRestoring);
}

// The same destinations without the query protocol or registrations.
uint32_t plainWalk(CacheHandle& h, const char* queue, void** qmgrs, void** queues, uint32_t cap) {
  uint32_t n = 0;
  for (uint8_t* o = follow(h, kClqBucket, *chainHead(h, kClqBucket, queue)); o != nullptr;
       o = follow(h, kClqBucket, linkOf(o, kClqBucket))) {
    auto* q = reinterpret_cast<ClqRecord*>(recordOf(o, kClqBucket));
    int cmp = std::memcmp(q->name, queue, 48);
    if (cmp > 0) break;
    if (cmp != 0 || q->status != kLive) continue;
    for (uint8_t* m = at(h, reinterpret_cast<ClqHeader*>(o)->qmgr, sizeof(ClqmgrHeader) + 64);
         m != nullptr; m = follow(h, kQmgrById, linkOf(m, kQmgrById))) {
      auto* qm = reinterpret_cast<ClqmgrRecord*>(recordOf(m, kQmgrById));
      if (std::memcmp(qm->uuid, q->uuid, 48) != 0) break;
      if (qm->status != kLive || (qm->flags & kInUse) == 0) continue;
      if (n < cap) {
        qmgrs[n] = qm;
        queues[n] = q;
      }
      ++n;
    }
  }
  return n;
}

struct Start {
  std::atomic<int> ready;
  std::atomic<int> go;
};

// Queries per second over `readers` processes, each attached to the cache.
double run(int readers, bool plain, Start* s) {
  s->ready = 0;
  s->go = 0;
  std::vector<pid_t> pids;
  for (int r = 0; r < readers; ++r) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      RWRK ctx{};
      void* h = bench::attachBenchCache(kSubpool, &ctx);
      if (h == nullptr) _exit(2);
      std::vector<void*> qmgrs(kQmgrs);
      std::vector<void*> queues(kQmgrs);
      s->ready++;
      while (s->go == 0) usleep(100);
      for (int i = 0; i < kQueriesEach; ++i) {
        std::string queue = bench::padded48("APP.QUEUE." + std::to_string((i * 7 + r) % kNames));
        if (plain) {
          plainWalk(*handleOf(h), queue.c_str(), qmgrs.data(), queues.data(), kQmgrs);
          continue;
        }
        uint32_t n = kQmgrs;
        int32_t s1 = 0;
        int32_t s2 = 0;
        rfxQueryQCLQMGR(&ctx, h, 0, queue.c_str(), &n, qmgrs.data(), queues.data(), 0, nullptr,
                        &s1, &s2);
        rfxDeregister(&ctx, h, -1, &s1);
        rfxDeregister(&ctx, h, -1, &s2);
      }
      rfxDisconnectCache(&ctx, h);
      _exit(0);
    }
    pids.push_back(pid);
  }
  while (s->ready < readers) usleep(100);
  auto start = bench::Clock::now();
  s->go = 1;
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  return readers * double(kQueriesEach) / bench::secondsSince(start);
}

}  // namespace

int main() {
  bench::BenchCache cache;
  if (!cache.make(kSubpool, kCacheBytes, kBuckets)) {
    std::fprintf(stderr, "cluster_cache_bench: no shared subpool\n");
    return 1;
  }
  build(&cache.ctx, cache.handle);
  auto* s = static_cast<Start*>(
      mmap(nullptr, sizeof(Start), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::printf("rfxQueryQCLQMGR over %d cluster queues (%d destinations a query)\n", kNames * kQmgrs,
              kQmgrs);
  for (int readers : {1, 4, 16}) {
    std::vector<double> query;
    std::vector<double> walk;
    for (int round = 0; round < bench::kRounds; ++round) {
      query.push_back(run(readers, false, s));
      walk.push_back(run(readers, true, s));
    }
    double a = bench::median(query);
    double b = bench::median(walk);
    std::printf("%2d readers: query %.0f/s, plain walk %.0f/s\n", readers, a, b);
    std::printf("ratio query / plain walk rate, %d readers: %.3f\n", readers, a / b);
  }
  return 0;
}
