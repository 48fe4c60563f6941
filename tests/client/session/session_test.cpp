// The calling side of a client session against a scripted responder over loopback: the
// negotiation of the initial data, the user-identifier segment and the closing status.
#include "session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "agent_services.h"
#include "byte_codec.h"
#include "channel_context.h"
#include "client/conversation/transport_fixture.h"
#include "definition_fields.h"
#include "initial_data.h"
#include "return_codes.h"
#include "scripted_responder.h"
#include "status_entry_layout.h"

namespace xk {
namespace {

using test::answerProposal;
using test::ScriptedResponder;
using test::Segment;
using test::statusSegment;

constexpr char kPassword[] = "S3CRETPW";

// Gives each test a fresh context and a client-connection definition to build on. Tests drive the
// session through rriInitSess and rriFreeSess, and read the result from the context, the status
// entry and the segments the partner recorded.
class ClientSession : public ::testing::Test {
 protected:
  void SetUp() override {
    test::startServices();
    std::memset(&context_, 0, sizeof context_);
    std::memcpy(context_.eyeCatcher, RWRK_EYECATCHER, 4);
    std::memcpy(context_.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
    context_.connectionHandle = -1;
    std::memset(context_.qmgrName, ' ', sizeof context_.qmgrName);
    // The fill comes first because it covers the whole config; the single settings after it must
    // survive. Setting convert to 1 permits conversion, and one test takes that back.
    std::memset(&context_.config, 0xFF, sizeof context_.config);
    context_.config.loaded = 0;
    context_.config.retryAll = 1;
    context_.config.maxActiveGiven = 0;
    context_.config.convert = 1;
  }
  void TearDown() override {
    // rriFreeSess sets the pointer to null, so a session the test already freed is not freed
    // twice.
    if (context_.session != nullptr) rriFreeSess("", &context_, &reported_);
  }

  // A client-connection definition to the responder's port, with no exits.
  std::vector<uint8_t> definition(uint16_t port, int32_t type = def::kTypeClientConnection) {
    std::vector<uint8_t> d(rriCHANNEL_DEFINITION_RECORD_LENGTH, 0);
    // Blanks suit the character fields, but an integer left blank would read as 0x20202020, that
    // is 538976288. The loops below therefore zero the integer ranges, and values inside those
    // ranges are set afterwards.
    std::memset(d.data(), ' ', 1648);
    std::memcpy(d.data(), "SVRCONN.TEST", 12);
    def::setI32(d.data(), 20, 6);
    def::setI32(d.data(), def::kChannelType, type);
    def::setI32(d.data(), def::kTransportType, 2);
    for (size_t off = def::kBatchSize; off < def::kSecurityExitName; off += 4) def::setI32(d.data(), off, 0);
    def::setI32(d.data(), def::kBatchSize, 50);
    for (size_t off = def::kSeqNumberWrap; off < def::kSecurityExitData; off += 4) def::setI32(d.data(), off, 0);
    def::setI32(d.data(), def::kSeqNumberWrap, 999999999);
    def::setI32(d.data(), def::kMaxMsgLength, 4194304);
    def::setI32(d.data(), 848, 1);
    // The lower-case name and the password give the user-identifier test something to look for in
    // the segments sent.
    std::memcpy(d.data() + 984, "appuser     ", 12);
    std::memcpy(d.data() + 996, kPassword, sizeof kPassword - 1);
    char name[32];
    std::snprintf(name, sizeof name, "127.0.0.1(%u)", unsigned(port));
    std::memcpy(d.data() + def::kConnectionName, name, std::strlen(name));
    for (size_t off = 1472; off < 1648; off += 4) def::setI32(d.data(), off, 0);
    def::setI32(d.data(), def::kHeartbeatInterval, 300);
    def::setI32(d.data(), def::kNonPersistentMsgSpeed, 2);
    def::setI32(d.data(), 1492, 1648);
    def::setI32(d.data(), 1496, 128);
    def::setI32(d.data(), 1500, 32);
    for (size_t i = 0; i < 6; ++i) d[def::kExitLists + i] = 0x01;
    def::setI32(d.data(), def::kExitListsLength, 6);
    return d;
  }

  // Reads the negotiated values from the session's status entry, so it has to be called before
  // rriFreeSess clears the session pointer.
  const uint8_t* agreedDefinition() const {
    return reinterpret_cast<const RSTE*>(context_.session->statusEntry)->definition;
  }

  RWRK context_;
  uint32_t reported_ = 0;
};

// Sends the proposal back with no error flags, which the caller takes as agreement.
ScriptedResponder::Step accept() {
  return [](const Segment& s) { return answerProposal(s, 0, 0); };
}
ScriptedResponder::Step ask(uint8_t err1, uint8_t err2,
                            std::function<void(Segment&)> change = {}) {
  // Captured by copy because the step runs later, on the responder's thread, when the arguments
  // are gone.
  return [=](const Segment& s) { return answerProposal(s, err1, err2, change); };
}

// One step is enough: the user-identifier segment (type 8 in byte 9) and the closing status (type
// 5) get no answer, so the partner records three segments for one reply.
TEST_F(ClientSession, AcceptedAsSentThenUserIdThenClosingStatus) {
  ScriptedResponder partner({accept()});
  auto d = definition(partner.port());
  ASSERT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), 0u);
  RSES* s = context_.session;
  EXPECT_EQ(s->role, rriROLE_CLIENT_CONNECTION);
  EXPECT_EQ(s->protocolLevel, 5);
  EXPECT_EQ(s->transmissionSize, 32766u);
  EXPECT_EQ(reinterpret_cast<RSTE*>(s->statusEntry)->state, rriSTATE_RUNNING);
  // Seeded with 7 so that the 0 checked below proves that rriFreeSess wrote it.
  reported_ = 7;
  EXPECT_EQ(rriFreeSess("", &context_, &reported_), 0u);
  EXPECT_EQ(context_.session, nullptr);
  EXPECT_EQ(reported_, 0u);  // a client connection tells no channel initiator

