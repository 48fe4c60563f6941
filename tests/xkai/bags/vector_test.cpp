// The growable vector of the data bags and the blank padding of strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "padding.h"
#include "vector.h"

namespace xk::bag {
namespace {

// The char is followed by padding to the alignment of int32_t, so the whole struct, and not its
// five used bytes, is the element size.
struct Element {
  int32_t a;
  char b;
};

// Starts each test with room for only two elements, so that a third already forces growth.
// TearDown also checks that the header is still intact, since destroying a damaged vector is
// refused.
class VectorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zaiVectorCreate(2, sizeof(Element), &v_), kVectorOk); }
  void TearDown() override { EXPECT_EQ(zaiVectorDestroy(v_), kVectorOk); }
  void add(int32_t a) {
    Element e{a, char('a' + a)};
    ASSERT_EQ(zaiVectorAdd(v_, &e), kVectorOk);
  }
  // The result of vectorAt is used unchecked, so the position must be one that holds an element.
  int32_t at(int32_t p) { return static_cast<Element*>(vectorAt(v_, p))->a; }
  ZVEC* v_ = nullptr;
};

TEST(Vector, HeaderRecordsRoundedSlotSize) {
  ZVEC* v;
  ASSERT_EQ(zaiVectorCreate(3, 5, &v), kVectorOk);
  EXPECT_EQ(std::memcmp(v->eyecatcher, "ZVEC", 4), 0);
  EXPECT_EQ(v->headerLength, 28);
  EXPECT_EQ(v->elementSize, 5);
  EXPECT_EQ(v->slotSize, 8);
  EXPECT_EQ(v->capacity, 3);
  // An element of 5 bytes gets a slot of 8, and the slots lie one after another in storage.
  EXPECT_EQ(v->slots[1], v->slots[0] + 8);
  EXPECT_EQ(zaiVectorDestroy(v), kVectorOk);
}

TEST_F(VectorTest, GrowingDoublesAndKeepsOrder) {
  for (int32_t i = 0; i < 41; ++i) add(i);
  // Doubling from 2 goes through 4, 8, 16 and 32; the 33rd element brings it to 64, which holds
  // all 41.
  EXPECT_EQ(v_->capacity, 64);
  EXPECT_EQ(v_->count, 41);
  for (int32_t i = 0; i < 41; ++i) EXPECT_EQ(at(i), i);
  // 'a' + 40 is 137, beyond a signed char, so the same conversion is applied here as in add.
  EXPECT_EQ(static_cast<Element*>(vectorAt(v_, 40))->b, char('a' + 40));
}

TEST_F(VectorTest, RemoveMovesLaterElementsDown) {
  for (int32_t i = 0; i < 3; ++i) add(i);
  // The last element goes first, with nothing behind it to move; removing position 0 then has to
  // bring element 1 down.
  ASSERT_EQ(zaiVectorRemoveAt(v_, 2), kVectorOk);
  EXPECT_EQ(v_->count, 2);
  ASSERT_EQ(zaiVectorRemoveAt(v_, 0), kVectorOk);
  EXPECT_EQ(v_->count, 1);
  EXPECT_EQ(at(0), 1);
}

TEST_F(VectorTest, PositionsOutsideTheElementsAreRefused) {
  add(7);
  Element e{9, 'z'};
  // With one element and a capacity of two, position 1 has a slot but no element. The limit is the
  // count, so setting cannot be used to append.
  for (int32_t p : {-1, 1, 2}) {
    EXPECT_EQ(zaiVectorRemoveAt(v_, p), kVectorBadPosition) << p;
    EXPECT_EQ(zaiVectorSetAt(v_, &e, p), kVectorBadPosition) << p;
  }
  ASSERT_EQ(zaiVectorSetAt(v_, &e, 0), kVectorOk);
  EXPECT_EQ(at(0), 9);
  EXPECT_EQ(v_->count, 1);
}

TEST(Vector, DamagedHeaderIsRefused) {
  ZVEC* v;
  ASSERT_EQ(zaiVectorCreate(4, 4, &v), kVectorOk);
  v->eyecatcher[0] = 'X';
  int32_t x = 1;
  EXPECT_EQ(zaiVectorAdd(v, &x), kVectorDamaged);
  EXPECT_EQ(v->count, 0);
  EXPECT_EQ(zaiVectorDestroy(v), kVectorDamaged);
  // The refused destroy has freed nothing, so the vector can still be used; with the header
  // repaired it is released properly.
  v->eyecatcher[0] = 'Z';
  EXPECT_EQ(zaiVectorDestroy(v), kVectorOk);
}

TEST(Vector, SizesThatCannotBeHadAreNoStorage) {
  // A pointer that is not null to begin with proves that the failed create sets it to null itself.
  ZVEC* v = reinterpret_cast<ZVEC*>(1);
  EXPECT_EQ(zaiVectorCreate(0, 4, &v), kVectorNoStorage);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(zaiVectorCreate(INT32_MAX, 1 << 20, &v), kVectorNoStorage);
  // Rounding INT32_MAX up to a slot size gives 2^31, which no longer fits in 32 signed bits.
  EXPECT_EQ(zaiVectorCreate(4, INT32_MAX, &v), kVectorNoStorage);
}

TEST(Padding, PadCopiesAndFillsWithBlanks) {
  // The length is the full width of the result: shorter strings are filled up, longer ones cut,
  // and a null string gives blanks only.
  struct Case {
    const char* string;
    int32_t length;
    std::string expected;
  } cases[] = {{"AB", 5, "AB   "}, {"ABCDEF", 3, "ABC"}, {nullptr, 4, "    "}, {"", 2, "  "}};
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(zaiPadString(c.string, buffer, c.length), buffer);
    EXPECT_EQ(std::string(buffer, c.length), c.expected);
    EXPECT_EQ(buffer[c.length], '#');  // no terminator
  }
}

TEST(Padding, TrimEndsAfterTheLastNonBlank) {
  struct Case {
    std::string buffer;
    std::string expected;
  } cases[] = {{"AB  ", "AB"}, {"    ", ""}, {"A B", "A B"}, {"", ""}};
  for (const Case& c : cases) {
    char string[16];
    // Filling with '#' shows that the terminator comes from the trim, which needs one byte more
    // than the text it keeps. Blanks inside the text stay.
    std::memset(string, '#', sizeof string);
    zaiTrimBuffer(c.buffer.data(), int32_t(c.buffer.size()), string);
    EXPECT_EQ(std::string(string), c.expected);
  }
}

// Source and target may be the same buffer. Its 8 bytes leave room for a terminator after the 6
// padded characters.
TEST(Padding, InPlace) {
  char buffer[8] = "AB";
  zaiPadString(buffer, buffer, 6);
  EXPECT_EQ(std::string(buffer, 6), "AB    ");
  zaiTrimBuffer(buffer, 6, buffer);
  EXPECT_EQ(std::string(buffer), "AB");
}

}  // namespace
}  // namespace xk::bag
