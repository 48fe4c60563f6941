/*
 * Checks URL encoding and decoding, the conversion of hexadecimal identifiers, and the growing
 * buffer of Cache. Decoding works in the caller's buffer, which is enough because an escape only
 * ever becomes shorter, while encoding returns new memory that the caller frees. The Cache tests
 * work out the expected capacities themselves and recognise a growth by the change of the buffer's
 * address.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cache.h"
#include "halyard/services_fixture.h"
#include "url_coding.h"

namespace wzntest {
namespace {

using UrlCodingTest = ServicesTest;

TEST_F(UrlCodingTest, EncodeKeepsLettersAndDigitsOnly) {
  struct Case {
    const char* in;
    // A blank becomes "+", and other characters become "%" with two capital digits. The byte 0xE9
    // must be treated as unsigned to give "%E9".
    const char* out;
  } cases[] = {{"a b&c=\xe9", "a+b%26c%3D%E9"}, {"", ""}, {"Az09", "Az09"}, {"~/.", "%7E%2F%2E"}};
  for (const Case& c : cases) {
    char* encoded = url_encode(c.in);
    EXPECT_STREQ(encoded, c.out);
    free(encoded);
  }
}

TEST_F(UrlCodingTest, DecodeResolvesPlusAndEscapesAndLeavesBrokenEscapes) {
  // A "%" without two digits after it is copied, and decoding goes on with the very next
  // character. In "%%41" the first "%" stays and "%41" still becomes "A".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a+b%2Bc", "a b+c"}, {"%41%62", "Ab"}, {"%", "%"},   {"%4", "%4"},
      {"%G1", "%G1"},       {"100%", "100%"}, {"%%41", "%A"}, {"%2", "%2"},
  };
  URLDecoder decoder;
  for (const Case& c : cases) {
    // The text sits at the very end of its allocation, so a read past its NUL is caught.
    size_t n = strlen(c.in) + 1;
    char* text = static_cast<char*>(malloc(n));
    memcpy(text, c.in, n);
    EXPECT_STREQ(decoder.decodeInPlace(text), c.out) << c.in;
    free(text);
  }
}

TEST_F(UrlCodingTest, HexHelpersReadTwoDigitsAByte) {
  URLDecoder decoder;
  char two[] = "aF";
  EXPECT_EQ(decoder.hexStringToChar(two), 0xAF);
  EXPECT_EQ(decoder.HexCharToInt('g'), 0);
  // 46 zeros and "ff" make 48 digits, so the last pair fills byte 23.
  std::string hex = std::string(46, '0') + "ff";
  unsigned char id[24];
  decoder.hexStringToPXKBYTE24(hex.data(), id);
  EXPECT_EQ(id[0], 0);
  EXPECT_EQ(id[23], 0xFF);
  char shortText[] = "ab";
  decoder.hexStringToPXKBYTE24(shortText, id);
  EXPECT_EQ(id[0], 0xAB);
  EXPECT_EQ(id[1], 0) << "a short text fills the rest with zeros";
}

// The capacities after successive growths, seen through the data that still fits.
std::vector<long> growthSteps(int count) {
  Cache cache;
  std::vector<long> capacities{16384};
  long capacity = 16384;
  std::string byte(1, 'x');
  while (int(capacities.size()) < count) {
    // Filling the buffer exactly to the expected capacity makes the next byte force a growth. If
    // the expectation were wrong in either direction, that byte would still fit and the address
    // would stay the same.
    std::string fill(capacity - cache.getDataLength(), 'x');
    cache.write(fill.data(), long(fill.size()));
    void* before = cache.getBufferStart();
    cache.write(byte.data(), 1);
    EXPECT_NE(before, cache.getBufferStart());
    // From 16384 the step is 268435456 / 16384 = 16384, giving 32768; the next steps are 8192 and
    // 6553, giving 40960 and 47513. Once the capacity passes 65536 the step falls below 4096, and
    // growth is by half instead.
    long step = 268435456 / capacity;
    capacity += step >= 4096 ? step : capacity / 2;
    capacities.push_back(capacity);
  }
  return capacities;
}

TEST_F(UrlCodingTest, CacheGrowsBySpecifiedStepsThenByHalf) {
  Cache cache;
  // A single write of 40000 bytes has to grow twice, to 32768 and then to 40960, before the data
  // fits.
  std::string data(40000, 'd');
  ASSERT_EQ(cache.write(data.data(), long(data.size())), 1);
  EXPECT_EQ(cache.getDataLength(), 40000);
  EXPECT_EQ(memcmp(cache.getBufferStart(), data.data(), data.size()), 0);
  std::vector<long> steps = growthSteps(8);
  EXPECT_EQ(steps[1], 32768);
  EXPECT_EQ(steps[2], 40960);
  EXPECT_EQ(steps[3], 47513);
}

TEST_F(UrlCodingTest, CacheGrowthFailsCleanlyOnImpossibleLengths) {
  Cache cache;
  cache << "abc" << 42L;
  EXPECT_EQ(std::string(static_cast<char*>(cache.getBufferStart()), cache.getDataLength()), "abc42");
  // A refused write returns 0 and must leave the five bytes already stored as they are.
  EXPECT_EQ(cache.write("x", -1), 0);
  EXPECT_EQ(cache.write("x", 0x7fffffffffffffffL), 0) << "no growth reaches it";
  EXPECT_EQ(cache.getDataLength(), 5);
  cache.flush();
  EXPECT_EQ(cache.getDataLength(), 0);
}

}  // namespace
}  // namespace wzntest
