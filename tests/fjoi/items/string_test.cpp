// Strings: storage, copies into fields, numbers, searching, tokenising and message transfer.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fjo_test_support.h"

namespace {

// Drives strings through their storage, their conversions and their transfer to fields and
// messages, mostly with small tables of input and expected result. Storage counts the terminator,
// while length does not, so one character takes two bytes and empty text takes none. Operations on
// an object leave their codes in that object; the static copy has no object and keeps its codes
// for the calling thread.
TEST(String, ConstructionFromEmptyTextHasNoStorageAndFromACharacterTwoBytes) {
  FjoString empty("");
  EXPECT_EQ(empty.storageSize(), 0u);
  EXPECT_EQ(empty.length(), 0u);
  FjoString x('x');
  EXPECT_EQ(x.storageSize(), 2u);
  EXPECT_STREQ(x.text(), "x");
}

TEST(String, CopiesAndAssignmentsOwnTheirStorage) {
  FjoString original("text");
  // Ten bytes are more than the five that the text and its terminator need, which tells a copy of
  // the whole storage from a copy of the text alone.
  original.setStorage(10);
  FjoString copy(original), assigned;
  assigned = original;
  for (FjoString* s : {&copy, &assigned}) {
    EXPECT_NE(s->text(), original.text());
    EXPECT_EQ(s->storageSize(), 10u) << "the whole storage is copied";
  }
  // Changing the original after the copies were made shows that they do not share its bytes.
  original.stripTrailing('t');
  EXPECT_STREQ(copy.text(), "text");
  EXPECT_STREQ(assigned.text(), "text");
}

TEST(String, StaticCopyPadsOrTruncatesWithTheThreadsCodes) {
  struct Case {
    const char* source;
    char pad;
    std::string field;
    long completion, reason;
  } cases[] = {{"ABC", ' ', "ABC     ", 0, 0},
               {"ABCDEFGHIJ", ' ', "ABCDEFGH", XKCC_WARNING, XKRC_DATA_TRUNCATED},
               {nullptr, '\0', std::string(8, '\0'), 0, 0}};
  for (const Case& c : cases) {
    char field[8];
    // A truncated copy still returns true, so the warning is visible in the codes alone: of ten
    // characters, IJ are lost. A null source is valid too and leaves a field of pad characters.
    EXPECT_TRUE(FjoString::copy(field, 8, c.source, c.pad));
    EXPECT_EQ(std::string(field, 8), c.field);
    EXPECT_EQ(FjoString::copyCompletionCode(), c.completion);
    EXPECT_EQ(FjoString::copyReasonCode(), c.reason);
  }
  EXPECT_FALSE(FjoString::copy(nullptr, 8, "A", ' '));
  EXPECT_EQ(FjoString::copyReasonCode(), XKRC_BUFFER_ERROR);
}

TEST(String, SixteenThreadsCopyingIntoFieldsEachSeeTheirOwnCodes) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      // Even threads push twelve characters into eight bytes and truncate, odd ones copy three and
      // do not. Codes shared between threads would let one kind see the other's result, which is
      // counted in wrong.
      bool truncating = i % 2 == 0;
      FjoString s(truncating ? "ABCDEFGHIJKL" : "ABC");
      for (int n = 0; n < 2000; ++n) {
        char field[8];
        s.copyOut(field, 8, ' ');
        if (s.reasonCode() != (truncating ? XKRC_DATA_TRUNCATED : 0)) wrong++;
        FjoString::copy(field, 8, s.text(), ' ');
        if (FjoString::copyReasonCode() != (truncating ? XKRC_DATA_TRUNCATED : 0)) wrong++;
      }
    });
  // The threads hold a reference to wrong, so they must all end before it is read or goes out of
  // scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(String, NumberAtTheFrontIsTakenWithItsSign) {
  long number = 7;
  // Two blanks, the sign and two digits make the 5 characters consumed. Without a number the
  // result is 0 and the caller's variable keeps its value.
  EXPECT_EQ(FjoString("  -42abc").copyOut(number), 5u);
  EXPECT_EQ(number, -42);
  number = 7;
  EXPECT_EQ(FjoString("abc").copyOut(number), 0u);
  EXPECT_EQ(number, 7);
  FjoString s("+12 rest");
  EXPECT_EQ(s.cutOut(number), 3u);
  EXPECT_EQ(number, 12);
  EXPECT_STREQ(s.text(), " rest");
}

