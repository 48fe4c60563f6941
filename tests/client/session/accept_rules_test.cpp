// The responding side's rules: the "+QMNAME+" channel name, the role table and the answer to a
// proposal, each negotiation rule from the responder's side.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "accept_rules.h"
#include "channel_context.h"
#include "return_codes.h"
#include "xkcd.h"

namespace xk {
namespace {

// Feeds names, type and flag pairs and proposals to the responder's rules, then checks the verdict
// and the values left in the responder's own proposal. resolved pads both names with blanks to
// their widths of 20 and 48, since these fields carry no terminator. The proposal tests start from
// two sides that agree, change a few values and call check, which passes them to checkProposal.
// That call changes ours_ in place, so a test with several steps runs SetUp again between them.
std::string resolved(const char* asked, const char* qmgr) {
  char name[20];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, asked, std::strlen(asked));
  char q[48];
  std::memset(q, ' ', sizeof q);
  std::memcpy(q, qmgr, std::strlen(qmgr));
  resolveQmgrName(name, q);
  return std::string(name, 20);
}

TEST(AcceptRules, QmgrNameInTheChannelName) {
  // The manager name goes in without its blanks and the rest of the channel name moves up: "SYS."
  // with "QM1" and ".IN" makes 10 characters, and 10 blanks fill the field.
  EXPECT_EQ(resolved("SYS.+QMNAME+.IN", "QM1"), "SYS.QM1.IN          ");
  EXPECT_EQ(resolved("+QMNAME+", "QM1"), "QM1                 ");
  // The result is cut at 20 characters: "A." leaves room for 18 of the manager name's 25. In the
  // next case 8 and 13 make 21, so the final "1" and the whole ".IN" are lost.
  EXPECT_EQ(resolved("A.+QMNAME+", "A.VERY.LONG.QUEUE.MANAGER"), "A.A.VERY.LONG.QUEUE.");
  EXPECT_EQ(resolved("ABCDEFGH+QMNAME+.IN", "QUEUEMANAGER1"), "ABCDEFGHQUEUEMANAGER");
  EXPECT_EQ(resolved("PLAIN.NAME", "QM1"), "PLAIN.NAME          ");
}

// The flags decide whether a type gets a role at all. Sender and server types need the requester
// flag, receiver and requester types must come without it, and a server connection needs the
// client flag.
TEST(AcceptRules, RoleTable) {
  struct {
    int32_t type;
    uint8_t flags;
    uint8_t role;
  } const cases[] = {
      {XKCHT_SENDER, kIdFlagRequester, rriROLE_SENDER},
      {XKCHT_CLUSSDR, kIdFlagRequester, rriROLE_SENDER},
      {XKCHT_SENDER, 0, rriROLE_NONE},
      {XKCHT_SERVER, kIdFlagRequester, rriROLE_SERVER},
      {XKCHT_SERVER, 0, rriROLE_NONE},
      {XKCHT_RECEIVER, 0, rriROLE_RECEIVER},
      {XKCHT_CLUSRCVR, 0, rriROLE_RECEIVER},
      {XKCHT_RECEIVER, kIdFlagRequester, rriROLE_NONE},
      {XKCHT_REQUESTER, 0, rriROLE_REQUESTER},
      {XKCHT_REQUESTER, kIdFlagRequester, rriROLE_NONE},
      {XKCHT_SVRCONN, kIdFlagClientConnection, rriROLE_SERVER_CONNECTION},
      {XKCHT_SVRCONN, 0, rriROLE_NONE},
      {XKCHT_RECEIVER, kIdFlagClientConnection, rriROLE_NONE},
      {XKCHT_CLNTCONN, 0, rriROLE_NONE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptedRole(c.type, c.flags), c.role) << c.type << " flags " << int(c.flags);
  }
}

TEST(AcceptRules, RepeatedProposalComparedOverTheBytesReceived) {
  uint8_t a[104], b[104];
  std::memset(a, 'a', sizeof a);
  std::memcpy(b, a, sizeof b);
  RememberedProposal remembered;
  // Nothing is remembered yet, so the first proposal cannot be a repeat. Each call also stores
  // what it was given, and the next call is compared with that.
  EXPECT_FALSE(remembered.repeats(a, 104));
  EXPECT_TRUE(remembered.repeats(b, 104));
  b[103] = 'b';
  EXPECT_FALSE(remembered.repeats(b, 104));
  // A shorter proposal is compared over what arrived, never over the rest of a buffer.
  EXPECT_FALSE(remembered.repeats(b, 60));
  // The call before stored the first 60 bytes of b. The two arrays differ just at index 103, so
  // both the length and the bytes match here; with 104 bytes the length differs again.
  EXPECT_TRUE(remembered.repeats(a, 60));
  EXPECT_FALSE(remembered.repeats(a, 104));
  // The array holds 104 bytes, so the length has to be cut to 104 before anything is read.
  EXPECT_TRUE(remembered.repeats(a, 200));  // more than the initial data: its 104 bytes count
}

class Proposal : public ::testing::Test {
 protected:
  // Tests also call this by hand to undo what a check changed. It does not reset side_ or
  // ours_.capabilities, so switches set on side_ in one step still hold in the next.
  void SetUp() override {
    ours_.level = 5;
    ours_.flags = kIdFlagAlways | kIdFlagSpanSegments;
    ours_.batchSize = 50;
    ours_.transmissionSize = 32768;
    ours_.maxMsgLength = 4194304;
    ours_.seqNumberWrap = 999999999;
    ours_.heartbeatInterval = 300;
    ours_.nonPersistentMsgSpeed = 2;
    caller_.level = 5;
    caller_.flags = kIdFlagAlways | kIdFlagSpanSegments;
    caller_.batchSize = 50;
    caller_.transmissionSize = 32768;
    caller_.maxMsgLength = 4194304;
    caller_.seqNumberWrap = 999999999;
    caller_.capabilities = 0;
    caller_.ccsid = 819;
    caller_.heartbeatInterval = 300;
  }
  ProposalVerdict check() { return checkProposal(caller_, ours_, side_); }
  SessionProposal ours_;
  InitialDataView caller_;
  ResponderSide side_;
};

TEST_F(Proposal, SameValuesAreAccepted) {
  const ProposalVerdict v = check();
  EXPECT_FALSE(v.askAgain);
  EXPECT_EQ(v.reason, 0u);
  EXPECT_EQ(v.sessionLevel, 5);
  EXPECT_EQ(v.partnerCcsid, 819);
}

TEST_F(Proposal, LevelSixIsAnsweredWithFive) {
  caller_.level = 6;
  const ProposalVerdict v = check();
  EXPECT_TRUE(v.askAgain);
  EXPECT_EQ(v.errorFlags2, kIdErr2Level);
  EXPECT_EQ(ours_.level, 5);
  // Restores the heartbeat of 300 on our side. The lower level 3 then becomes the session level,
  // and the heartbeat drops to 0 although both sides propose 300.
  SetUp();
  caller_.level = 3;
  EXPECT_EQ(check().sessionLevel, 3);
  EXPECT_EQ(ours_.heartbeatInterval, 0);  // no heartbeat below level 4
}

TEST_F(Proposal, LargerValuesOfTheCallerAreAnsweredWithOurs) {
  struct {
    void (*apply)(InitialDataView&);
    uint8_t error;
  } const cases[] = {
      {[](InitialDataView& c) { c.transmissionSize = 65536; }, kIdErr2TransmissionSize},
      {[](InitialDataView& c) { c.maxMsgLength = 100000000; }, kIdErr2MaxMsgLength},
      {[](InitialDataView& c) { c.batchSize = 51; }, kIdErr2BatchSize},
  };
  // Each case exceeds our value in one field, for example a batch of 51 against 50, so exactly
  // that field's flag is expected.
  for (const auto& c : cases) {
    SetUp();
    c.apply(caller_);
    const ProposalVerdict v = check();
    EXPECT_TRUE(v.askAgain);
    EXPECT_EQ(v.errorFlags2, c.error);
  }
  // The last case asked for 51, and the refusal has not raised our 50.
  EXPECT_EQ(ours_.batchSize, 50);
  SetUp();
  // Smaller values need no further exchange: they are accepted at once and written into our
  // proposal.
  caller_.batchSize = 10;
  caller_.transmissionSize = 4096;
  EXPECT_FALSE(check().askAgain);
  EXPECT_EQ(ours_.batchSize, 10);
  EXPECT_EQ(ours_.transmissionSize, 4096u);
}

TEST_F(Proposal, HeartbeatRules) {
  struct {
    int32_t ours, theirs, agreed;
    bool error;
  } const cases[] = {{300, 60, 300, true}, {60, 300, 300, false}, {300, 0, 0, false},
                     {0, 60, 0, true}};
  // The agreed interval is the larger of the two, unless either is 0, which turns heartbeats off.
  // The error flag is set when the caller's value is not the agreed one: 60 against our 300 is an
  // error, 300 against our 60 is not.
  for (const auto& c : cases) {
    SetUp();
    ours_.heartbeatInterval = c.ours;
    caller_.heartbeatInterval = uint32_t(c.theirs);
    const ProposalVerdict v = check();
    EXPECT_EQ(bool(v.errorFlags2 & kIdErr2Heartbeat), c.error) << c.ours << " " << c.theirs;
    EXPECT_EQ(ours_.heartbeatInterval, c.agreed) << c.ours << " " << c.theirs;
  }
}

TEST_F(Proposal, DifferentSequenceWrapEndsTheAccept) {
  // The wrap is not negotiated down as the sizes are: a smaller value ends the accept too, and
  // arith1 reports ours.
  caller_.seqNumberWrap = 5000;
  const ProposalVerdict v = check();
  EXPECT_EQ(v.reason, rrcE_MSGWRAP_DIFFERENT);
  EXPECT_EQ(v.arith1, 999999999);
  SetUp();
  caller_.seqNumberWrap = 5000;
  side_.serverConnection = true;  // a server connection has no sequence numbers
  EXPECT_EQ(check().reason, 0u);
}

TEST_F(Proposal, FlagsAndSecurity) {
  caller_.flags = kIdFlagSpanSegments;  // flag 0x01 missing
  EXPECT_EQ(check().errorFlags1, kIdErr1FlagMissing);

  SetUp();
  side_.serverConnection = side_.securityExitNamed = true;
  // Flag 0x01 is missing here as well, but for a server connection that is no error. The one error
  // left is that the caller did not announce the security exit named on our side.
  caller_.flags = kIdFlagSpanSegments | kIdFlagClientConnection;
  ProposalVerdict v = check();
  EXPECT_EQ(v.errorFlags1, kIdErr1SecurityExit);
  EXPECT_TRUE(ours_.flags & kIdFlagSecurityExit);

  SetUp();
  side_.serverConnection = side_.securityExitNamed = side_.firstExchange = true;
  // The caller now announces the security exit itself, so the error of the step before is gone.
  caller_.flags = kIdFlagSpanSegments | kIdFlagSecurityExit | kIdFlagRequesterSecurity;
  v = check();
  EXPECT_TRUE(v.askAgain);  // one extra exchange, nothing changed
  EXPECT_EQ(v.errorFlags1, 0);
  EXPECT_TRUE(v.startSecurity);

  SetUp();
  caller_.flags = kIdFlagAlways;  // no spanning: messages must fit one segment
  // The message limit falls from 4194304 to 32768 - 476 = 32292, and our own spanning flag is
  // cleared to match the caller.
  check();
  EXPECT_EQ(ours_.maxMsgLength, 32768 - 476);
  EXPECT_FALSE(ours_.flags & kIdFlagSpanSegments);
}

TEST_F(Proposal, Capabilities) {
  // Refused bits are reported in capabilityErrors and kept out of our proposal. Fast messages are
  // refused with our speed at 1, and bit 0x40 is refused with them.
  caller_.capabilities = kCapFastMessages | 0x40;
  ours_.nonPersistentMsgSpeed = 1;
  ProposalVerdict v = check();
  EXPECT_EQ(v.capabilityErrors, kCapFastMessages | 0x40);
  EXPECT_EQ(ours_.capabilities, 0);
  EXPECT_TRUE(v.askAgain);

  SetUp();
  caller_.capabilities = kCapDistributionLists | kCapReceiverConverts;
  // Conversion is granted because this side is a conversion target. Distribution lists are refused
  // because side_ does not have them switched on yet.
  side_.conversionTarget = true;
  v = check();
  EXPECT_EQ(v.capabilityErrors, kCapDistributionLists);
  EXPECT_TRUE(v.thisSideConverts);
  EXPECT_EQ(ours_.capabilities, kCapReceiverConverts);
  EXPECT_EQ(ours_.nonPersistentMsgSpeed, 1);  // no fast messages asked

  SetUp();
  caller_.capabilities = kCapDistributionLists;
  side_.distributionLists = true;
  EXPECT_EQ(check().capabilityErrors, 0);

  SetUp();
  // At level 2 the capability is not granted, although our speed is back at 2: no bit is agreed
  // and the speed falls to 1.
  caller_.level = 2;
  caller_.capabilities = kCapFastMessages;
  check();
  EXPECT_EQ(ours_.capabilities, 0);
  EXPECT_EQ(ours_.nonPersistentMsgSpeed, 1);
}

TEST_F(Proposal, CallerThatConvertsLeavesNoConversionHere) {
  side_.conversionTarget = true;
  caller_.flags = kIdFlagAlways | kIdFlagSpanSegments | kIdFlagCallerConverts;
  EXPECT_FALSE(check().thisSideConverts);
  // Brings back the caller's flags without kIdFlagCallerConverts, so the conversion falls to this
  // side again.
  SetUp();
  side_.conversionTarget = true;
  EXPECT_TRUE(check().thisSideConverts);
}

}  // namespace
}  // namespace xk
