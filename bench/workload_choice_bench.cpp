// Workload choice (rfxChooseQ over a cluster queue on 10 queue managers) with no exit, with a
// fast-mode exit and with a safe-mode exit served by another process, against the bare
// destinations query and its release, measured in the same run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_cache.h"
#include "bench_measure.h"
#include "workload.h"
#include "workload_server.h"

namespace {

using namespace xk::cache;

constexpr char kSubpool[] = "QMW";
constexpr uint32_t kCacheBytes = 4u << 20;
constexpr int kQmgrs = 10;
constexpr int kChoices = 20000;
constexpr int kSafeChoices = 2000;

// Fills the cache with one live cluster, CL1, and ten queue managers that each hold an instance of
// the queue CQ, so a choice has ten destinations.
void build(RWRK* ctx, void* h) {
  setHeaderFlags(*handleOf(h), kRestoring);  // nothing to harden: no queue manager here
  ClusterRecord c{};
  std::memcpy(c.cluster, bench::padded48("CL1").data(), 48);
  c.status = kLive;
  for (int m = 0; m < kQmgrs; ++m) {
    bench::addLiveQmgr(ctx, h, m, &c);
    bench::addLiveQueue(ctx, h, "CQ", m, &c);
  }
  // Cleared only after the last record is in, so the measured calls run without the flag.
  clearHeaderFlags(*handleOf(h), kRestoring);
}

// Does nothing, so the exit figures show the cost of reaching an exit and not of work done in one.
extern "C" void quietExit(XKWXP*) {}

// The safe-mode server, in a process of its own attached to the subpool and the cache.
pid_t startServer() {
  // Output still buffered here would be copied into the child by fork and could be written twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  RWRK ctx{};
  void* h = bench::attachBenchCache(kSubpool, &ctx);
  RFXWLMCB* c = nullptr;
  HSHMEMS set{};
  if (h == nullptr || xkwlm::connectControl(ctx.subpool, &c, &set) != 0) _exit(2);
  xkwlm::claimServer(c);
  // Has no end of its own; main kills the process once the rounds are over.
  for (;;) xkwlm::servePass(c, handleOf(h)->header, quietExit, 100);
}

template <class Op>
double perSecond(int n, Op op) {
  auto start = bench::Clock::now();
  for (int i = 0; i < n; ++i) op();
  return n / bench::secondsSince(start);
}

}  // namespace

int main() {
  bench::BenchCache cache;
  if (!cache.make(kSubpool, kCacheBytes, 127)) {
    std::fprintf(stderr, "workload_choice_bench: no shared subpool\n");
    return 1;
  }
  RWRK& ctx = cache.ctx;
  void* h = cache.handle;
  auto* header = cache.header;
  HSUBPOOL sp = cache.subpool;
  build(&ctx, h);
  std::string queue = bench::padded48("CQ");

  // The baseline makes its two vectors on each call, so their allocation is part of the figure.
  // Both registrations, s1 and s2, are released again, as they are after a choice.
  auto bare = [&] {
    std::vector<void*> qmgrs(2 * kQmgrs), queues(2 * kQmgrs);
    uint32_t n = kQmgrs;
    int32_t s1 = 0, s2 = 0;
    rfxQueryQCLQMGR(&ctx, h, kLive, queue.c_str(), &n, qmgrs.data(), queues.data(), 0, nullptr,
                    &s1, &s2);
    rfxDeregister(&ctx, h, -1, &s1);
    rfxDeregister(&ctx, h, -1, &s2);
  };
  // x is captured by value because the parameter is gone when the returned lambda runs; the other
  // captures refer to locals of main, which outlive it.
  auto choose = [&](RFXWLMCTX* x) {
    return [&, x] {
      XKWXP parms{};
      void* chosen = nullptr;
      void* instance = nullptr;
      uint32_t options = 0;
      int32_t s1 = 0, s2 = 0;
      rfxChooseQ(&ctx, h, queue.c_str(), x, &parms, &chosen, &instance, &options, &s1, &s2);
      rfxDeregister(&ctx, h, -1, &s1);
      rfxDeregister(&ctx, h, -1, &s2);
    };
  };

  RFXWLMCB* block = nullptr;
  HSHMEMS wlmSet{};
  if (xkwlm::openControl(sp, 0, &block, &wlmSet) != 0) return 1;
  uint8_t userArea[16] = {};
  // The fast context carries the exit to call in this process; the safe one has none and depends
  // on the server process.
  RFXWLMCTX fast{quietExit, block, header, userArea};
  RFXWLMCTX safe{nullptr, block, header, userArea};
  // Started after openControl because the child connects to the control block made there. The loop
  // below then holds the rounds back until the server has entered its process number.
  pid_t server = startServer();
  while (block->serverPid != uint32_t(server)) usleep(1000);

  std::printf("rfxChooseQ over %d destinations, per second, best of %d rounds\n", kQmgrs,
              bench::kRounds);
  double best[4] = {};
  for (int round = 0; round < bench::kRounds; ++round) {
    double r[4];
    r[0] = perSecond(kChoices, bare);
    r[1] = perSecond(kChoices, choose(nullptr));
    // The mode is read from the shared control block, so it is switched before each of the two
    // exit measurements.
    block->flags = xk::workload::kFastMode;
    r[2] = perSecond(kChoices, choose(&fast));
    block->flags = 0;
    // Uses a tenth of the choices; the figures are rates, so they remain comparable.
    r[3] = perSecond(kSafeChoices, choose(&safe));
    // Disturbances can only lower a rate, so the highest round is kept.
    for (int i = 0; i < 4; ++i) best[i] = std::max(best[i], r[i]);
  }
  const char* labels[] = {"query and release", "choice, no exit", "choice, fast exit",
                          "choice, safe exit"};
  for (int i = 0; i < 4; ++i)
    std::printf("%-20s %12.0f /s\n", labels[i], best[i]);
  // The figures are rates, so a ratio below 1 means slower: 50000 against 200000 prints 0.250.
  for (int i = 1; i < 4; ++i)
    std::printf("ratio %s / query and release: %.3f\n", labels[i], best[i] / best[0]);

  // The server is killed and reaped before the control block it works on is destroyed.
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  xkwlm::destroyControl(block, wlmSet);
  return 0;
}
