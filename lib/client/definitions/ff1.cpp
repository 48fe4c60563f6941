// FF1: a ten-round Feistel network whose round function is AES in CBC-MAC over the fixed
// header P, the tweak and the other half, widened in counter form to d bytes.
#include "ff1.h"

#include <vector>

#include "aes128.h"

namespace xk {
namespace {

using u128 = unsigned __int128;
// Keeping each half value below 2^96 leaves room in 128 bits for the sums and products made with
// it.
constexpr u128 kHalfLimit = u128(1) << 96;

// radix^m, or 0 when it is above 2^96.
u128 power(uint32_t radix, size_t m) {
  u128 p = 1;
  for (size_t i = 0; i < m; ++i) {
    p *= radix;
    // Testing after each step keeps the product within 2^104 for a radix up to 256. 256^12 is
    // exactly 2^96 and is still accepted.
    if (p > kHalfLimit) return 0;
  }
  return p;
}

unsigned bitLength(u128 x) {
  unsigned n = 0;
  for (; x != 0; x >>= 1) ++n;
  return n;
}

// The first numeral is the most significant: 1, 2 in radix 256 is 258.
u128 number(uint32_t radix, const uint8_t* numerals, size_t m) {
  u128 x = 0;
  for (size_t i = 0; i < m; ++i) x = x * radix + numerals[i];
  return x;
}

// The inverse of number; it fills from the end and writes leading zeros, so the length is kept.
void numerals(uint32_t radix, u128 x, uint8_t* out, size_t m) {
  for (size_t i = m; i-- > 0;) {
    out[i] = uint8_t(x % radix);
    x /= radix;
  }
}

// Holds what stays the same over the ten rounds. Construct it only after usable has accepted the
// input, or power may give 0 here.
class Feistel {
 public:
  Feistel(const uint8_t key[16], const uint8_t* tweak, size_t t, uint32_t radix, size_t n)
      : aes_(key), tweak_(tweak, tweak + t), radix_(radix), n_(n), u_(n / 2), v_(n - n / 2) {
    // The bytes needed for the largest value of the longer half. For 12 numerals of radix 256 that
    // is 48 bits, so b is 6 and d is 4 * 2 + 4 = 12.
    b_ = (bitLength(power(radix, v_) - 1) + 7) / 8;
    d_ = 4 * ((b_ + 3) / 4) + 4;
    const uint8_t p[16] = {1, 2, 1, uint8_t(radix >> 16), uint8_t(radix >> 8), uint8_t(radix), 10,
                           uint8_t(u_ % 256), uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),
                           uint8_t(n), uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8),
                           uint8_t(t)};
    for (size_t i = 0; i < 16; ++i) headerMac_[i] = p[i];
    // The header block is the same in every round, so its cipher step is done once and each round
    // continues from the result.
    headerMac_ = aes_.encrypt(headerMac_);
  }
  size_t u() const { return u_; }
  size_t v() const { return v_; }
  u128 modulus(size_t m) const { return power(radix_, m); }

  // y of round i over the half `half` (v numerals): NUM of the first d bytes of S.
  u128 roundValue(unsigned i, u128 half) const {
    std::vector<uint8_t> q(tweak_);
    // Zeros bring the tweak, the round byte and the half to whole blocks: without a tweak and with
    // b at 6, 9 + 1 + 6 = 16.
    q.resize(q.size() + (16 - (tweak_.size() + b_ + 1) % 16) % 16, 0);
    q.push_back(uint8_t(i));
    for (size_t k = b_; k-- > 0;) q.push_back(uint8_t(half >> (8 * k)));
    Aes128::Block r = headerMac_;
    for (size_t at = 0; at < q.size(); at += 16) {
      for (size_t k = 0; k < 16; ++k) r[k] ^= q[at + k];
      r = aes_.encrypt(r);
    }
    std::vector<uint8_t> s(r.begin(), r.end());
    for (uint8_t j = 1; s.size() < d_; ++j) {
      Aes128::Block x = r;
      x[15] ^= j;  // [j]^16: j as a 16-byte big-endian number
      Aes128::Block e = aes_.encrypt(x);
      s.insert(s.end(), e.begin(), e.end());
    }
    u128 y = 0;
    // Halves of at most 96 bits make d at most 16, so y fits in 128 bits.
    for (size_t k = 0; k < d_; ++k) y = y << 8 | s[k];
    return y;
  }

 private:
  Aes128 aes_;
  std::vector<uint8_t> tweak_;
  uint32_t radix_;
  size_t n_, u_, v_, b_ = 0, d_ = 0;
  Aes128::Block headerMac_;
};

bool usable(uint32_t radix, const uint8_t* x, size_t n) {
  if (!ff1Supports(radix, n)) return false;
  for (size_t i = 0; i < n; ++i)
    if (x[i] >= radix) return false;
  return true;
}

}  // namespace

bool ff1Supports(uint32_t radix, size_t n) {
  if (radix < 2 || radix > 256 || n < 2) return false;
  u128 whole = 1;
  // Stopping at a million keeps the product from overflowing. In radix 256 two numerals give
  // 65536, too few, so three are the minimum.
  for (size_t i = 0; i < n && whole < 1000000; ++i) whole *= radix;
  return whole >= 1000000 && power(radix, n - n / 2) != 0;
}

bool ff1Encrypt(const uint8_t key[16], const uint8_t* tweak, size_t t, uint32_t radix,
                uint8_t* x, size_t n) {
  if (!usable(radix, x, n)) return false;
  Feistel f(key, tweak, t, radix, n);
  u128 a = number(radix, x, f.u()), b = number(radix, x + f.u(), f.v());
  for (unsigned i = 0; i < 10; ++i) {
    // The halves swap each round, so a has u numerals in even rounds and v in odd ones.
    u128 mod = f.modulus(i % 2 == 0 ? f.u() : f.v());
    u128 c = (a + f.roundValue(i, b) % mod) % mod;
    a = b;
    b = c;
  }
  // After an even number of rounds the halves have their first widths again.
  numerals(radix, a, x, f.u());
  numerals(radix, b, x + f.u(), f.v());
  return true;
}

bool ff1Decrypt(const uint8_t key[16], const uint8_t* tweak, size_t t, uint32_t radix,
                uint8_t* x, size_t n) {
  if (!usable(radix, x, n)) return false;
  Feistel f(key, tweak, t, radix, n);
  u128 a = number(radix, x, f.u()), b = number(radix, x + f.u(), f.v());
  // Undoes the rounds from 9 down to 0; the test before the decrement lets the unsigned counter
  // end properly.
  for (unsigned i = 10; i-- > 0;) {
    u128 mod = f.modulus(i % 2 == 0 ? f.u() : f.v());
    // Adding mod first keeps the unsigned difference from going below zero: with mod 100, 5 + 100
    // - 30 gives 75.
    u128 c = (b + mod - f.roundValue(i, a) % mod) % mod;
    b = a;
    a = c;
  }
  numerals(radix, a, x, f.u());
  numerals(radix, b, x + f.u(), f.v());
  return true;
}

}  // namespace xk
