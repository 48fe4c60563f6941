// What the benchmarks share for measuring: medians of rounds, elapsed time, and the aggregate
// rate of work spread over threads that start together.
#ifndef XK_BENCH_MEASURE_H
#define XK_BENCH_MEASURE_H

#include <algorithm>
#include <atomic>
#include <chrono>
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
