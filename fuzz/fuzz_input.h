// Shared by the fuzz targets whose input is several pieces (frames, segments, records).
#ifndef XK_FUZZ_FUZZ_INPUT_H
#define XK_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xk::fuzz {

// The pieces of an input written as "u16 length (least significant byte first), bytes" one
// after the other; a last piece longer than what is left is cut to it.
inline std::vector<std::vector<uint8_t>> lengthPrefixedPieces(const uint8_t* p, size_t n) {
  std::vector<std::vector<uint8_t>> pieces;
  while (n >= 2) {
    size_t length = p[0] | size_t(p[1]) << 8;
    p += 2;
    n -= 2;
    if (length > n) length = n;
    pieces.emplace_back(p, p + length);
    p += length;
    n -= length;
  }
  return pieces;
}

}  // namespace xk::fuzz

#endif
