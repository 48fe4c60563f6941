// Bags written as command-format messages and read back: golden bytes of the writer, and the
// reader's refusal of every structure that does not fit its message.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bag.h"
#include "bag_fixture.h"
#include "pcf_conversion.h"
#include "xkrc.h"

namespace xk::bag {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends each word in the machine's own byte order. The offset is taken before the resize and
// data() is read after it, because growing may move the storage.
void putWords(Bytes& b, std::initializer_list<int32_t> words) {
  for (int32_t w : words) {
    const size_t at = b.size();
    b.resize(at + 4);
    std::memcpy(b.data() + at, &w, 4);
  }
}

// The text is followed by zero bytes up to the padded size, which must be at least the length of
// the text or the copy would run past the vector.
void putText(Bytes& b, const std::string& text, size_t padded) {
  const size_t at = b.size();
  b.resize(at + padded, 0);
  std::memcpy(b.data() + at, text.data(), text.size());
}

// The nine header words, 36 bytes in all. The last is the number of structures that follow, and it
// is the caller's task to append that many, unless a mismatch is what the test wants.
Bytes header(int32_t type, int32_t command, int32_t count, int32_t control = 1) {
  Bytes b;
  putWords(b, {type, 36, 1, command, 1, control, 0, 0, count});
  return b;
}

// Every call reports through the cc_ and rc_ of the fixture, so they must be checked before the
// next call overwrites them. An ASSERT inside a helper leaves only that helper; the test itself
// runs on.
class ConversionTest : public BagsTest {
 protected:
  void addInteger(ZABG* b, int32_t selector, int32_t value) {
    zaiAddInteger(b, selector, value, &cc_, &rc_);
    ASSERT_EQ(cc_, 0);
  }
  void addString(ZABG* b, int32_t selector, const std::string& s) {
    zaiAddString(b, selector, int32_t(s.size()), s.data(), 0, &cc_, &rc_);
    ASSERT_EQ(cc_, 0);
  }
  // The message for the bag, or empty with cc_ and rc_ set.
  Bytes write(ZABG* b, int32_t command, int32_t capacity = 4096) {
    Bytes out(size_t(capacity), 0xEE);
    // Reset so that a length left from an earlier call cannot pass for the result of this one.
    length_ = -1;
    zaiBagToPCFMsg(b, command, capacity, out.data(), &length_, &type_, format_, &cc_, &rc_);
    if (cc_ != 0) return {};
    // Cut to the reported length, so that comparing with the expected bytes checks the length as
    // well as the content.
    out.resize(size_t(length_));
    return out;
  }
  void read(const Bytes& m, ZABG* b) {
    zaiPCFMsgToBag(int32_t(m.size()), m.data(), b, &cc_, &rc_);
  }