TEST(String, CutOutTakesTokensAndTheirDelimiters) {
  struct Case {
    const char* text;
    char delimiter;
    const char* token;
    unsigned int consumed;
    const char* left;
  } cases[] = {{",,ab,,cd", ',', "ab", 6, "cd"},
               {"  ab  cd", ' ', "ab", 4, "  cd"},
               {",,,", ',', "", 0, ",,,"},
               {"one", ',', "one", 3, ""}};
  for (const Case& c : cases) {
    FjoString s(c.text), token;
    // The count covers skipped leading delimiters, the token and the delimiters after it: 2 + 2 +
    // 2 gives 6 for the first case. A blank delimiter stays in place after the token, so the
    // second case takes 4. With no token at all, nothing is consumed and the text is unchanged.
    EXPECT_EQ(s.cutOut(token, c.delimiter), c.consumed) << c.text;
    EXPECT_STREQ(token.text(), c.token) << c.text;
    EXPECT_STREQ(s.text(), c.left) << c.text;
  }
}

TEST(String, FindAndSubstringsComputeWithoutWrapping) {
  FjoString ab("ab"), abcdef("abcdef");
  unsigned int offset = 0;
  EXPECT_TRUE(ab.find(FjoString()));
  EXPECT_FALSE(ab.find(FjoString("xyz"), offset));
  EXPECT_EQ(offset, 0u);
  // Added in 32 bits, this offset and the search length 2 would wrap to 1 and seem to lie inside
  // the text.
  offset = 0xFFFFFFFFu;
  EXPECT_FALSE(abcdef.find(FjoString("cd"), offset)) << "an offset near the top does not wrap";
  EXPECT_EQ(offset, 0xFFFFFFFFu);
  offset = 1;
  EXPECT_TRUE(abcdef.find(FjoString("cd"), offset));
  EXPECT_EQ(offset, 2u);
  offset = 0;
  // After a search that ran through the text, the offset stands at the first start where the
  // pattern no longer fits: 6 - 2 + 1 = 5. The failures above, where no start was possible, left
  // it alone.
  EXPECT_FALSE(abcdef.find(FjoString("cx"), offset));
  EXPECT_EQ(offset, 5u);
  // The second argument is the number of characters dropped from the end, not a length. Dropping 0
  // keeps cdef; skipping 2 and dropping 5 exceeds the six characters and gives empty text.
  EXPECT_STREQ(abcdef(2, 0).text(), "cdef");
  EXPECT_STREQ(abcdef(2, 5).text(), "");
  EXPECT_STREQ(abcdef(2, 0xFFFFFFFFu).text(), "");
  EXPECT_STREQ(abcdef(0xFFFFFFFFu, 2).text(), "");
}

TEST(String, CompareGivesMinusOneZeroOrOne) {
  struct Case {
    const char* a;
    const char* b;
    short result;
  } cases[] = {{"", "a", -1}, {"a", "", 1}, {"", "", 0}, {"abc", "abd", -1}, {"b", "abc", 1},
               {"same", "same", 0}};
  // The first differing character decides before the length does, so b ranks above abc.
  for (const Case& c : cases) EXPECT_EQ(FjoString(c.a).compare(FjoString(c.b)), c.result) << c.a;
}

TEST(String, PastedBytesTurnNulsIntoDots) {
  FjoString s("x");
  const char bytes[3] = {'a', '\0', 'b'};
  // A NUL inside the text would end it early for readers of C strings, hence the dot. The storage
  // grows to 1 + 3 characters and a terminator.
  EXPECT_TRUE(s.pasteIn(bytes, 3));
  EXPECT_STREQ(s.text(), "xa.b");
  EXPECT_EQ(s.storageSize(), 5u);
  EXPECT_FALSE(s.pasteIn(nullptr, 2));
  EXPECT_EQ(s.reasonCode(), XKRC_NULL_POINTER);
}

