// The gateway's services layer: a traced call with the trace off against a plain call, and a
// single-byte conversion against memcpy of the same bytes. Figures are per call.
//   usage: wzn_services_bench [TABLE_DIR]   (default: the staged tables of the build)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wznxcs.h"

namespace {

using Clock = std::chrono::steady_clock;

// Volatile stores keep the compiler from discarding results that nothing else reads.
volatile int sink;

__attribute__((noinline)) int plainCall(int x) { return x * 3 + 1; }

// Does the same arithmetic as plainCall, and both are noinline, so the two figures differ by the
// entry and exit hooks.
__attribute__((noinline)) int tracedCall(int x) {
  wznxtr_entry("Bench::tracedCall");
  int r = x * 3 + 1;
  wznxtr_exit("Bench::tracedCall", r);
  return r;
}

template <typename F>
double nanosPerCall(long rounds, F f) {
  auto start = Clock::now();
  for (long i = 0; i < rounds; ++i) f(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(rounds);
}

}  // namespace

int main(int argc, char** argv) {
  // Both variables are settled before InitCommonServices: the table directory from the argument or
  // the build, and the trace off whatever the caller's environment says.
  setenv("WZN_XLAT_PATH", argc > 1 ? argv[1] : WZN_BENCH_TABLES, 1);
  unsetenv("WZN_TRACE");
  if (InitCommonServices("WZN") != 0) {
    fprintf(stderr, "the gateway's services did not start (tables in %s?)\n", getenv("WZN_XLAT_PATH"));
    return 1;
  }
  constexpr long kCalls = 20000000;
  const double plain = nanosPerCall(kCalls, [](long i) { sink = plainCall(int(i)); });
  const double traced = nanosPerCall(kCalls, [](long i) { sink = tracedCall(int(i)); });
  printf("plain call              %8.2f ns\n", plain);
  printf("trace entry+exit (off)  %8.2f ns   ratio to plain call %6.2f\n", traced, traced / plain);

  constexpr int32_t kBytes = 4096;
  constexpr long kConversions = 200000;
  std::vector<char> in(kBytes), out(kBytes);
  // Cycles through the codes 32 to 126: i = 94 gives a tilde and i = 95 a blank again.
  for (int32_t i = 0; i < kBytes; ++i) in[size_t(i)] = char(' ' + i % 95);
  const double copy = nanosPerCall(kConversions, [&](long) {
    memcpy(out.data(), in.data(), kBytes);
    // Reading back the last byte makes the copy's result used, so it cannot be optimised away.
    sink = out[size_t(kBytes - 1)];
  });
  const double convert = nanosPerCall(kConversions, [&](long) {
    // The length is passed by address, so it is set to the full buffer size again for each
    // conversion.
    int32_t length = kBytes;
    // The return code only feeds sink; a failed conversion would be timed like a good one.
    sink = xcsConvertString(850, 37, in.data(), kBytes, out.data(), &length);
  });
  printf("memcpy %d bytes       %8.2f ns\n", int(kBytes), copy);
  printf("convert 850->37         %8.2f ns   ratio to memcpy %6.2f\n", convert, copy > 0 ? convert / copy : 0.0);
  return 0;
}
