// Cost of a traced function's entry and exit with tracing off, against the same function
// without hooks: rounds of each, interleaved, and their medians.
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_measure.h"
#include "bench_services.h"
#include "thread_block.h"
#include "trace.h"

namespace {

// Being volatile, it forces a real load and store in each call, so the compiler cannot drop the
// measured work.
volatile uint32_t sink = 0;

// Has the same body as traced without the hooks; noinline keeps a real call in both, so their
// difference is the hooks.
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

// The figure includes the loop and the call itself. Both functions bear that cost, so it cancels
// out in hooked - empty.
template <class F>
double nanoseconds_per_call(F f, uint32_t calls) {
  auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < calls; ++i) f(i);
  std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - start;
  return d.count() / calls;
}

}  // namespace

int main() {
  if (!bench::startServices()) return 1;
  xihQueryThreadEntry();
  constexpr uint32_t kCalls = 5000000;
  constexpr int kRounds = 9;
  nanoseconds_per_call(traced, kCalls);  // warm up
  std::vector<double> emptyRounds, hookedRounds;
  // Alternating the two spreads a drift in processor speed over both, and the median of nine
  // rounds sets aside single disturbed ones.
  for (int i = 0; i < kRounds; ++i) {
    emptyRounds.push_back(nanoseconds_per_call(plain, kCalls));
    hookedRounds.push_back(nanoseconds_per_call(traced, kCalls));
  }
  double empty = bench::median(emptyRounds), hooked = bench::median(hookedRounds);
  std::printf("empty function:                %6.2f ns per call\n", empty);
  std::printf("traced function, tracing off:  %6.2f ns per call\n", hooked);
  std::printf("entry and exit hooks:          %6.2f ns\n", hooked - empty);
  std::printf("ratio traced / empty: %.2f (hooks %.2f ns, goal <= 3 ns)\n", hooked / empty,
              hooked - empty);
  xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI);
  return 0;
}