  const auto got = partner.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].size(), 132u);
  EXPECT_EQ(got[0][9], 1);
  EXPECT_EQ(got[0][kIdFlags], kIdFlagAlways | kIdFlagSpanSegments | kIdFlagClientConnection);
  EXPECT_EQ(got[0][kIdCapabilities], kCapReceiverConverts | kCapFastMessages);
  EXPECT_EQ(got[1][9], 8);
  EXPECT_EQ(got[1].size(), 160u);
  EXPECT_EQ(got[2][9], 5);
  // 0x08 alone marks a normal end, and 28 bytes are the bare header without error data.
  EXPECT_EQ(got[2][10], 0x08);
  EXPECT_EQ(got[2].size(), 28u);
}

TEST_F(ClientSession, UserIdSegmentHasNoPasswordAtLevels4And5) {
  for (uint8_t level : {uint8_t(4), uint8_t(5)}) {
    std::vector<ScriptedResponder::Step> steps;
    // Level 4 takes two rounds: the first answer asks for it, and the repeated proposal is then
    // accepted.
    if (level == 4) steps.push_back(ask(0, kIdErr2Level, [](Segment& s) { s[kIdLevel] = 4; }));
    steps.push_back(accept());
    ScriptedResponder partner(steps);
    auto d = definition(partner.port());
    ASSERT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), 0u);
    rriFreeSess("", &context_, &reported_);
    const auto got = partner.received();
    // Counted from the end, since the level 4 run has one proposal more; the closing status is
    // last.
    const Segment& uid = got[got.size() - 2];
    ASSERT_EQ(uid[9], 8);
    // The user field sits at 32 and the password field at 44, 12 bytes each, so a level 4 segment
    // ends at 56. Level 5 runs on to 160, and its last 40 bytes have to be zero.
    ASSERT_EQ(uid.size(), level == 4 ? 56u : 160u);
    EXPECT_EQ(std::memcmp(uid.data() + 28, "UID ", 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(uid.data()) + 44, 12),
              std::string(12, ' '));
    for (char c : std::string(reinterpret_cast<const char*>(uid.data()) + 32, 12)) {
      EXPECT_FALSE(std::islower(uint8_t(c)));
    }
    if (level == 5) {
      EXPECT_EQ(std::vector<uint8_t>(uid.begin() + 120, uid.end()), std::vector<uint8_t>(40, 0));
    }
    for (const Segment& seg : got) {
      const std::string bytes(seg.begin(), seg.end());
      EXPECT_EQ(bytes.find(kPassword), std::string::npos);
    }
  }
}

