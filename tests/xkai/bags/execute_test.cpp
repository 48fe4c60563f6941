// The steps of command execution that need no queue: the options bag, the request's expiry and
// descriptor, and the assembly of responses from their message bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "bag.h"
#include "bag_fixture.h"
#include "execute.h"
#include "xkrc.h"

namespace xk::bag {
namespace {

using ExecuteTest = BagsTest;

// The expiry is the wait divided by 100 with the remainder dropped, but at least 1: 5000 gives 50,
// 199 gives 1, and both 50 and 0 are raised to 1. A wait of -1 is passed through as -1 and not
// divided.
TEST_F(ExecuteTest, WaitIntervalAndExpiry) {
  int32_t wait = 0;
  // With no options bag at all the wait falls back to 30000.
  zaiProcessExecuteOptionsBag(nullptr, &wait, &cc_, &rc_);
  EXPECT_EQ(wait, 30000);
  const struct {
    int32_t wait, expiry;
  } cases[] = {{5000, 50}, {50, 1}, {-1, -1}, {0, 1}, {30000, 300}, {199, 1}};
  for (const auto& c : cases) {
    ZABG* options = create(0);
    zaiAddInteger(options, 1075, c.wait, &cc_, &rc_);
    zaiProcessExecuteOptionsBag(options, &wait, &cc_, &rc_);
    EXPECT_EQ(cc_, 0);
    EXPECT_EQ(wait, c.wait);
    EXPECT_EQ(requestExpiry(wait), c.expiry) << c.wait;
  }
}

// The two error codes tell the cases apart: a selector other than 1075 is an options error, while
// 1075 given twice or as a string is a wait interval error.
TEST_F(ExecuteTest, OptionsBagHoldsOnlyTheWaitInterval) {
  int32_t wait = 0;
  ZABG* other = create(0);
  zaiAddInteger(other, 1, 1, &cc_, &rc_);
  zaiProcessExecuteOptionsBag(other, &wait, &cc_, &rc_);
  EXPECT_EQ(rc_, XKRC_OPTIONS_ERROR);
  ZABG* twice = create(0);
  zaiAddInteger(twice, 1075, 1, &cc_, &rc_);
  zaiAddInteger(twice, 1075, 2, &cc_, &rc_);
  zaiProcessExecuteOptionsBag(twice, &wait, &cc_, &rc_);
  EXPECT_EQ(rc_, XKRC_WAIT_INTERVAL_ERROR);
  ZABG* text = create(0);
  zaiAddString(text, 1075, 1, "1", 0, &cc_, &rc_);
  zaiProcessExecuteOptionsBag(text, &wait, &cc_, &rc_);
  EXPECT_EQ(rc_, XKRC_WAIT_INTERVAL_ERROR);
}

TEST(ExecuteRequest, DescriptorFields) {
  // Names are 48 characters padded with blanks and carry no terminator, so the test builds and
  // compares them by length and not as C strings.
  char replyTo[48];
  std::memset(replyTo, ' ', sizeof replyTo);
  std::memcpy(replyTo, "XKAI.REPLY.1", 12);
  const XKMD md = requestDescriptor(50, 819, "XKADMIN ", replyTo);
  EXPECT_EQ(md.messageType, 1);
  EXPECT_EQ(md.expiry, 50);
  EXPECT_EQ(md.encoding, 546);
  EXPECT_EQ(md.characterSet, 819);
  EXPECT_EQ(std::memcmp(md.format, "XKADMIN ", 8), 0);
  EXPECT_EQ(md.priority, -1);
  EXPECT_EQ(md.persistence, 2);
  EXPECT_EQ(md.feedback, 0);
  EXPECT_EQ(std::memcmp(md.replyToQueueName, replyTo, 48), 0);
  const uint8_t zeros[24] = {};
  EXPECT_EQ(std::memcmp(md.messageId, zeros, 24), 0);
  EXPECT_EQ(std::memcmp(md.correlationId, zeros, 24), 0);
}

// Builds one response of 52 bytes: nine header words (36 bytes) and one integer structure of four
// words (16 bytes). The thirteen words fill the vector exactly. The sequence number is also the
// value of selector 20, so a test can tell which response ended up in which bag.
std::vector<uint8_t> response(int32_t control, int32_t compCode, int32_t reason,
                              int32_t seq) {
  std::vector<uint8_t> m(36 + 16);
  const int32_t words[] = {2, 36, 1, 13, seq, control, compCode, reason, 1, 3, 16, 20, seq};
  std::memcpy(m.data(), words, sizeof words);
  return m;
}

TEST_F(ExecuteTest, ResponsesBecomeNestedSystemBagsInOrder) {
  ZABG* replies = create(0);
  ResponseSet set;
  // Each row is control, completion code and reason. Control 1 marks the last response; the
  // failure sits in the middle, so the set has both successes and a failure.
  const int32_t codes[][3] = {{0, 0, 0}, {0, 2, 2085}, {1, 0, 0}};
  for (int32_t i = 0; i < 3; ++i) {
    const auto m = response(codes[i][0], codes[i][1], codes[i][2], i + 1);
    zaiProcessPCFReplyMsg(replies, 819, m.data(), int32_t(m.size()), set, &cc_, &rc_);
    ASSERT_EQ(cc_, 0) << rc_;
  }
  EXPECT_TRUE(set.complete);
  // One failure among successes gives completion code 1. When every response has failed, as in the
  // next test, the same reason comes with code 2.
  finishResponseSet(replies, set, &cc_, &rc_);
  EXPECT_EQ(cc_, 1);
  EXPECT_EQ(rc_, XKRCCF_COMMAND_FAILED);
  for (int32_t i = 0; i < 3; ++i) {
    BagHandle nested = 0;
    // The index picks the i-th item of selector 4001, so finding value i + 1 inside it shows that
    // the bags keep the order of arrival.
    zaiInquireBag(replies, 4001, i, &nested, &cc_, &rc_);
    ZABG* b = bagOf(nested);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->systemBag);
    int32_t v = 0;
    zaiInquireInteger(b, 20, 0, &v, &cc_, &rc_);
    EXPECT_EQ(v, i + 1);
    zaiInquireInteger(b, kSelCodedCharSetId, 0, &v, &cc_, &rc_);
    EXPECT_EQ(v, 819);
  }
  int32_t v = -1;
  zaiInquireInteger(replies, kSelCompCode, 0, &v, &cc_, &rc_);
  EXPECT_EQ(v, 0);  // from the last response
}

TEST_F(ExecuteTest, AllFailedIsAFailureAndABadResponseIsDropped) {
  ZABG* replies = create(0);
  ResponseSet set;
  auto first = response(0, 2, 3008, 1);
  zaiProcessPCFReplyMsg(replies, 0, first.data(), int32_t(first.size()), set, &cc_, &rc_);
  auto bad = response(1, 2, 2085, 2);
  // Byte 8 begins the third header word, the version; on a little-endian machine this turns 1 into
  // 2.
  bad[8] = 2;  // version 2
  zaiProcessPCFReplyMsg(replies, 0, bad.data(), int32_t(bad.size()), set, &cc_, &rc_);
  EXPECT_EQ(rc_, XKRC_BAG_CONVERSION_ERROR);
  EXPECT_EQ(zaiCountItems(replies, 0, 4001), 1);  // the earlier one is kept
  // A refused response is not counted and does not end the set, although its control word says it
  // is the last.
  EXPECT_EQ(set.responses, 1);
  // The same ResponseSet goes on after the refusal: a well-formed second response completes it,
  // and with both accepted responses failed the result is 2.
  auto last = response(1, 2, 2085, 2);
  zaiProcessPCFReplyMsg(replies, 0, last.data(), int32_t(last.size()), set, &cc_, &rc_);
  finishResponseSet(replies, set, &cc_, &rc_);
  EXPECT_EQ(cc_, 2);
  EXPECT_EQ(rc_, XKRCCF_COMMAND_FAILED);
}

}  // namespace
}  // namespace xk::bag
