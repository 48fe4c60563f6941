// Cost of a traced function's entry and exit with tracing off, against the same function
// without hooks: rounds of each, interleaved, and their medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "startup.h"
#include "thread_block.h"
#include "trace.h"
#include "xk_config.h"

namespace {

volatile uint32_t sink = 0;

__attribute__((noinline)) uint32_t plain(uint32_t x) {
  uint32_t r = sink + x;
  sink = r;
  return r;
}

__attribute__((noinline)) uint32_t traced(uint32_t x) {
  xtr_FNC_entry(XTR_FUNCTION_ID(23, 5), 0);
  uint32_t r = sink + x;
  sink = r;
  xtr_FNC_retcode(XTR_EXIT_ID(23, 5), 0);
  return r;
}

template <class F>
double nanoseconds_per_call(F f, uint32_t calls) {
  auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < calls; ++i) f(i);
  std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - start;
  return d.count() / calls;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // The services need their key file; the benchmark runs with the data root of this machine
  // or of the test launcher.
  std::ofstream(XK_DATA_ROOT "/uyl.ini", std::ios::app);
  mkdir(XK_DATA_ROOT "/errors", 0770);
  if (xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "the services did not start\n");
    return 1;
  }
  xihQueryThreadEntry();
  constexpr uint32_t kCalls = 5000000;
  constexpr int kRounds = 9;
  nanoseconds_per_call(traced, kCalls);  // warm up
  std::vector<double> emptyRounds, hookedRounds;
  for (int i = 0; i < kRounds; ++i) {
    emptyRounds.push_back(nanoseconds_per_call(plain, kCalls));
    hookedRounds.push_back(nanoseconds_per_call(traced, kCalls));
  }
  double empty = median(emptyRounds), hooked = median(hookedRounds);
  std::printf("empty function:                %6.2f ns per call\n", empty);
  std::printf("traced function, tracing off:  %6.2f ns per call\n", hooked);
  std::printf("entry and exit hooks:          %6.2f ns (goal: at most 3 ns)\n", hooked - empty);
  std::printf("ratio traced / empty: %.2f\n", hooked / empty);
  xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI);
  return 0;
}