TEST_F(ClientSession, ErrorBytesLowerTransmissionSizeAndMaxMsgLength) {
  ScriptedResponder partner(
      {ask(kIdErr1NoSpanning, kIdErr2TransmissionSize,
           [](Segment& s) { store_le32(s.data() + kIdTransmissionSize, 4000); }),
       accept()});
  auto d = definition(partner.port());
  ASSERT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), 0u);
  EXPECT_EQ(context_.session->transmissionSize, 4000u);
  // The partner only sent 4000 and echoed 4194304 as the message length, so 3524 is worked out on
  // this side: without spanning a message has to fit one transmission, here less 476 bytes.
  EXPECT_EQ(def::i32(agreedDefinition(), def::kMaxMsgLength), 3524);
  // Freed before received(), because the responder reads on until the caller closes or its 10
  // second wait runs out.
  rriFreeSess("", &context_, &reported_);
  const auto got = partner.received();
  EXPECT_EQ(load_le32(got[1].data() + kIdTransmissionSize), 4000u);
  EXPECT_EQ(load_le32(got[1].data() + kIdMaxMsgLength), 3524u);
  EXPECT_EQ(got[1][kIdFlags] & kIdFlagSpanSegments, 0);
}

TEST_F(ClientSession, MaxMsgLengthLoweredBySecondErrorByte) {
  ScriptedResponder partner(
      {ask(0, kIdErr2MaxMsgLength,
           [](Segment& s) { store_le32(s.data() + kIdMaxMsgLength, 65536); }),
       accept()});
  auto d = definition(partner.port());
  ASSERT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), 0u);
  EXPECT_EQ(def::i32(agreedDefinition(), def::kMaxMsgLength), 65536);
}

TEST_F(ClientSession, HeartbeatRules) {
  struct {
    int32_t ours, theirs, agreed;
  } cases[] = {{300, 60, 300}, {60, 300, 300}, {300, 0, 0}};
  for (const auto& c : cases) {
    const int32_t theirs = c.theirs;
    ScriptedResponder partner(
        {ask(0, kIdErr2Heartbeat,
             [theirs](Segment& s) { store_le32(s.data() + kIdHeartbeat, uint32_t(theirs)); }),
         accept()});
    auto d = definition(partner.port());
    def::setI32(d.data(), def::kHeartbeatInterval, c.ours);
    ASSERT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), 0u);
    EXPECT_EQ(def::i32(agreedDefinition(), def::kHeartbeatInterval), c.agreed);
    rriFreeSess("", &context_, &reported_);
  }
}

TEST_F(ClientSession, LevelFallbackBelowFourDropsCapabilitiesAndHeartbeat) {
  ScriptedResponder partner(
      {ask(0, kIdErr2Level, [](Segment& s) { s[kIdLevel] = 3; }), accept()});
  auto d = definition(partner.port());
  ASSERT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), 0u);
  EXPECT_EQ(context_.session->protocolLevel, 3);
  // Of the two capabilities proposed, level 3 keeps the fast messages and drops conversion by the
  // receiver; the heartbeat needs level 4 and falls from 300 to 0.
  EXPECT_EQ(context_.session->capabilities, kCapFastMessages);
  EXPECT_EQ(def::i32(agreedDefinition(), def::kHeartbeatInterval), 0);
  rriFreeSess("", &context_, &reported_);
  const auto got = partner.received();
  EXPECT_EQ(got[1].size(), 76u);
  EXPECT_EQ(got[1][kIdLevel], 3);
}

TEST_F(ClientSession, ClientPartnerBelowLevel2Fails) {
  ScriptedResponder partner({ask(0, kIdErr2Level, [](Segment& s) { s[kIdLevel] = 1; })});
  auto d = definition(partner.port());
  EXPECT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), rrcE_PROTOCOL_NOT_SUPPORTED);
  EXPECT_EQ(context_.errorBlock.reason, rrcE_PROTOCOL_NOT_SUPPORTED);
}

TEST_F(ClientSession, ConversionAskedOfAClientFailsWithTheConversionReason) {
  ScriptedResponder partner({ask(0, 0x01)});
  auto d = definition(partner.port());
  EXPECT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), rrcE_INVALID_CCSID);
  // The flag is already set when the call fails, so the request itself was granted and the failure
  // comes from the conversion that follows.
  EXPECT_EQ(context_.session->thisSideConverts, 1u);
}

