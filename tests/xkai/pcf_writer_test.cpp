// The checked writer of command-format messages: the bytes of each structure, and nothing
// written past the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pcf_writer.h"

namespace xk::pcf {
namespace {

// The offset is in bytes, and the four bytes from there must lie within the vector. Copying avoids
// reading an int32_t through a byte pointer.
int32_t word(const std::vector<uint8_t>& b, size_t offset) {
  int32_t v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

TEST(PcfWriter, HeaderIntegerAndPaddedString) {
  std::vector<uint8_t> b(200, 0xEE);
  Writer w(b.data(), b.size());
  w.header(XKCFT_EVENT, 46, 2, 2283);
  w.integer(1020, 8);
  w.string(3501, 0, "CHAN1", 5);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.length(), 36u + 16u + 28u);
  // The last word, 2, was never passed to header(); it is the number of parameters written after
  // it.
  const int32_t header[] = {7, 36, 1, 46, 1, 1, 2, 2283, 2};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(word(b, 4 * i), header[i]) << i;
  const int32_t integer[] = {3, 16, 1020, 8};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(word(b, 36 + 4 * i), integer[i]) << i;
  const int32_t string[] = {4, 28, 3501, 0, 5};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(word(b, 52 + 4 * i), string[i]) << i;
  // The text begins at 72, after 36 header bytes, 16 for the integer and 20 fixed bytes of the
  // string; byte 80 is the first that must stay untouched.
  EXPECT_EQ(std::memcmp(b.data() + 72, "CHAN1\0\0\0", 8), 0);
  EXPECT_EQ(b[80], 0xEE);
}

// The structure length includes the padding, but the string's own length does not: 5 characters
// give 28 and 5, 264 give 284 and 264, and an empty string gives 20 and 0.
TEST(PcfWriter, StringLengthsRoundUpToFour) {
  for (size_t n : {0u, 1u, 3u, 4u, 5u, 264u}) {
    std::vector<uint8_t> b(400);
    Writer w(b.data(), b.size());
    w.header(XKCFT_EVENT, 46, 0, 0);
    std::vector<char> text(n, 'x');
    w.string(3506, 0, text.data(), n);
    ASSERT_TRUE(w.ok()) << n;
    EXPECT_EQ(word(b, 36 + 4), int32_t(20 + (n + 3) / 4 * 4)) << n;
    EXPECT_EQ(word(b, 36 + 16), int32_t(n)) << n;
  }
}

TEST(PcfWriter, StructureThatDoesNotFitIsRefusedAndNothingFollows) {
  // The writer gets 82 of the 90 bytes. Header and integer use 52, leaving 30 for a string that
  // needs 20 + 12 = 32.
  std::vector<uint8_t> b(36 + 16 + 30 + 8, 0xEE);
  Writer w(b.data(), b.size() - 8);  // the last 8 bytes guard the end
  w.header(XKCFT_EVENT, 46, 0, 0);
  w.integer(1, 1);
  w.string(2, 0, "0123456789", 10);  // 32 bytes, 30 left
  EXPECT_FALSE(w.ok());
  // Once a structure has been refused, later ones are refused too, so the message never has a gap
  // in the middle; length and count stay at the last complete structure.
  w.integer(3, 3);  // would fit, but the message is already broken
  EXPECT_EQ(w.length(), 52u);
  EXPECT_EQ(w.parameterCount(), 1);
  for (size_t i = 52; i < b.size(); ++i) EXPECT_EQ(b[i], 0xEE) << i;
}

TEST(PcfWriter, HeaderOnlyFirstAndNeverInATooSmallBuffer) {
  // One byte short of the 36 a header takes.
  std::vector<uint8_t> b(35);
  Writer small(b.data(), b.size());
  small.header(XKCFT_EVENT, 46, 0, 0);
  EXPECT_FALSE(small.ok());
  EXPECT_EQ(small.length(), 0u);

  std::vector<uint8_t> big(100);
  Writer twice(big.data(), big.size());
  twice.header(XKCFT_EVENT, 46, 0, 0);
  twice.header(XKCFT_EVENT, 46, 0, 0);
  EXPECT_FALSE(twice.ok());
}

// List values go between a begin call and endList. The string list takes 24 + 2 * 5 = 34 bytes,
// rounded up to 36; the strings themselves are padded only to 5.
TEST(PcfWriter, ListsCountTheirValuesAndPadStrings) {
  std::vector<uint8_t> b(200, 0xEE);
  Writer w(b.data(), b.size());
  w.header(XKCFT_COMMAND, 13, 0, 0);
  w.beginIntegerList(1002);
  for (int32_t v : {2, 3, 4}) w.listInteger(v);
  w.endList();
  w.beginStringList(3000, 819, 5);
  w.listString("AB", 2);
  w.listString("ABCDEFG", 7);  // cut to the list's length
  w.endList();
  ASSERT_TRUE(w.ok());
  // A list is one parameter, however many values it has.
  EXPECT_EQ(word(b, 32), 2);
  const int32_t integers[] = {5, 28, 1002, 3, 2, 3, 4};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(word(b, 36 + 4 * i), integers[i]) << i;
  const int32_t strings[] = {6, 36, 3000, 819, 2, 5};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(word(b, 64 + 4 * i), strings[i]) << i;
  EXPECT_EQ(std::memcmp(b.data() + 88, "AB\0\0\0ABCDE\0\0", 12), 0);
  EXPECT_EQ(w.length(), 100u);
  EXPECT_EQ(b[100], 0xEE);
}

// A writer that has run out of room still adds up the sizes of later structures, so a caller can
// learn the buffer size required: 36 + 16 + 28 = 80. The length stays at the 36 bytes really
// written.
TEST(PcfWriter, NeededCountsWhatDidNotFit) {
  std::vector<uint8_t> b(40, 0xEE);
  Writer w(b.data(), 36);
  w.header(XKCFT_COMMAND, 13, 0, 0);
  w.integer(1, 1);
  w.beginStringList(3000, 0, 3);
  w.listString("A", 1);
  w.endList();
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.needed(), 36u + 16u + 28u);
  EXPECT_EQ(w.length(), 36u);
  for (size_t i = 36; i < b.size(); ++i) EXPECT_EQ(b[i], 0xEE) << i;
}

}  // namespace
}  // namespace xk::pcf
