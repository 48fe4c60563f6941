// What the benchmarks share for measuring: medians of rounds, elapsed time, and the aggregate
// rate of work spread over threads that start together.
#ifndef XK_BENCH_MEASURE_H
#define XK_BENCH_MEASURE_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Every figure is the median of this many rounds, the rounds of a figure and of its baseline
// alternating.
constexpr int kRounds = 5;
// The put+get pair benchmarks: the message size and the pairs of one round on one connection.
constexpr int32_t kPairMessage = 1024;
constexpr int kSinglePairs = 20000;

// The stand-in daemon's frames of one such pair as libxkm writes them and the daemon answers
// them, length words included:
// put: verb hobj md[364] options context fields count records-blob responses data-blob;
// its reply: cc reason md known unknown invalid q[48] qmgr[48] records-blob responses-blob;
// get: verb hobj md gmo[100] buffer-length; its reply: cc reason md gmo length data-blob.
namespace daemon_frames {
constexpr size_t kMd = 364, kGmo = 100;
constexpr size_t kPutRequest = 4 + 4 + 4 + kMd + 4 * 4 + 4 + 4 + 4 + kPairMessage;
constexpr size_t kPutReply = 4 + 4 + 4 + kMd + 3 * 4 + 96 + 4 + 4;
constexpr size_t kGetRequest = 4 + 4 + 4 + kMd + kGmo + 4;
constexpr size_t kGetReply = 4 + 4 + 4 + kMd + kGmo + 4 + 4 + kPairMessage;
}  // namespace daemon_frames

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Units of work per second over `threads` threads, each doing `each` units; `prepare(t)` runs
// on thread t before the clock starts and gives what does its units (called with `each`).
template <class Prepare>
double aggregate(int threads, int each, Prepare prepare) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto run = prepare(t);
      ready++;
      while (!go) std::this_thread::yield();
      run(each);
    });
  }
  while (ready < threads) std::this_thread::yield();
  auto start = Clock::now();
  go = true;
  for (std::thread& w : workers) w.join();
  return threads * each / secondsSince(start);
}

}  // namespace bench

#endif