TEST_F(ClientSession, ConversionAskedWithoutPermissionFails) {
  context_.config.convert = 0;
  ScriptedResponder partner({ask(0, 0x02)});
  auto d = definition(partner.port());
  EXPECT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), rrcE_BIND_FAILED);
}

TEST_F(ClientSession, TenRoundsOfChangesFail) {
  // Each answer flags the batch size but echoes the proposed 50, so nothing changes and yet every
  // round counts towards the limit of ten.
  std::vector<ScriptedResponder::Step> steps(10, ask(0, kIdErr2BatchSize));
  ScriptedResponder partner(steps);
  auto d = definition(partner.port());
  EXPECT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), rrcE_BIND_FAILED);
  EXPECT_EQ(context_.errorBlock.reason, rrcE_BIND_FAILED);
  // Compared as a C string, so the name has to be recorded without the blanks that pad it in the
  // definition.
  EXPECT_EQ(std::string(context_.errorBlock.text1), "SVRCONN.TEST");
  rriFreeSess("", &context_, &reported_);
  EXPECT_EQ(partner.received().size(), 11u);  // ten proposals and the closing status
}

TEST_F(ClientSession, AcceptanceOnTheLastRoundIsAnAgreement) {
  // Nine changes and one acceptance make exactly ten rounds, the last one allowed.
  std::vector<ScriptedResponder::Step> steps(9, ask(0, kIdErr2BatchSize));
  steps.push_back(accept());
  ScriptedResponder partner(steps);
  auto d = definition(partner.port());
  EXPECT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), 0u);
  EXPECT_EQ(context_.errorBlock.reason, 0u);
}

TEST_F(ClientSession, PlainStatusAnswerCountsAsAccepted) {
  ScriptedResponder partner({[](const Segment& s) { return statusSegment(s, 0x00); }});
  auto d = definition(partner.port());
  EXPECT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), 0u);
}

TEST_F(ClientSession, PartnerEndingTheConversation) {
  {
    ScriptedResponder partner({[](const Segment& s) { return statusSegment(s, 0x08); }});
    auto d = definition(partner.port());
    // A plain end is no error to the caller: the call returns 0, and the role and the state show
    // that there is no session to use.
    EXPECT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), 0u);
    EXPECT_EQ(context_.session->role, rriROLE_NONE);
    EXPECT_EQ(reinterpret_cast<RSTE*>(context_.session->statusEntry)->state, rriSTATE_STOPPING);
    rriFreeSess("", &context_, &reported_);
    EXPECT_EQ(partner.received().size(), 1u);  // no closing status after the partner's end
  }
  {
    ScriptedResponder partner({[](const Segment& s) { return statusSegment(s, 0x0A, 22); }});
    auto d = definition(partner.port());
    // 0x0A is the end flag 0x08 plus 0x02 for error data, and code 22 comes back as the reason on
    // this side.
    EXPECT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), 0x20009558u);
    EXPECT_EQ(context_.errorBlock.reason, 0x20009558u);
  }
}

TEST_F(ClientSession, RequesterCannotBePinged) {
  // Nobody needs to listen on port 1: the channel type is refused before a conversation is opened.
  auto d = definition(1, def::kTypeRequester);
  EXPECT_EQ(rriInitSess(&context_, d.data(), rriMODE_PING), rrcE_BAD_CHANNEL_TYPE);
  EXPECT_EQ(context_.session->conversation, nullptr);
}

TEST_F(ClientSession, EndedWithARecordedErrorSendsItInTheClosingStatus) {
  ScriptedResponder partner({accept()});
  auto d = definition(partner.port());
  ASSERT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), 0u);
  // Recorded after a successful start, so the partner learns of the error from the closing status:
  // the reason goes out as code 21 with 999999999 as its value, and 28 + 12 makes 40 bytes.
  rrxError(&context_.errorBlock, rrcE_MSGWRAP_DIFFERENT, 999999999, 0, 0, nullptr, 0, nullptr, 0,
           nullptr);
  rriFreeSess("", &context_, &reported_);
  const auto got = partner.received();
  const Segment& closing = got.back();
  ASSERT_EQ(closing.size(), 40u);
  EXPECT_EQ(closing[9], 5);
  EXPECT_EQ(closing[10], 0x0A);
  EXPECT_EQ(load_le32(closing.data() + 28), 12u);
  EXPECT_EQ(load_le32(closing.data() + 32), 21u);
  EXPECT_EQ(load_le32(closing.data() + 36), 999999999u);
}