// A format must hold exactly one floating conversion, with %% allowed as plain text. The others
// would read an argument of another type, or one that was not passed, or write through a pointer.
// The result is limited too: 1e30 under %f needs 31 digits, a point and 6 decimals, 38 characters.
// A refused value appends three asterisks and returns false.
TEST(String, DoubleFormatsTakeOneFloatingConversionAndTwentyBytes) {
  struct Case {
    const char* format;
    double value;
    const char* appended;
    bool done;
  } cases[] = {{"%.2f", 3.14159, "3.14", true},
               {"%5.1e%%", 1500.0, "1.5e+03%", true},
               {"%s", 1.0, "***", false},
               {"%f %f", 1.0, "***", false},
               {"%d", 1.0, "***", false},
               {"%*f", 1.0, "***", false},
               {"%n", 1.0, "***", false},
               {"%f", 1e30, "***", false},
               {nullptr, 1.0, "***", false}};
  for (const Case& c : cases) {
    FjoString s;
    EXPECT_EQ(s.pasteIn(c.value, c.format), c.done) << (c.format ? c.format : "null");
    EXPECT_STREQ(s.text(), c.appended) << (c.format ? c.format : "null");
  }
}

TEST(String, ConcatenationAndNumbers) {
  FjoString s("n=");
  // The plus operators build a new string, so s still holds n= for each following line; only the
  // += lines change it.
  EXPECT_STREQ((s + 42L).text(), "n=42");
  EXPECT_STREQ((s + 'x').text(), "n=x");
  EXPECT_STREQ((s + "abc").text(), "n=abc");
  EXPECT_STREQ((s + 1.5).text(), "n=1.500000");
  s += FjoString("a");
  s += 'b';
  s += "c";
  s += 7L;
  EXPECT_STREQ(s.text(), "n=abc7");
  EXPECT_EQ(s.concatenate(FjoString(), FjoString()).storageSize(), 0u);
  EXPECT_STREQ(FjoString("MiXed 1").upperCase().text(), "MIXED 1");
}

TEST(String, StripRemovesRunsButRefusesNuls) {
  FjoString s("xxabcyy");
  EXPECT_EQ(s.stripLeading('x'), 2u);
  EXPECT_EQ(s.stripTrailing('y'), 2u);
  EXPECT_STREQ(s.text(), "abc");
  fjotest::traceOn();
  EXPECT_EQ(s.stripLeading('\0'), 0u);
  EXPECT_EQ(s.stripTrailing('\0'), 0u);
  fjotest::traceOff();
  EXPECT_TRUE(fjotest::traceHolds("FjoString::stripLeading (information): cannot strip nulls"));
  EXPECT_TRUE(fjotest::traceHolds("FjoString::stripTrailing (information): cannot strip nulls"));
}

TEST(String, StorageShrunkBelowTheTextKeepsATerminator) {
  FjoString s("abcdef");
  // Four bytes hold three characters and the terminator. Growing again does not bring the lost
  // ones back.
  EXPECT_TRUE(s.setStorage(4));
  EXPECT_STREQ(s.text(), "abc");
  EXPECT_TRUE(s.setStorage(10));
  EXPECT_STREQ(s.text(), "abc");
  FjoString grown;
  EXPECT_TRUE(grown.setStorage(5));
  EXPECT_EQ(grown.length(), 0u);
}

TEST(String, MessageTransferUsesTheStringFormat) {
  FjoMessage m;
  FjoString s("hello");
  ASSERT_TRUE(m.writeItem(s));
  EXPECT_TRUE(m.formatIs("XKSTR   "));
  EXPECT_EQ(fjotest::contents(m), "hello");
  m.setDataOffset(0);
  // The earlier text shows that a read replaces the content and does not append to it.
  FjoString back("previous text");
  ASSERT_TRUE(m.readItem(back));
  EXPECT_STREQ(back.text(), "hello");
  m.setFormat("OTHER");
  m.setDataOffset(0);
  EXPECT_FALSE(m.readItem(back));
  EXPECT_EQ(m.reasonCode(), XKRC_INCONSISTENT_FORMAT);
  // The format is refused without moving the offset, so the caller can still read the data as
  // something else.
  EXPECT_EQ(m.dataOffset(), 0u);
}

}  // namespace
