// The gateway's translation of single-byte and mixed data through random tables: the first
// byte picks the conversion type and the room, then come a single-byte table, a double-byte
// table (used only when the cache would accept it) and the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pjt_table_cache.h"
#include "pjt_translate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 + pjt::kSingleTableSize) return 0;
  const auto type = pjt::ConversionType(1 + data[0] % 4);
  const size_t room = size_t(data[1]) * 4;
  const int32_t scheme = data[2] % 8;
  const size_t pairsSize = size_t(data[3]) * 16;
  data += 4;
  size -= 4;
  const uint8_t* single = data;
  data += pjt::kSingleTableSize;
  size -= pjt::kSingleTableSize;
  const size_t pairsTaken = pairsSize < size ? pairsSize : size;
  // The table in an allocation of its own size, so that an over-read shows.
  std::vector<uint8_t> pairs(data, data + pairsTaken);
  data += pairsTaken;
  size -= pairsTaken;
  const bool usable = pjt::usableDoubleByteTable(pairs.data(), pairs.size());
  for (bool mixed : {false, true}) {
    pjt::Translation t{type, mixed, {single, mixed && usable ? pairs.data() : nullptr}, scheme};
    std::vector<uint8_t> in(data, data + size), out(room);
    size_t written = 0;
    pjt::xxxCodeConv(t, in.data(), in.size(), out.data(), out.size(), &written);
    if (written > room) __builtin_trap();
  }
  return 0;
}
