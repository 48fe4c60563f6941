// Error data in status and heartbeat segments: every wire code made and analysed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "byte_codec.h"
#include "channel_context.h"
#include "client/conversation/transport_fixture.h"
#include "error_segment.h"
#include "segment_header.h"

namespace {

// The sequence wrap number stored in the status entry; it is also what the analysis reports when
// there is no expected number to give.
constexpr uint32_t kWrap = 999999999;

// Plays both ends of a channel in one process. The two contexts share a session and a status
// entry, but each has its own error block, so a reason found in the receiver's block must have
// come through the segment.
class ErrorSegment : public ::testing::Test {
 protected:
  void SetUp() override {
    entry_.assign(2308, 0);
    std::memcpy(entry_.data() + rriSTE_DEFINITION, "TO.QM2              ", 20);
    xk::store_le32(entry_.data() + rriSTE_SEQ_NUMBER_WRAP, kWrap);
    xk::store_le32(entry_.data() + rriSTE_MESSAGE_SEQUENCE, 41);
    session_.statusEntry = entry_.data();
    // Together with the message sequence of 41 this gives the expected number: a batch of 10
    // ending at 41 began at 41 - 10 + 1 = 32.
    session_.batchMessageCount = 10;
    sender_.session = &session_;
    receiver_.session = &session_;
    sender_.errorBlock = xk::test::emptyErrorBlock();
    receiver_.errorBlock = xk::test::emptyErrorBlock();
  }
  // Makes the segment on the sending side and analyses it on the receiving side.
  xecReturnCode roundTrip(xecReturnCode sent, int32_t arith1, int32_t arith2, uint32_t& length) {
    // A bare 28-byte header, widened to 40 bytes so that there is room behind it for the error
    // data: a length word at 28, the code at 32 and an optional value at 36.
    std::vector<uint8_t> s = xk::test::segment(28, 5);
    s.resize(40);
    sender_.errorBlock.reason = sent;
    sender_.errorBlock.arith1 = arith1;
    sender_.errorBlock.arith2 = arith2;
    // The length starts at the header alone, and making the segment raises it to 36 for a code, or
    // to 40 for a code with a value.
    length = 28;
    rriMakeErrorSegment(&sender_, &length, s.data());
    return rriAnalyseErrorSegment(&receiver_, length, s.data());
  }
  std::vector<uint8_t> entry_;
  RSES session_ = {};
  RWRK sender_ = {};
  RWRK receiver_ = {};
};

// What arrives is often not the reason that was sent. Several reasons share one wire code:
// 0x20009509, 0x20009511 and 0x20009565 are all received as 0x20009527. The severity may change as
// well, as when 0x10009542 arrives as 0x20009525. For 0x20009504 a first insert of 19 still
// travels, while 20 adds nothing.
TEST_F(ErrorSegment, EveryWireCodeTravels) {
  struct Case {
    xecReturnCode sent;
    int32_t arith1, arith2;
    uint32_t length;
    xecReturnCode received;
    int32_t receivedArith1, receivedArith2;
  };
  const Case cases[] = {
      {0x20009519, 0, 0, 36, 0x20009520, 0, 0},
      {0x20009502, 0, 0, 36, 0x20009547, 0, 0},
      {0x20009508, 0, 0, 36, 0x20009524, 0, 0},
      {0x20009526, 5, 77, 40, 0x20009526, 32, 77},  // expected: 41 - 10 + 1
      {0x10009542, 0, 0, 36, 0x20009525, 0, 0},
      {0x20009509, 0, 0, 36, 0x20009527, 0, 0},
      {0x20009511, 0, 0, 36, 0x20009527, 0, 0},
      {0x20009565, 0, 0, 36, 0x20009527, 0, 0},
      {0x10009528, 0, 0, 36, 0x10009528, 0, 0},
      {0x00009545, 0, 0, 36, 0x00009545, 0, 0},
      {0x20009504, 10, 3, 40, 0x20009523, 10, 3},
      {0x20009504, 19, 4, 40, 0x20009523, 19, 4},
      {0x20009505, 999999999, 0, 40, 0x20009505, int32_t(kWrap), 999999999},
      {0x20009513, 0, 0, 36, 0x20009558, 0, 0},
      {0x20009514, 0, 0, 36, 0x20009558, 0, 0},
      {0x20009534, 0, 0, 36, 0x20009558, 0, 0},
      {0x20009573, 0, 0, 36, 0x20009558, 0, 0},
      {0x20009536, 0, 0, 36, 0x10009528, 0, 0},
      {0x20009190, 0, 0, 36, 0x10009528, 0, 0},
      {0x20809700, 0, 0, 28, 0, 0, 0},   // internal codes never cross the wire
      {0x20009504, 20, 0, 28, 0, 0, 0}}; // outside the protocol range
  for (const Case& c : cases) {
    // Emptied for each row, or the reason from the row before could stand in for one that was not
    // recorded.
    receiver_.errorBlock = xk::test::emptyErrorBlock();
    uint32_t length = 0;
    EXPECT_EQ(roundTrip(c.sent, c.arith1, c.arith2, length), c.received) << std::hex << c.sent;
    EXPECT_EQ(length, c.length) << std::hex << c.sent;
    EXPECT_EQ(receiver_.errorBlock.reason, c.received);
    // With nothing received there are no inserts and no channel name to compare.
    if (c.received == 0) continue;
    EXPECT_EQ(receiver_.errorBlock.arith1, c.receivedArith1) << std::hex << c.sent;
    EXPECT_EQ(receiver_.errorBlock.arith2, c.receivedArith2) << std::hex << c.sent;
    // The name comes from the 20-byte field in the entry, with its trailing blanks removed.
    EXPECT_STREQ(receiver_.errorBlock.text1, "TO.QM2");
  }
}

TEST_F(ErrorSegment, WrapValueWhenTheExpectedSequenceIsMinusOne) {
  // The plain sum would give 9 - 10 + 1 = 0 as the expected number. Since the number before it
  // comes to -1, the wrap value is reported instead.
  xk::store_le32(entry_.data() + rriSTE_MESSAGE_SEQUENCE, 9);  // 9 - 10 = -1
  uint32_t length = 0;
  EXPECT_EQ(roundTrip(0x20009526, 0, 5, length), 0x20009526u);
  EXPECT_EQ(uint32_t(receiver_.errorBlock.arith1), kWrap);
}

// A segment of type 4 gets nothing added when made, and is not searched for error data when
// analysed, although its 40 bytes would have room for it.
TEST_F(ErrorSegment, OnlyStatusAndHeartbeatSegmentsCarryErrorData) {
  std::vector<uint8_t> s = xk::test::segment(40, 4);
  sender_.errorBlock.reason = 0x20009519;
  uint32_t length = 28;
  rriMakeErrorSegment(&sender_, &length, s.data());
  EXPECT_EQ(length, 28u);
  EXPECT_EQ(rriAnalyseErrorSegment(&receiver_, 40, s.data()), 0u);
}

TEST_F(ErrorSegment, AnalysisNeverReadsPastTheReceivedLength) {
  // Error data claiming 12 bytes in a segment that ends after the code: value taken as 0.
  std::vector<uint8_t> s = xk::test::segment(36, 9);
  // The stated 12 bytes cover the length word, the code and a value, and would end at 40. The
  // received length of 36 has to win over this claim.
  xk::store_le32(s.data() + 28, 12);
  xk::store_le32(s.data() + 32, 21);
  EXPECT_EQ(rriAnalyseErrorSegment(&receiver_, 36, s.data()), 0x20009505u);
  EXPECT_EQ(receiver_.errorBlock.arith2, 0);
  // Shorter than the code: nothing recorded.
  for (uint32_t n : {28u, 29u, 31u, 35u}) {
    // A copy keeps the session and its status entry but gets an empty error block, so the
    // 0x20009505 recorded above is not carried over.
    RWRK fresh = receiver_;
    fresh.errorBlock = xk::test::emptyErrorBlock();
    EXPECT_EQ(rriAnalyseErrorSegment(&fresh, n, s.data()), 0u) << n;
  }
}

TEST_F(ErrorSegment, UnknownWireCodesRecordNothing) {
  for (uint32_t code : {0u, 20u, 24u, 1000u}) {
    // The length word of 8 is correct here, so only the code can be the cause. 20 lies directly
    // below 21, which the analysis accepts.
    std::vector<uint8_t> s = xk::test::segment(36, 5);
    xk::store_le32(s.data() + 28, 8);
    xk::store_le32(s.data() + 32, code);
    EXPECT_EQ(rriAnalyseErrorSegment(&receiver_, 36, s.data()), 0u) << code;
  }
}

}  // namespace
