// Initial data: the proposal's bytes, reading answers only within what was received, and the
// caller's reaction to each error flag.
#include "initial_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "return_codes.h"

namespace xk {
namespace {

// The baseline for the tests below: the three flags make 0x25 and the three capabilities 0x07. Its
// numbers differ from those answer() writes, so a test can tell a field that was taken over from
// one that was kept.
SessionProposal proposal() {
  SessionProposal p;
  p.level = 5;
  p.flags = kIdFlagAlways | kIdFlagSpanSegments | kIdFlagClientConnection;
  p.capabilities = kCapReceiverConverts | kCapFastMessages | kCapDistributionLists;
  p.ccsid = 819;
  p.batchSize = 50;
  p.transmissionSize = 32766;
  p.maxMsgLength = 4194304;
  p.seqNumberWrap = 999999999;
  p.heartbeatInterval = 300;
  p.nonPersistentMsgSpeed = 2;
  std::memcpy(p.channelName, "SVRCONN.ONE         ", 20);
  std::memset(p.qmgrName, ' ', 48);
  return p;
}

// An answer as a responder writes it, in the given byte order.
std::vector<uint8_t> answer(uint8_t level, uint8_t err1, uint8_t err2, Order order,
                            size_t length = kIdMaxLength) {
  // Built at full length and cut only at the end, so the field writes stay inside the buffer for a
  // short length too. A length of 35 keeps the first error byte at offset 34 and drops the second
  // at 35.
  std::vector<uint8_t> s(kIdMaxLength, 0);
  Writer w(s.data(), s.size());
  w.bytes("TSH ", 4);
  // The length field is big-endian in both orders; only the fields after it follow `order`, which
  // the next byte announces as 1 for big and 2 for little.
  w.u32(uint32_t(length), Order::big);
  w.u8(order == Order::big ? 1 : 2);
  w.u8(1);
  // Control 0x02 is set only for the two error bytes passed in. A test that sets a capability
  // error has to set it itself.
  w.u8(err1 || err2 ? 0x02 : 0);
  s[kIdLevel] = level;
  s[kIdErrorFlags1] = err1;
  s[kIdErrorFlags2] = err2;
  Writer(s.data() + kIdBatchSize, 2).u16(20, order);
  Writer(s.data() + kIdTransmissionSize, 4).u32(4000, order);
  Writer(s.data() + kIdMaxMsgLength, 4).u32(100000, order);
  Writer(s.data() + kIdSeqNumberWrap, 4).u32(5000, order);
  Writer(s.data() + kIdCcsid, 2).u16(500, order);
  Writer(s.data() + kIdHeartbeat, 4).u32(60, order);
  s.resize(length);
  return s;
}

TEST(InitialData, LengthFollowsTheProposedLevel) {
  EXPECT_EQ(initialDataLength(1), 72u);
  EXPECT_EQ(initialDataLength(2), 72u);
  EXPECT_EQ(initialDataLength(3), 76u);
  EXPECT_EQ(initialDataLength(4), 132u);
  EXPECT_EQ(initialDataLength(5), 132u);
}

TEST(InitialData, ProposalCarriesEveryFieldAtItsOffset) {
  const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t s[kIdMaxLength];
  ASSERT_EQ(encodeInitialData(proposal(), id, s, sizeof s), kIdMaxLength);
  EXPECT_EQ(std::memcmp(s, "TSH ", 4), 0);
  EXPECT_EQ(s[8], 2);
  EXPECT_EQ(s[9], 1);
  EXPECT_EQ(s[10], 0x01);
  EXPECT_EQ(std::memcmp(s + 12, id, 8), 0);
  EXPECT_EQ(load_le32(s + 20), 546u);
  EXPECT_EQ(load_le16(s + 24), 819);
  EXPECT_EQ(std::memcmp(s + kIdEyeCatcher, "ID  ", 4), 0);
  EXPECT_EQ(s[kIdLevel], 5);
  EXPECT_EQ(s[kIdFlags], 0x25);
  EXPECT_EQ(load_le16(s + kIdBatchSize), 50);
  EXPECT_EQ(load_le32(s + kIdTransmissionSize), 32766u);
  EXPECT_EQ(load_le32(s + kIdMaxMsgLength), 4194304u);
  EXPECT_EQ(load_le32(s + kIdSeqNumberWrap), 999999999u);
  EXPECT_EQ(std::memcmp(s + kIdChannelName, "SVRCONN.ONE", 11), 0);
  EXPECT_EQ(s[kIdCapabilities], 0x07);
  EXPECT_EQ(load_le16(s + kIdCcsid), 819);
  EXPECT_EQ(load_le32(s + kIdHeartbeat), 300u);
}

TEST(InitialData, LowLevelProposalStopsBeforeTheLaterFields) {
  SessionProposal p = proposal();
  p.level = 3;
  const uint8_t id[8] = {};
  // The fill value shows an overrun: byte 76 must still be 0xEE after a level 3 proposal of 76
  // bytes. A buffer one byte short gives 0 instead of a cut proposal.
  std::vector<uint8_t> s(kIdMaxLength, 0xEE);
  ASSERT_EQ(encodeInitialData(p, id, s.data(), s.size()), 76u);
  EXPECT_EQ(s[76], 0xEE);
  EXPECT_EQ(encodeInitialData(p, id, s.data(), 75), 0u);
}

// A field is present only if the level in the answer has it and the received bytes reach it; the
// cases below break one condition at a time.
TEST(InitialData, AnswerFieldsOutsideTheReceivedLengthOrLevelAreAbsent) {
  const auto full = answer(5, 0, 0, Order::little);
  InitialDataView v = decodeInitialData(full.data(), full.size(), Order::little);
  EXPECT_EQ(v.ccsid, 500);
  EXPECT_EQ(v.heartbeatInterval, 60u);
  ASSERT_NE(v.qmgrName, nullptr);

  // Level 5 claimed but only 72 bytes received: nothing of level 3 or 4 is read.
  const auto cut = answer(5, 0, 0, Order::little, 72);
  v = decodeInitialData(cut.data(), cut.size(), Order::little);
  EXPECT_TRUE(v.seqNumberWrap.has_value());
  EXPECT_FALSE(v.capabilities.has_value());
  EXPECT_FALSE(v.ccsid.has_value());
  EXPECT_EQ(v.qmgrName, nullptr);
  EXPECT_FALSE(v.heartbeatInterval.has_value());

  // A level-2 partner's capability bytes are not looked at even when bytes are there.
  const auto low = answer(2, 0, 0, Order::little);
  v = decodeInitialData(low.data(), low.size(), Order::little);
  EXPECT_FALSE(v.capabilityErrors.has_value());

  // 35 bytes: the second error byte is missing.
  const auto tiny = answer(5, 0x04, 0x04, Order::little, 35);
  v = decodeInitialData(tiny.data(), tiny.size(), Order::little);
  EXPECT_EQ(v.errorFlags1, 0x04);
  EXPECT_FALSE(v.errorFlags2.has_value());
  EXPECT_FALSE(v.transmissionSize.has_value());
}

TEST(InitialData, BigEndianAnswerIsReadInItsOrder) {
  // 4000 is 0x00000FA0 and would come out as 2685337600 if read in the wrong order, and 500 would
  // come out as 62465, so both widths are checked.
  const auto a = answer(5, 0, kIdErr2TransmissionSize, Order::big);
  const InitialDataView v = decodeInitialData(a.data(), a.size(), Order::big);
  EXPECT_EQ(v.transmissionSize, 4000u);
  EXPECT_EQ(v.ccsid, 500);
}

// One answer and the state it must leave: the first fields feed answer(), the rest are compared
// with the proposal after applyAnswer().
struct AnswerCase {
  const char* name;
  uint8_t level, err1, err2;
  size_t length;
  // expected proposal after the answer
  uint32_t transmissionSize;
  int32_t maxMsgLength, batchSize, heartbeat;
  uint8_t level_after, flags, capabilities;
  uint32_t reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AnswerCase; failures then show the name instead of raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

// In NoSpanningCutsMaxMsgLength the limit 3524 is 476 below the new transmission size of 4000, so
// the size has to be lowered before the message length is derived from it; from 32766 the same
// margin would give 32290. Falling back to level 3 leaves only capability 0x02, level 2 leaves
// none, and both set the heartbeat to 0. The failing cases expect the proposal as it was. In the
// last case the error flags arrive within the 42 bytes but the values they refer to do not.
const AnswerCase kAnswers[] = {
    {"TransmissionSizeLowered", 5, 0, 0x04, 132, 4000, 4194304, 50, 300, 5, 0x25, 0x07, 0},
    {"NoSpanningCutsMaxMsgLength", 5, 0x04, 0x04, 132, 4000, 3524, 50, 300, 5, 0x21, 0x07, 0},
    {"MaxMsgLengthLowered", 5, 0, 0x10, 132, 32766, 100000, 50, 300, 5, 0x25, 0x07, 0},
    {"BatchSizeLowered", 5, 0, 0x20, 132, 32766, 4194304, 20, 300, 5, 0x25, 0x07, 0},
    {"HeartbeatOursLargerKept", 5, 0, 0x80, 132, 32766, 4194304, 50, 300, 5, 0x25, 0x07, 0},
    {"LevelFallbackTo3", 3, 0, 0x08, 132, 32766, 4194304, 50, 0, 3, 0x25, 0x02, 0},
    {"LevelFallbackTo2", 2, 0, 0x08, 132, 32766, 4194304, 50, 0, 2, 0x25, 0x00, 0},
    {"ClientBelowLevel2Fails", 1, 0, 0x08, 132, 32766, 4194304, 50, 300, 5, 0x25, 0x07,
     rrcE_PROTOCOL_NOT_SUPPORTED},
    {"WrapDiffers", 5, 0, 0x40, 132, 32766, 4194304, 50, 300, 5, 0x25, 0x07,
     rrcE_MSGWRAP_DIFFERENT},
    {"ShortAnswerChangesNothingItLacks", 5, 0, 0x04 | 0x10, 42, 32766, 4194304, 50, 300, 5,
     0x25, 0x07, 0},
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, AdjustTheProposal) {
  const AnswerCase& c = GetParam();
  SessionProposal p = proposal();
  const auto a = answer(c.level, c.err1, c.err2, Order::little, c.length);
  const AnswerOutcome out = applyAnswer(p, decodeInitialData(a.data(), a.size(), Order::little),
                                        true, true);
  EXPECT_EQ(out.reason, c.reason);
  // All seven fields are compared in each case, so a case also fails when an unrelated field
  // moves.
  EXPECT_EQ(p.transmissionSize, c.transmissionSize);
  EXPECT_EQ(p.maxMsgLength, c.maxMsgLength);
  EXPECT_EQ(p.batchSize, c.batchSize);
  EXPECT_EQ(p.heartbeatInterval, c.heartbeat);
  EXPECT_EQ(p.level, c.level_after);
  EXPECT_EQ(p.flags, c.flags);
  EXPECT_EQ(p.capabilities, c.capabilities);
}

INSTANTIATE_TEST_SUITE_P(ErrorFlags, Answers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// The larger interval wins, 60 against 300 giving 300 whichever side has it, but a partner's 0
// makes the agreed value 0.
TEST(Answers, HeartbeatRules) {
  struct {
    int32_t ours, theirs, agreed;
  } cases[] = {{300, 60, 300}, {60, 300, 300}, {300, 0, 0}};
  for (const auto& c : cases) {
    SessionProposal p = proposal();
    p.heartbeatInterval = c.ours;
    auto a = answer(5, 0, kIdErr2Heartbeat, Order::little);
    store_le32(a.data() + kIdHeartbeat, uint32_t(c.theirs));
    applyAnswer(p, decodeInitialData(a.data(), a.size(), Order::little), true, true);
    EXPECT_EQ(p.heartbeatInterval, c.agreed) << c.ours << " " << c.theirs;
  }
}

TEST(Answers, ConversionAskedForWhenThisSideMayNotFails) {
  SessionProposal p = proposal();
  const auto a = answer(5, 0, 0x01 | kIdErr2TransmissionSize, Order::little);
  const InitialDataView v = decodeInitialData(a.data(), a.size(), Order::little);
  // Both calls work on the same p, so the last checks also cover the refused one: it must not have
  // taken the 4000 of the answer either.
  EXPECT_EQ(applyAnswer(p, v, false, true).reason, rrcE_BIND_FAILED);
  // When it may, it converts from now on and takes no other change of that answer.
  const AnswerOutcome out = applyAnswer(p, v, true, true);
  EXPECT_TRUE(out.convert);
  EXPECT_EQ(out.reason, 0u);
  EXPECT_EQ(p.capabilities & kCapReceiverConverts, 0);
  EXPECT_EQ(p.transmissionSize, 32766u);
}

TEST(Answers, CapabilityErrorsClearCapabilities) {
  SessionProposal p = proposal();
  auto a = answer(5, 0, 0, Order::little);
  a[10] = 0x02;
  a[kIdCapabilityErrors] = kCapFastMessages | kCapDistributionLists;
  applyAnswer(p, decodeInitialData(a.data(), a.size(), Order::little), true, true);
  EXPECT_EQ(p.capabilities, kCapReceiverConverts);
  // Losing the fast-message capability has to pull the speed down from 2 to 1 as well.
  EXPECT_EQ(p.nonPersistentMsgSpeed, 1);
}

TEST(Answers, PartnerSecurityExitIsNoted) {
  SessionProposal p = proposal();
  const auto a = answer(5, kIdErr1SecurityExit, 0, Order::little);
  const AnswerOutcome out =
      applyAnswer(p, decodeInitialData(a.data(), a.size(), Order::little), true, true);
  EXPECT_TRUE(out.partnerSecurityExit);
  EXPECT_EQ(p.flags & kIdFlagSecurityExit, kIdFlagSecurityExit);
}

}  // namespace
}  // namespace xk