TEST_F(ClientSession, FailedNetworkStartWithoutConversationIsRecorded) {
  auto d = definition(1);
  def::setI32(d.data(), def::kTransportType, 5);  // no module for this transport
  const xecReturnCode rc = rriInitSess(&context_, d.data(), rriMODE_CLIENT);
  EXPECT_NE(rc, 0u);
  EXPECT_EQ(context_.errorBlock.reason, rc);
  EXPECT_EQ(context_.session->conversation, nullptr);
}

}  // namespace
}  // namespace xk

namespace xk {
namespace {

// The security exchange of a client with a security exit (the scripted test exit, steered by
// its user data) against a scripted partner, and a partner whose exit speaks first.
class ClientSecurity : public ClientSession {
 protected:
  std::vector<uint8_t> withSecurityExit(uint16_t port, const std::string& script) {
    auto d = definition(port);
    const std::string name = std::string(XK_TEST_EXIT) + "(ScriptExit)";
    // Library and function name share one field as library(function), copied without a terminator
    // so that the blanks after it stay.
    std::memcpy(d.data() + def::kSecurityExitName, name.data(), name.size());
    std::memcpy(d.data() + def::kSecurityExitData, script.data(), script.size());
    return d;
  }
};

Segment securitySegment(const Segment& inReplyTo, uint32_t dataLength) {
  Segment s = statusSegment(inReplyTo, 0x01);
  s[9] = 6;
  // The resize fills everything past the 28 byte header with 'P', including the 4 length bytes,
  // which are therefore written after it. 7 bytes of data make 39 in all.
  s.resize(32 + dataLength, 'P');
  store_le32(s.data() + 28, dataLength);
  store_be32(s.data() + 4, uint32_t(s.size()));
  return s;
}

TEST_F(ClientSecurity, ExchangeOutcomesByExitAndPartnerAnswer) {
  struct {
    const char* script;
    bool partnerSendsSecurity;
    xecReturnCode result;
  } cases[] = {
      {"S=10", false, 0},                                // sent, partner completes
      {"R16=-3 B16=5", false, rrcE_SECURITY_NOT_RECEIVED},  // a reply was expected
      {"R16=-6", false, rrcE_TERMINATED_BY_EXIT},
      {"S=10", true, 0},  // the partner's data go to the exit, whose empty answer ends it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // A fresh context for each case; TearDown has to come first because SetUp would wipe the
    // pointer to a session still open.
    TearDown();
    SetUp();
    std::vector<ScriptedResponder::Step> steps = {accept()};
    // The steps follow the order of the exchange: the proposal is accepted, the exit's data are
    // answered with security data or not, and a plain status completes it.
    if (c.partnerSendsSecurity) {
      steps.push_back([](const Segment& s) { return securitySegment(s, 7); });
    }
    steps.push_back([](const Segment& s) { return statusSegment(s, 0); });
    ScriptedResponder partner(steps);
    auto d = withSecurityExit(partner.port(), c.script);
    EXPECT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), c.result);
    rriFreeSess("", &context_, &reported_);
    const auto got = partner.received();
    // When the exit ends the session, no security segment is expected in second place.
    if (c.result == rrcE_TERMINATED_BY_EXIT) continue;
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1][9], 6);
    const uint32_t length = load_le32(got[1].data() + 28);
    EXPECT_EQ(got[1].size(), 32u + length);
    if (std::string(c.script) == "S=10") {
      EXPECT_EQ(length, 10u);
      EXPECT_EQ(got[1][32], 'S');
    }
  }
}

TEST_F(ClientSecurity, PartnerSecuritySegmentDuringNegotiationIsAnswered) {
  // The proposal itself is answered with an empty security segment, where initial data would be
  // expected.
  ScriptedResponder partner({[](const Segment& s) { return securitySegment(s, 0); }});
  auto d = definition(partner.port());
  ASSERT_EQ(rriInitSess(&context_, d.data(), rriMODE_CLIENT), 0u);
  rriFreeSess("", &context_, &reported_);
  const auto got = partner.received();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1][9], 5);  // without an exit an empty security segment is answered as complete
  EXPECT_EQ(got[1].size(), 32u);
}

}  // namespace
}  // namespace xk
