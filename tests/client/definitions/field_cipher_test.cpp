// The published answers of AES-128 and FF1, and the in-place protection of byte fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aes128.h"
#include "ff1.h"

namespace {

// Reads two hex digits per byte, so "0a1b" gives 0x0a and 0x1b. The bound i + 1 < h.size() drops
// an odd last digit instead of reading past the end, and an empty string gives no bytes.
std::vector<uint8_t> Hex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(Aes128, KnownAnswers) {
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      // FIPS 197, appendix C.1 and appendix B.
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const Case& c : cases) {
    xk::Aes128 aes(Hex(c.key).data());
    xk::Aes128::Block in;
    auto p = Hex(c.plain);
    // Copies as many bytes as the plaintext has, so each plain string must hold exactly one block
    // of 32 hex digits.
    std::copy(p.begin(), p.end(), in.begin());
    auto out = aes.encrypt(in);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), Hex(c.cipher)) << c.key;
  }
}

// Gives one numeral per element, as ff1Encrypt takes them: '7' becomes 7, 'a' becomes 10 and 'i'
// becomes 18. Letters must be lower case, because 'A' would fall below 'a' and wrap to a wrong
// value.
std::vector<uint8_t> Digits(const std::string& s) {
  std::vector<uint8_t> out;
  for (char c : s) out.push_back(uint8_t(c <= '9' ? c - '0' : c - 'a' + 10));
  return out;
}

TEST(Ff1, KnownAnswersOfSp800_38gSamples) {
  struct Case {
    uint32_t radix;
    const char *tweak, *plain, *cipher;
  } cases[] = {
      {10, "", "0123456789", "2433477484"},
      {10, "39383736353433323130", "0123456789", "6124200773"},
      {36, "3737373770717273373737", "0123456789abcdefghi", "a9tv40mll9kdu509eum"},
  };
  auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  for (const Case& c : cases) {
    auto tweak = Hex(c.tweak);
    auto x = Digits(c.plain);
    // The cipher works in place, so x holds the ciphertext after this call and the decryption
    // below starts from it, not from a fresh copy.
    ASSERT_TRUE(xk::ff1Encrypt(key.data(), tweak.data(), tweak.size(), c.radix, x.data(), x.size()));
    EXPECT_EQ(x, Digits(c.cipher)) << c.plain;
    ASSERT_TRUE(xk::ff1Decrypt(key.data(), tweak.data(), tweak.size(), c.radix, x.data(), x.size()));
    EXPECT_EQ(x, Digits(c.plain));
  }
}

TEST(Ff1, BytesRoundTripForEverySupportedLength) {
  auto key = Hex("000102030405060708090a0b0c0d0e0f");
  // Pins both edges of the supported range for radix 256: 2 and 25 are refused, while the loop
  // below covers 3 to 24.
  EXPECT_FALSE(xk::ff1Supports(256, 2));
  EXPECT_FALSE(xk::ff1Supports(256, 25));
  for (size_t n = 3; n <= 24; ++n) {
    ASSERT_TRUE(xk::ff1Supports(256, n));
    std::vector<uint8_t> x(n), original;
    // Gives 1, 38, 75 and so on, wrapping at 256 (i = 7 gives 260, stored as 4), so the bytes of
    // one input differ from each other.
    for (size_t i = 0; i < n; ++i) x[i] = uint8_t(i * 37 + 1);
    x[1] = 0;  // a zero byte in the middle is enciphered like any other
    original = x;
    ASSERT_TRUE(xk::ff1Encrypt(key.data(), nullptr, 0, 256, x.data(), n));
    EXPECT_NE(x, original);
    ASSERT_TRUE(xk::ff1Decrypt(key.data(), nullptr, 0, 256, x.data(), n));
    EXPECT_EQ(x, original);
  }
}

}  // namespace