  int32_t length_ = -1, type_ = -1;
  // Eight characters without a terminator, which is why the tests build strings from it with an
  // explicit length.
  char format_[8] = {};
};

// For command 13 the writer puts 2016 first and 20 second, whatever their order in the bag, and
// then the rest. Both items of selector 1074 are gathered into one integer list, written under
// selector 1002. The string structure has 20 fixed bytes and 7 characters padded to 8, hence 28.
TEST_F(ConversionTest, InquireQueueWritesRequiredParametersFirst) {
  ZABG* b = create(kAdminBag);
  addInteger(b, 1074, 2);
  addInteger(b, 20, 1);
  addInteger(b, 1074, 3);
  addString(b, 2016, "SYSTEM*");
  Bytes expected = header(1, 13, 3);
  putWords(expected, {4, 28, 2016, 0, 7});
  putText(expected, "SYSTEM*", 8);
  putWords(expected, {3, 16, 20, 1});
  putWords(expected, {5, 24, 1002, 2, 2, 3});
  EXPECT_EQ(write(b, 13), expected);
  EXPECT_EQ(type_, 1);
  EXPECT_EQ(std::string(format_, 8), "XKADMIN ");
}

TEST_F(ConversionTest, OptionalRequiredParameterMayBeAbsent) {
  ZABG* b = create(kAdminBag);
  addString(b, 2016, "Q1");
  Bytes expected = header(1, 13, 1);
  putWords(expected, {4, 24, 2016, 0, 2});
  putText(expected, "Q1", 4);
  EXPECT_EQ(write(b, 13), expected);
}

// For a mandatory parameter the writer tells three faults apart: absent, present twice, and
// present with the wrong type.
TEST_F(ConversionTest, MandatoryParameterMissingOrRepeated) {
  ZABG* b = create(kAdminBag);
  write(b, 13);
  EXPECT_EQ(rc_, XKRC_PARAMETER_MISSING);
  addString(b, 2016, "Q1");
  addString(b, 2016, "Q2");
  write(b, 13);
  EXPECT_EQ(cc_, 2);
  EXPECT_EQ(rc_, XKRC_SELECTOR_NOT_UNIQUE);
  ZABG* w = create(kAdminBag);
  addInteger(w, 1017, 1);  // command 38 needs 1017 and the string 3014
  addInteger(w, 3014, 1);  // an integer where a string is required (no range check here)
  write(w, 38);
  EXPECT_EQ(rc_, XKRC_SELECTOR_WRONG_TYPE);
}

// Commands 71 and 72 take a name under either 2029 or 2030. The one in the bag is written under
// its own selector; with neither, the parameter counts as missing.
TEST_F(ConversionTest, CommandsWithOneOfTwoNames) {
  for (int32_t selector : {2029, 2030}) {
    ZABG* b = create(kAdminBag);
    addString(b, selector, "N");
    Bytes m = write(b, 71);
    ASSERT_EQ(cc_, 0) << rc_;
    int32_t written;
    // The selector is the third word of a structure, so 8 bytes into the first one after the
    // 36-byte header.
    std::memcpy(&written, m.data() + 36 + 8, 4);
    EXPECT_EQ(written, selector);
  }
  write(create(kAdminBag), 72);
  EXPECT_EQ(rc_, XKRC_PARAMETER_MISSING);
}

TEST_F(ConversionTest, AdjacentSeparatedAndReorderedLists) {
  // Items are added in the order given; each inner vector of structures holds the words of one
  // expected structure, its length included.
  struct Case {
    int32_t options;
    std::vector<std::pair<int32_t, int32_t>> items;
    std::vector<std::vector<int32_t>> structures;
  } cases[] = {
      {kListForm, {{10, 5}, {10, 6}, {10, 7}}, {{5, 28, 10, 3, 5, 6, 7}}},
      {kListForm, {{10, 5}, {11, 1}, {10, 6}}, {{3, 16, 10, 5}, {3, 16, 11, 1}, {3, 16, 10, 6}}},
      {kListForm, {{10, 5}, {10, 6}, {11, 1}, {10, 7}},
       {{5, 24, 10, 2, 5, 6}, {3, 16, 11, 1}, {3, 16, 10, 7}}},
      {kListForm | kReorder, {{10, 5}, {11, 1}, {10, 6}}, {{5, 24, 10, 2, 5, 6}, {3, 16, 11, 1}}},
      {0, {{10, 5}, {10, 6}}, {{3, 16, 10, 5}, {3, 16, 10, 6}}},
  };
  // List form joins only neighbours of the same selector: in the third case 5 and 6 become a list
  // of 16 + 2 * 4 = 24 bytes, but the 7 after selector 11 stands alone. With kReorder the later
  // value is moved up to its selector's first place. A single value stays a plain integer
  // structure, and without list form nothing is joined.
  for (const Case& c : cases) {
    ZABG* b = create(c.options);
    for (const auto& [selector, value] : c.items) addInteger(b, selector, value);
    Bytes expected = header(8, 0, int32_t(c.structures.size()));
    for (const auto& s : c.structures)
      for (int32_t w : s) putWords(expected, {w});
    EXPECT_EQ(write(b, 0), expected) << c.options << " " << c.items.size();
    EXPECT_EQ(type_, 8);
    EXPECT_EQ(std::string(format_, 8), "XKPCF   ");
  }
}

// Each value takes the length of the longest, here 5, with zero bytes as filler. Only the end of
// the list is padded to a multiple of four: 24 fixed bytes and 10 of text, rounded up to 12, make
// 36.
TEST_F(ConversionTest, StringsOfOneSelectorBecomeAPaddedStringList) {
  ZABG* b = create(kAdminBag);
  addString(b, 3000, "AB");
  addString(b, 3000, "ABCDE");
  Bytes expected = header(1, 0, 1);
  putWords(expected, {6, 36, 3000, 0, 2, 5});
  // The explicit length 5 is needed because the literal would otherwise end at its first zero
  // byte.
  putText(expected, std::string("AB\0\0\0", 5) + "ABCDE", 12);
  EXPECT_EQ(write(b, 0), expected);
}

TEST_F(ConversionTest, ShortBufferGivesTheLengthNeededAndNoOverrun) {
  ZABG* b = create(kAdminBag);
  addString(b, 2016, "Q1");
  // The writer is told of 10 bytes; the 4 beyond them are a guard. The loop checks all 14, so a
  // refused write must leave even the allowed part untouched.
  Bytes small(10 + 4, 0xEE);
  zaiBagToPCFMsg(b, 13, 10, small.data(), &length_, &type_, format_, &cc_, &rc_);
  EXPECT_EQ(cc_, 2);
  EXPECT_EQ(rc_, XKRC_BUFFER_LENGTH_ERROR);
  // The length is reported although the call failed: 36 for the header and 24 for the string
  // structure. A second call with exactly 60 bytes succeeds.
  EXPECT_EQ(length_, 60);
  for (size_t i = 0; i < small.size(); ++i) EXPECT_EQ(small[i], 0xEE) << i;
  EXPECT_EQ(write(b, 13, 60).size(), 60u);
  EXPECT_EQ(cc_, 0);
}

TEST_F(ConversionTest, OwnBufferIsRegrownOnce) {
  ZABG* b = create(0);
  // Distinct selectors keep the items from joining, so each takes 16 bytes and the message grows
  // to 4836.
  for (int32_t i = 0; i < 300; ++i) addInteger(b, i, i);
  uint8_t* buffer = nullptr;
  zaiBagToPCFMsgInXKAIBuffer(b, 0, &buffer, &length_, &type_, format_, &cc_, &rc_);
  ASSERT_EQ(cc_, 0) << rc_;
  EXPECT_EQ(length_, 36 + 300 * 16);
  ZABG* back = create(0);
  zaiPCFMsgToBag(length_, buffer, back, &cc_, &rc_);
  EXPECT_EQ(cc_, 0);
  // itemCount gives eight more than the 300 items read back, whereas zaiCountItems with
  // kAnyUserSelector, used further down, counts user items only.
  EXPECT_EQ(itemCount(back), 308);
  // The buffer belongs to the caller until it is freed here; the call takes the pointer's address
  // so that it can set it to null.
  zaiFreeXKAIBuffer(&buffer);
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(ConversionTest, HeaderTypeChoosesMessageTypeAndFormat) {
  const struct {
    int32_t type, messageType;
    const char* format;
  } cases[] = {{1, 1, "XKADMIN "}, {2, 2, "XKADMIN "}, {7, 8, "XKEVENT "}, {9, 8, "XKPCF   "}};
  for (const auto& c : cases) {
    ZABG* b = create(0);
    // The header type comes from this item of the bag. Types 1 and 2 are also the message type; 7
    // and 9 both become message type 8 and differ only in format.
    zaiSetInteger(b, kSelCommandType, 0, c.type, &cc_, &rc_);
    write(b, 1);
    EXPECT_EQ(type_, c.messageType) << c.type;
    EXPECT_EQ(std::string(format_, 8), c.format) << c.type;
  }
}

TEST_F(ConversionTest, NestedBagsAndUnmappedInquiriesAreRefused) {
  ZABG* b = create(kListForm);
  BagHandle inner = 0;
  zaiCreateBag(0, &inner, &cc_, &rc_);
  zaiAddBag(b, 4001, inner, &cc_, &rc_);
  write(b, 0);
  EXPECT_EQ(rc_, XKRC_NESTED_BAG_NOT_SUPPORTED);
  ZABG* q = create(kAdminBag);
  addInteger(q, 1074, 1);
  // Selector 1074 has to be translated to one that depends on the command, as 1002 does for 13.
  // Command 99 has no such translation, so the write is refused.
  write(q, 99);
  EXPECT_EQ(rc_, XKRC_INQUIRY_COMMAND_ERROR);
}

TEST_F(ConversionTest, ReadBackKeepsEveryItemAndTheCharacterSet) {
  ZABG* b = create(kAdminBag);
  addString(b, 2016, "Q1");
  addString(b, 3000, "AB");
  addString(b, 3000, "ABCDE");
  addInteger(b, 1074, 7);
  Bytes m = write(b, 13);
  ZABG* back = create(0);
  // The message header has no word for a character set, so the value set before reading must
  // survive the read.
  zaiSetInteger(back, kSelCodedCharSetId, 0, 819, &cc_, &rc_);
  read(m, back);
  ASSERT_EQ(cc_, 0) << rc_;
  int32_t v = 0;
  zaiInquireInteger(back, kSelCodedCharSetId, 0, &v, &cc_, &rc_);
  EXPECT_EQ(v, 819);
  zaiInquireInteger(back, kSelCommand, 0, &v, &cc_, &rc_);
  EXPECT_EQ(v, 13);
  // The item went in as 1074 but was written as 1002, and that is the selector it comes back
  // under.
  zaiInquireInteger(back, 1002, 0, &v, &cc_, &rc_);
  EXPECT_EQ(v, 7);
  char text[5];
  int32_t length = 0;
  zaiInquireString(back, 3000, 0, 5, text, &length, nullptr, &cc_, &rc_);
  EXPECT_EQ(length, 5);  // list values keep their filler
  EXPECT_EQ(std::string(text, 5), std::string("AB\0\0\0", 5));
  EXPECT_EQ(zaiCountItems(back, 0, kAnyUserSelector), 4);
}

// A message of one structure after a header that announces it.
Bytes message(std::initializer_list<int32_t> words, int32_t count = 1) {
  // The count is separate from the words so that a test can announce more structures than it
  // passes and append the others itself.
  Bytes m = header(2, 13, count);
  putWords(m, words);
  return m;
}

TEST_F(ConversionTest, ReaderRefusesWhatDoesNotFitItsMessage) {
  Bytes shortMessage = header(2, 13, 0);
  shortMessage.pop_back();
  Bytes version2 = header(2, 13, 0);
  version2[8] = 2;
  Bytes truncatedTypeAndLength = header(2, 13, 1);
  putWords(truncatedTypeAndLength, {3});
  // Each message breaks one bound or more. In the wrapping list, 0x10000 strings of 0x10000 bytes
  // make 2^32, which is 0 in 32 bits and would seem to fit in 24 bytes. A million strings of
  // length 0 take no bytes either, so the count needs a limit of its own. A structure length of 0
  // would never move the reader forward.
  const struct {
    const char* what;
    Bytes m;
  } cases[] = {
      {"35 bytes", shortMessage},
      {"version 2", version2},
      {"negative count", header(2, 13, -1)},
      {"count beyond the structures", header(2, 13, 1)},
      {"4 bytes left for type and length", truncatedTypeAndLength},
      {"length beyond the end", message({3, 20, 1, 1})},
      {"integer of 20 bytes", message({3, 20, 1, 1, 0})},
      {"length 0", message({3, 0, 1, 1})},
      {"string shorter than its fixed part", message({4, 16, 2001, 0})},
      {"string longer than its structure", message({4, 24, 2001, 0, 5, 0})},
      {"string of negative length", message({4, 20, 2001, 0, -1})},
      {"odd structure length", message({4, 22, 2001, 0, 1, 0, 0}) },
      {"integer list beyond its structure", message({5, 20, 1, 2, 7})},
      {"integer list of negative count", message({5, 16, 1, -1})},
      {"string list whose size wraps 32 bits", message({6, 24, 2001, 0, 0x10000, 0x10000})},
      {"more empty strings than bytes", message({6, 24, 2001, 0, 1000000, 0})},
      {"unknown type", message({9, 16, 1, 1})},
  };
  for (const auto& c : cases) {
    ZABG* b = create(0);
    read(c.m, b);
    EXPECT_EQ(cc_, 2) << c.what;
    EXPECT_EQ(rc_, XKRC_BAG_CONVERSION_ERROR) << c.what;
  }
}

// A negative selector is refused in a bag created without options, while 5000 for a string is
// refused only when the bag was created with kCheckSelectors.
TEST_F(ConversionTest, ReaderChecksSelectors) {
  read(message({3, 16, -5, 1}), create(0));
  EXPECT_EQ(rc_, XKRC_SELECTOR_OUT_OF_RANGE);
  read(message({4, 24, 5000, 0, 1, 0}), create(0));
  EXPECT_EQ(cc_, 0);
  read(message({4, 24, 5000, 0, 1, 0}), create(kCheckSelectors));
  EXPECT_EQ(rc_, XKRC_SELECTOR_OUT_OF_RANGE);
}

// Reading is not undone on failure: the integer and both list values, three items in all, stay in
// the bag when the third structure has only 12 of its 16 bytes.
TEST_F(ConversionTest, FailedReadKeepsEarlierItems) {
  Bytes m = message({3, 16, 1, 11, 5, 24, 2, 2, 20, 21}, 3);
  putWords(m, {3, 16, 3});  // the third is cut short
  ZABG* b = create(0);
  read(m, b);
  EXPECT_EQ(rc_, XKRC_BAG_CONVERSION_ERROR);
  EXPECT_EQ(zaiCountItems(b, 0, kAnyUserSelector), 3);
  int32_t v = 0;
  zaiInquireInteger(b, 2, 1, &v, &cc_, &rc_);
  EXPECT_EQ(v, 21);
}

}  // namespace
}  // namespace xk::bag
