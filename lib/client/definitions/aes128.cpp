// AES-128 encryption: key expansion and the ten rounds, with the S-box derived from its
// definition (multiplicative inverse in GF(2^8) followed by the affine map).
#include "aes128.h"

#include <cstddef>

namespace xk {
namespace {

constexpr uint8_t multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = uint8_t(a << 1 ^ (a & 0x80 ? 0x1B : 0));
    b >>= 1;
  }
  return product;
}

constexpr std::array<uint8_t, 256> makeSbox() {
  std::array<uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) {
    // x^254 is the inverse of x (and 0 for 0), since x^255 = 1 in GF(2^8).
    uint8_t inverse = 1, square = uint8_t(x);
    for (int e = 254; e != 0; e >>= 1, square = multiply(square, square))
      if (e & 1) inverse = multiply(inverse, square);
    uint8_t s = inverse;
    for (int shift = 1; shift <= 4; ++shift) s ^= uint8_t(inverse << shift | inverse >> (8 - shift));
    box[size_t(x)] = uint8_t(s ^ 0x63);
  }
  return box;
}

constexpr std::array<uint8_t, 256> kSbox = makeSbox();

uint8_t xtime(uint8_t a) { return multiply(a, 2); }

}  // namespace

Aes128::Aes128(const uint8_t key[16]) {
  for (int i = 0; i < 16; ++i) roundKeys_[size_t(i)] = key[i];
  uint8_t rcon = 1;
  for (size_t i = 16; i < roundKeys_.size(); i += 4) {
    uint8_t t[4] = {roundKeys_[i - 4], roundKeys_[i - 3], roundKeys_[i - 2], roundKeys_[i - 1]};
    if (i % 16 == 0) {
      uint8_t first = t[0];
      t[0] = uint8_t(kSbox[t[1]] ^ rcon);
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[first];
      rcon = xtime(rcon);
    }
    for (size_t j = 0; j < 4; ++j) roundKeys_[i + j] = uint8_t(roundKeys_[i + j - 16] ^ t[j]);
  }
}

Aes128::Block Aes128::encrypt(const Block& in) const {
  Block s;
  for (size_t i = 0; i < 16; ++i) s[i] = uint8_t(in[i] ^ roundKeys_[i]);
  for (size_t round = 1; round <= 10; ++round) {
    Block t;
    // SubBytes and ShiftRows: byte r of column c comes from column c + r.
    for (size_t c = 0; c < 4; ++c)
      for (size_t r = 0; r < 4; ++r) t[4 * c + r] = kSbox[s[4 * ((c + r) % 4) + r]];
    if (round < 10) {
      for (size_t c = 0; c < 4; ++c) {
        uint8_t* col = &t[4 * c];
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        uint8_t all = uint8_t(a0 ^ a1 ^ a2 ^ a3);
        col[0] = uint8_t(a0 ^ all ^ xtime(uint8_t(a0 ^ a1)));
        col[1] = uint8_t(a1 ^ all ^ xtime(uint8_t(a1 ^ a2)));
        col[2] = uint8_t(a2 ^ all ^ xtime(uint8_t(a2 ^ a3)));
        col[3] = uint8_t(a3 ^ all ^ xtime(uint8_t(a3 ^ a0)));
      }
    }
    for (size_t i = 0; i < 16; ++i) s[i] = uint8_t(t[i] ^ roundKeys_[16 * round + i]);
  }
  return s;
}

}  // namespace xk
