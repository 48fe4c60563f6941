// Data bags: a bag of N integer items written to a buffer and read back into a bag, against a
// plain copy of the same bytes, for 40 and 5,000 items. Prints each ratio and the cost per
// item, which should stay flat from 40 to 5,000.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bag.h"
#include "bench_measure.h"
#include "pcf_conversion.h"

namespace {

using namespace xk::bag;

struct Figures {
  double roundTrip;  // seconds per bag to buffer and back
  double copy;       // seconds per copy of the message's bytes
};

Figures measure(int32_t items, int repeats) {
  int32_t cc, rc;
  BagHandle source = 0, target = 0;
  zaiCreateBag(kListForm, &source, &cc, &rc);
  zaiCreateBag(0, &target, &cc, &rc);
  // Plain integer selectors, none of them an attribute list or an inquiry, which a command-less
  // message cannot carry.
  for (int32_t i = 0; i < items; ++i) zaiAddInteger(bagOf(source), i % 999 + 1, i, &cc, &rc);
  std::vector<uint8_t> buffer(size_t(36 + 16 * items)), copy(buffer.size());
  int32_t length = 0, type = 0;
  char format[8];
  std::vector<double> trips, copies;
  for (int round = 0; round < bench::kRounds; ++round) {
    auto start = bench::Clock::now();
    for (int r = 0; r < repeats; ++r) {
      zaiBagToPCFMsg(bagOf(source), 0, int32_t(buffer.size()), buffer.data(), &length, &type,
                     format, &cc, &rc);
      zaiPCFMsgToBag(length, buffer.data(), bagOf(target), &cc, &rc);
    }
    trips.push_back(bench::secondsSince(start) / repeats);
    if (cc != 0) {
      std::printf("%d items: the round trip failed with reason %d\n", items, rc);
      std::exit(1);
    }
    start = bench::Clock::now();
    for (int r = 0; r < repeats; ++r) {
      std::memcpy(copy.data(), buffer.data(), buffer.size());
      asm volatile("" : : "r"(copy.data()) : "memory");
    }
    copies.push_back(bench::secondsSince(start) / repeats);
  }
  zaiDeleteBag(&source, &cc, &rc);
  zaiDeleteBag(&target, &cc, &rc);
  return {bench::median(trips), bench::median(copies)};
}

}  // namespace

int main() {
  const struct {
    int32_t items;
    int repeats;
  } sizes[] = {{40, 2000}, {5000, 4}};
  double perItem[2];
  for (int i = 0; i < 2; ++i) {
    const Figures f = measure(sizes[i].items, sizes[i].repeats);
    perItem[i] = f.roundTrip / sizes[i].items;
    std::printf("%5d items: bag to buffer and back %.1f us, copy %.3f us, ratio %.0f, "
                "%.1f ns per item\n",
                sizes[i].items, f.roundTrip * 1e6, f.copy * 1e6, f.roundTrip / f.copy,
                perItem[i] * 1e9);
  }
  std::printf("per-item cost, 5000 against 40 items: ratio %.2f\n", perItem[1] / perItem[0]);
  return 0;
}
