// The calling side (a client of libxkic) and the responding side (the listener program's
// responder) agree on a session at protocol levels 3, 4 and 5: each rule of the responder's
// answer is exercised, and the values that the exits of both ends see afterwards are the same.
#include <gtest/gtest.h>

#include "session_pair_fixture.h"
#include "xkcxp.h"

namespace pair {
namespace {

struct Server {
  int32_t maxMsgLength, heartbeat, nonPersistentSpeed;
};
struct Agreed {
  int level, maxMsgLength, heartbeat, nonPersistentSpeed;
};
struct PairCase {
  const char* name;
  int proposedLevel;  // lowered by the client's exit at its init; 5 leaves it
  ClientValues client;
  Server server;
  Agreed agreed;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

constexpr int kLong = 4194304, kShort = 100000;
constexpr int kNormal = XKNPMS_NORMAL, kFast = XKNPMS_FAST;

const PairCase kCases[] = {
    // The caller's smaller message length and larger heartbeat are taken.
    {"CallersSmallerLengthAndLargerHeartbeatAreTaken", 5, {kShort, 300, kNormal},
     {kLong, 60, kNormal}, {5, kShort, 300, kNormal}},
    // A larger length and a smaller heartbeat are answered with the responder's.
    {"LargerLengthAndSmallerHeartbeatGetTheRespondersValues", 5, {kLong, 60, kNormal},
     {kShort, 300, kNormal}, {5, kShort, 300, kNormal}},
    {"CallerWithoutHeartbeatIsAgreed", 5, {kLong, 0, kNormal}, {kLong, 300, kNormal},
     {5, kLong, 0, kNormal}},
    {"ResponderWithoutHeartbeatIsAgreed", 5, {kLong, 300, kNormal}, {kLong, 0, kNormal},
     {5, kLong, 0, kNormal}},
    // Fast non-persistent messages only when both ends offer them.
    {"FastMessagesRefusedByANormalResponder", 5, {kLong, 300, kFast}, {kLong, 300, kNormal},
     {5, kLong, 300, kNormal}},
    {"FastMessagesOfferedByBoth", 5, {kLong, 300, kFast}, {kLong, 300, kFast},
     {5, kLong, 300, kFast}},
    // Level 4: the same rules, and the answer is still initial data.
    {"LevelFourNegotiatesLengthAndHeartbeat", 4, {kLong, 120, kFast}, {kShort, 60, kFast},
     {4, kShort, 120, kFast}},
    // Level 3 carries no heartbeat: none is agreed; the acceptance is a bare status segment.
    {"LevelThreeAgreesNoHeartbeat", 3, {kShort, 120, kFast}, {kLong, 60, kFast},
     {3, kShort, 0, kFast}},
    {"LevelThreeTakesTheRespondersLength", 3, {kLong, 120, kNormal}, {kShort, 60, kNormal},
     {3, kShort, 0, kNormal}},
};

void expectAgreed(const SessionValues& caller, const SessionValues& responder,
                  const Agreed& agreed) {
  for (const auto& [side, values] : {std::pair{"caller", caller}, std::pair{"responder", responder}}) {
    SCOPED_TRACE(side);
    EXPECT_EQ(values.level, agreed.level);
    EXPECT_EQ(values.maxMsgLength, agreed.maxMsgLength);
    EXPECT_EQ(values.heartbeat, agreed.heartbeat);
    EXPECT_EQ(values.nonPersistentSpeed, agreed.nonPersistentSpeed);
  }
}

class SessionPairs : public SessionPair, public ::testing::WithParamInterface<PairCase> {};

TEST_P(SessionPairs, BothEndsAgree) {
  const PairCase& p = GetParam();
  defineServerChannel({"MaxMsgLength=" + std::to_string(p.server.maxMsgLength),
                       "HeartbeatInterval=" + std::to_string(p.server.heartbeat),
                       "NonPersistentMsgSpeed=" + std::to_string(p.server.nonPersistentSpeed),
                       "SecurityExitName=" + scriptedExit(), "SecurityExitData=T=s V"});
  std::string sendData = "T=c V";
  if (p.proposedLevel < 5) sendData += " P=" + std::to_string(p.proposedLevel);
  ASSERT_EQ(connect({scriptedExit(), sendData, "", "", "", ""}, p.client), qmtest::kOk);
  putAndGet("agreed at level " + std::to_string(p.proposedLevel));
  EXPECT_EQ(disconnect(), qmtest::kOk);

  // What each end's exit sees once the session is agreed: the client's send exit on the first
  // request, the responder's security exit on the client's user identifier.
  SCOPED_TRACE(exitLog());
  const std::vector<ExitCall> clientCalls = exitCalls("c"), serverCalls = exitCalls("s");
  const ExitCall* client = firstCall(clientCalls, XKXT_CHANNEL_SEND_EXIT, XKXR_XMIT);
  const ExitCall* server = firstCall(serverCalls, XKXT_CHANNEL_SEC_EXIT, XKXR_INIT_SEC);
  SessionValues caller, responder;
  ASSERT_TRUE(client != nullptr && SessionValues::of(*client, caller));
  ASSERT_TRUE(server != nullptr && SessionValues::of(*server, responder));
  expectAgreed(caller, responder, p.agreed);
  // The same transmission size; the security exchange offers it less its own header.
  EXPECT_EQ(caller.segmentSize, responder.segmentSize + 32);
  EXPECT_EQ(caller.partnerCapabilities, responder.partnerCapabilities);
}

INSTANTIATE_TEST_SUITE_P(ClientAndServerConnection, SessionPairs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pair
