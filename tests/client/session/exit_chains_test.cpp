// Channel exits loaded from the scripted test exit and driven through their init, chain and
// term calls: responses, flags per call reason, buffers handed on, the agent user id.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "agent_services.h"
#include "byte_codec.h"
#include "channel_context.h"
#include "channel_exits.h"
#include "client/conversation/transport_fixture.h"
#include "definition_fields.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "xkcxp.h"

namespace xk {
namespace {

// Library path and function in brackets, the form that splitExitName takes apart.
const std::string kExit = std::string(XK_TEST_EXIT) + "(ScriptExit)";

struct ExitSpec {
  std::string name;  // empty: the scripted exit
  // Doubles as the exit's script. A letter and a call reason say what to do in that call: "R14=-5"
  // answers call 14 with response -5, "A14=2" appends two bytes, and F sets response flags.
  std::string data;
};

// A test calls start once per session, then the chain calls, then reads the log through calls().
// Several tests call TearDown and SetUp themselves to begin a new session, so TearDown must also
// work straight after SetUp, when there is no status entry yet.
class ExitChains : public ::testing::Test {
 protected:
  void SetUp() override {
    test::startServices();
    std::memset(&context_, 0, sizeof context_);
    std::memcpy(context_.eyeCatcher, RWRK_EYECATCHER, 4);
    std::memcpy(context_.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
    context_.connectionHandle = -1;
    std::memset(&session_, 0, sizeof session_);
    std::memcpy(session_.eyeCatcher, RSES_EYECATCHER, 4);
    session_.protocolLevel = 5;
    session_.transmissionSize = 32768;
    std::memset(session_.partnerQMgrName, ' ', 48);
    context_.session = &session_;
    definition_.assign(rriCHANNEL_DEFINITION_RECORD_LENGTH + 4096, 0);
    std::memset(definition_.data(), ' ', 1648);
    std::memcpy(definition_.data(), "EXIT.CHANNEL", 12);
    def::setI32(definition_.data(), def::kChannelType, def::kTypeClientConnection);
    def::setI32(definition_.data(), offsetof(def::Record, AgentUserIdLength), 0);
    // Non-zero bytes, so that a test can see the security id being cleared when the user id
    // changes.
    std::memset(definition_.data() + offsetof(def::Record, AgentSecurityId), 7, 40);
    // The process id keeps test programs running at the same time apart. A log left under this
    // name is removed first, since calls() reads the file from its beginning.
    log_ = "/tmp/exit-log-" + std::to_string(getpid());
    unlink(log_.c_str());
    setenv("XK_EXIT_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    // Term calls come first, while the status entry and the exit arrays are still there; then the
    // entry is deleted, and last the arrays are freed.
    if (session_.statusEntry != nullptr) {
      rriTermExits(&context_);
      rriDeleteStatusEntry(session_.statusEntry, &context_);
    }
    freeSessionExits(&session_);
    unlink(log_.c_str());
  }

  // Exit lists of message, send and receive exits; then the entry and the init calls.
  xecReturnCode start(const std::vector<ExitSpec>& send, const std::vector<ExitSpec>& receive = {},
                      const std::vector<ExitSpec>& message = {}) {
    // Builds the lists in the order message, send, receive, which is not the order of the
    // parameters. Each kind gives a name list and then a data list: one send exit with data "s1"
    // becomes the name, 2, 1, "s1", 2, 1, with the bare 1, 1 of an empty kind on either side.
    std::string lists;
    for (const auto* kind : {&message, &send, &receive}) {
      for (const auto& e : *kind) lists += (e.name.empty() ? kExit : e.name) + "\x02";
      lists += "\x01";
      for (const auto& e : *kind) lists += e.data + "\x02";
      lists += "\x01";
    }
    std::memcpy(definition_.data() + def::kExitLists, lists.data(), lists.size());
    def::setI32(definition_.data(), def::kExitListsLength, int32_t(lists.size()));
    EXPECT_EQ(rriAddStatusEntry(definition_.data(), 1, &session_.statusEntry, &context_), 0u);
    EXPECT_EQ(rriParseExits(&context_, definition_.data()), 0u);
    // Copied after the parse, so that the entry holds the definition as rriParseExits left it.
    std::memcpy(entryDefinition(), definition_.data(), rriCHANNEL_DEFINITION_RECORD_LENGTH);
    // Only the result of the init calls is returned. The two steps before it are expected to
    // succeed in every test.
    return rriInitExits(&context_, definition_.data());
  }
  uint8_t* entryDefinition() { return reinterpret_cast<RSTE*>(session_.statusEntry)->definition; }

  // The calls the exits saw, one line each: kind reason index length agent-length data.
  std::vector<std::string> calls() {
    // Reads the log from its start on each call, so the result covers everything since SetUp, init
    // calls included. If no exit has written a log, the result is empty.
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Passes the buffer's full size as the room available and the length as the data in use, which
  // comes back changed. The pointer must come back unchanged: a send chain returns its data in the
  // caller's buffer, even if an exit used one of its own.
  xecReturnCode send(std::vector<uint8_t>& buffer, uint32_t& length) {
    uint8_t* p = buffer.data();
    xecReturnCode rc = rriCallSndExit(&context_, uint32_t(buffer.size()), &length, &p);
    EXPECT_EQ(p, buffer.data());
    return rc;
  }

  RWRK context_;
  RSES session_;
  std::vector<uint8_t> definition_;
  std::string log_;
};

// Kinds 12, 13 and 14 are the message, send and receive exits, and reasons 11 and 12 are init and
// term. Both rounds go through the kinds in the same order and count the index from 1 within each
// kind. The lines end in a blank because these calls carry no data.
TEST_F(ExitChains, InitCallsEachKindInOrderThenTermCallsAndUnloads) {
  ASSERT_EQ(start({{"", "s1"}}, {{"", "r1"}}, {{"", "m1"}, {"", "m2"}}), 0u);
  EXPECT_EQ(rriTermExits(&context_), 0u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"12 11 1 0 0 ", "12 11 2 0 0 ", "13 11 1 0 0 ",
                                               "14 11 1 0 0 ", "12 12 1 0 0 ", "12 12 2 0 0 ",
                                               "13 12 1 0 0 ", "14 12 1 0 0 "}));
  EXPECT_EQ(session_.exitEntries[1][0].loaded, 0u);
}

// Response -5 takes the first exit out of the chain. The second adds two bytes per call, so the
// length goes from 30 to 32 and then 34. It is still called with index 2 when it runs alone.
TEST_F(ExitChains, SuppressedExitIsNotCalledAgainAndTheNextStillRuns) {
  ASSERT_EQ(start({{"", "R14=-5"}, {"", "A14=2"}}), 0u);
  std::vector<uint8_t> buffer(4000, 0);
  uint32_t length = 30;
  ASSERT_EQ(send(buffer, length), 0u);
  EXPECT_EQ(session_.exitCount[1], 1);
  ASSERT_EQ(send(buffer, length), 0u);
  EXPECT_EQ(length, 34u);
  auto lines = calls();
  ASSERT_EQ(lines.size(), 5u);  // two init calls, then 1 and 2, then 2 alone
  // The first 15 characters stop before the logged data bytes, which do not matter here.
  EXPECT_EQ(lines[2].substr(0, 15), "13 14 1 30 4000");
  EXPECT_EQ(lines[3].substr(0, 15), "13 14 2 30 4000");
  EXPECT_EQ(lines[4].substr(0, 15), "13 14 2 32 4000");
}

// The flags allowed depend on the kind of exit and on the call: 8 passes for a send exit, while
// 24, which is 16 + 8, does not. Responses are checked in the same way, and one that is not known,
// such as 7, is an exit error and not ignored.
TEST_F(ExitChains, ResponseFlagsAreCheckedByCallReason) {
  struct {
    const char* script;
    bool receive;
    xecReturnCode result;
  } cases[] = {
      {"F14=1", true, rrcE_EXIT_ERROR},    // a receive exit may not choose a put authority
      {"F14=24", false, rrcE_EXIT_ERROR},  // continue and stop the chain at once
      {"F14=8", false, 0},
      {"F11=4", false, rrcE_EXIT_ERROR},   // no flags at init
      {"N14", false, rrcE_EXIT_ERROR},     // exit buffer flag without a buffer (logged: 0x20009184)
      {"R14=-1", false, rrcE_EXIT_ERROR},  // only a message exit may suppress
      {"R14=7", true, rrcE_EXIT_ERROR},
      {"R14=-6", false, rrcE_TERMINATED_BY_EXIT},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    std::vector<ExitSpec> one = {{"", c.script}};
    const xecReturnCode init = c.receive ? start({}, one) : start(one);
    std::vector<uint8_t> buffer(4000, 0);
    uint32_t length = 28;
    // A script that already fails at init, such as "F11=4", is judged by that result, and the
    // chain is not called after it.
    xecReturnCode rc = init;
    if (init == 0) {
      uint8_t* out = nullptr;
      rc = c.receive ? rriCallRcvExit(&context_, 4000, &length, buffer.data(), &out)
                     : send(buffer, length);
    }
    EXPECT_EQ(rc, c.result) << c.script;
    if (c.result != 0) EXPECT_EQ(context_.errorBlock.reason, c.result) << c.script;
  }
}

// Four calls are two inits and two sends, so the second exit did run. Its own good response does
// not replace the close asked for by the first.
TEST_F(ExitChains, CloseWithContinueLetsTheNextExitRunButTheResultStays) {
  ASSERT_EQ(start({{"", "R14=-6 F14=8"}, {"", "A14=1"}}), 0u);
  std::vector<uint8_t> buffer(4000, 0);
  uint32_t length = 28;
  EXPECT_EQ(send(buffer, length), rrcE_TERMINATED_BY_EXIT);
  EXPECT_EQ(calls().size(), 4u);
}

// The first exit answers with 100 bytes in a buffer of its own, and the second is called on that
// buffer, with its size of 65536 instead of 4000. Three appended bytes make 103, which are then
// copied back to the caller.
TEST_F(ExitChains, ExitBufferIsHandedOnAndItsDataComeBackIntoTheCallersBuffer) {
  ASSERT_EQ(start({{"", "B14=100"}, {"", "A14=3"}}), 0u);
  std::vector<uint8_t> buffer(4000, 0);
  std::memcpy(buffer.data(), "TSH ", 4);
  uint32_t length = 28;
  ASSERT_EQ(send(buffer, length), 0u);
  EXPECT_EQ(length, 103u);
  auto lines = calls();
  ASSERT_EQ(lines.size(), 4u);
  // 54534820 is "TSH " in hex, so the caller's first bytes had reached the exit buffer before the
  // second exit saw them.
  EXPECT_EQ(lines[3], "13 14 2 100 65536 54534820" + std::string("00000000"));
  // Index 99 is the last byte from the first exit and index 100 the first one appended by the
  // second.
  EXPECT_EQ(buffer[99], 'X');
  EXPECT_EQ(buffer[100], 'A');
}

TEST_F(ExitChains, DataLongerThanTheBufferAreRefused) {
  ASSERT_EQ(start({{"", "A14=10"}}), 0u);
  std::vector<uint8_t> buffer(4000, 0);
  // 3995 + 10 = 4005 bytes do not fit in 4000.
  uint32_t length = 3995;
  EXPECT_EQ(send(buffer, length), rrcE_EXIT_ERROR);
  // The inserts tell which kind of exit failed and in which call.
  EXPECT_EQ(context_.errorBlock.arith1, XKXT_CHANNEL_SEND_EXIT);
  EXPECT_EQ(context_.errorBlock.arith2, XKXR_XMIT);
}

// An exit may set the short or the long user id, and the other has to follow. A long name is cut
// at '@', or else at 12 characters: "averyveryverylongusername" becomes "averyveryver". The length
// counts the long form, and the security id is cleared because it belonged to the user before.
TEST_F(ExitChains, AgentUserIdChangesAreReconciled) {
  using R = def::Record;
  struct {
    const char* script;
    std::string shortId, longId;
    int32_t length;
  } cases[] = {
      {"U=newuser", "newuser     ", "newuser", 7},
      {"L=longname@domain.example", "longname    ", "longname@domain.example", 23},
      {"L=averyveryverylongusername", "averyveryver", "averyveryverylongusername", 25},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    ASSERT_EQ(start({{"", c.script}}), 0u) << c.script;
    // Read from the status entry, not from the test's own definition: the changes have to arrive
    // in the entry.
    const uint8_t* d = entryDefinition();
    EXPECT_EQ(std::string(def::text(d, offsetof(R, AgentUserId)), 12), c.shortId) << c.script;
    EXPECT_EQ(std::string(def::text(d, offsetof(R, LongAgentUserId)), 64),
              c.longId + std::string(64 - c.longId.size(), ' '))
        << c.script;
    EXPECT_EQ(def::i32(d, offsetof(R, AgentUserIdLength)), c.length) << c.script;
    EXPECT_EQ(std::vector<uint8_t>(d + offsetof(R, AgentSecurityId), d + offsetof(R, AgentSecurityId) + 40),
              std::vector<uint8_t>(40, 0))
        << c.script;
  }
}

// An init call can lower the level of 5 set in SetUp, end the channel with -6, or take its exit
// out with -5. The last is not an error and leaves an empty chain.
TEST_F(ExitChains, InitResponsesAndProtocolLevel) {
  EXPECT_EQ(start({{"", "P=3"}}), 0u);
  EXPECT_EQ(session_.protocolLevel, 3);
  TearDown();
  SetUp();
  EXPECT_EQ(start({{"", "R11=-6"}}), rrcE_TERMINATED_BY_EXIT);
  TearDown();
  SetUp();
  EXPECT_EQ(start({{"", "R11=-5"}}), 0u);
  EXPECT_EQ(session_.exitCount[1], 0);
}

TEST_F(ExitChains, ExitNameWithoutFunctionOrMissingLibraryIsInvalid) {
  // The bare library path has no function in brackets, so the name is refused although the library
  // exists.
  EXPECT_EQ(start({{std::string(XK_TEST_EXIT), ""}}), rrcE_USER_EXIT_INVALID);
  TearDown();
  SetUp();
  EXPECT_EQ(start({{"/nonexistent/libnone.so(Entry)", ""}}), rrcE_USER_EXIT_INVALID);
  EXPECT_EQ(std::string(context_.errorBlock.text1), "EXIT.CHANNEL");
}


// A message as the agent hands it to the message chain: the transmission header, then the data.
std::vector<uint8_t> message(const char* format, size_t dataLength) {
  // The data is filled with 'm', and the format must have all eight characters, because eight
  // bytes are copied from it.
  std::vector<uint8_t> m(kTransmissionHeaderLength + dataLength, 'm');
  std::memcpy(m.data() + kFormatOffset, format, 8);
  return m;
}

// Suppressing with -1 is a good result of the chain and not an error: the caller learns of it
// through the feedback, which is 268 unless the exit gives its own. When both exits choose a put
// authority, the last choice counts, so "F13=2" followed by "F13=1" gives 1.
TEST_F(ExitChains, MessageExitSuppressesWithFeedbackAndChoosesPutAuthority) {
  struct {
    std::string first, second;
    int32_t feedback, authority;
  } const cases[] = {
      {"R13=-1 K13=300", "", 300, 0},
      {"R13=-1", "", 268, 0},  // no feedback of its own
      {"F13=2", "F13=1", 0, 1},  // the later exit's choice stands
      {"F13=1", "F13=2", 0, 2},
      {"", "", 0, 0},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    ASSERT_EQ(start({}, {}, {{"", c.first}, {"", c.second}}), 0u);
    std::vector<uint8_t> m = message("XKSTR   ", 20);
    uint32_t length = uint32_t(m.size());
    uint8_t* out = nullptr;
    // Starting at -7 shows that both outputs are written even when the exits ask for nothing.
    int32_t feedback = -7, authority = -7;
    EXPECT_EQ(rriCallMsgExit(&context_, uint32_t(m.size()), &length, m.data(), &out, &feedback,
                             &authority),
              0u)
        << c.first;
    // Neither exit uses a buffer of its own, so the message comes back where it was.
    EXPECT_EQ(out, m.data());
    EXPECT_EQ(feedback, c.feedback) << c.first;
    EXPECT_EQ(authority, c.authority) << c.first << " / " << c.second;
    EXPECT_EQ(length, m.size());
  }
}

TEST_F(ExitChains, OnlyAMessageExitMaySuppress) {
  ASSERT_EQ(start({{"", "R14=-1"}}), 0u);
  std::vector<uint8_t> buffer(100, 0);
  uint32_t length = 40;
  EXPECT_EQ(send(buffer, length), rrcE_EXIT_ERROR);
}

// The count starts with the 428 bytes of the transmission header and adds each following header
// that its format field announces, as long as the header's stated length ends within the message.
TEST(MessageHeaders, BytesCountedOnlyWhileTheyFit) {
  const auto header = [](std::vector<uint8_t>& m, uint32_t at, const char* format,
                         uint32_t length) {
    std::memcpy(m.data() + at + 20, format, 8);  // the next header's format
    store_le32(m.data() + at + 8, length);
  };
  std::vector<uint8_t> plain = message("XKSTR   ", 50);
  EXPECT_EQ(messageHeaderBytes(plain.data(), uint32_t(plain.size())), 428u);
  // The result is 428 even for a 100-byte message, so it can be larger than the message length and
  // must not be subtracted from it unchecked.
  EXPECT_EQ(messageHeaderBytes(plain.data(), 100), 428u);  // shorter than the header

  std::vector<uint8_t> dist = message("XKHDIST ", 200);
  header(dist, 428, "XKSTR   ", 100);
  // 428 + 100 = 528, and the chain ends there because the next format is plain data.
  EXPECT_EQ(messageHeaderBytes(dist.data(), uint32_t(dist.size())), 528u);
  header(dist, 428, "XKHMDE  ", 100);
  store_le32(dist.data() + 528 + 8, 72);
  // The format now announces an extension at 528, whose own 72 bytes bring the count to 600.
  EXPECT_EQ(messageHeaderBytes(dist.data(), uint32_t(dist.size())), 600u);
  // The message has 428 + 200 = 628 bytes, and 528 + 101 = 629. The extension is left out and the
  // count stays at the last header that fitted.
  store_le32(dist.data() + 528 + 8, 101);  // one byte past the message
  EXPECT_EQ(messageHeaderBytes(dist.data(), uint32_t(dist.size())), 528u);
  // Added to 428 this length no longer fits a signed 32-bit number, so a signed sum would turn
  // negative and seem to fit.
  header(dist, 428, "XKSTR   ", 0x7FFFFFFF);
  EXPECT_EQ(messageHeaderBytes(dist.data(), uint32_t(dist.size())), 428u);

  std::vector<uint8_t> extension = message("XKHMDE  ", 100);
  store_le32(extension.data() + 428 + 8, 72);
  EXPECT_EQ(messageHeaderBytes(extension.data(), uint32_t(extension.size())), 500u);
  EXPECT_EQ(messageHeaderBytes(extension.data(), 432), 428u);  // length word cut off
}

// The message retry exit is named in single fields of the record and not in the exit lists, so
// these tests start with empty lists.
class RetryExit : public ExitChains {
 protected:
  xecReturnCode startRetry(const std::string& script) {
    // Replaces the client connection type from SetUp, and has to come before start, which hands
    // the definition to the entry and the init calls.
    def::setI32(definition_.data(), def::kChannelType, XKCHT_RECEIVER);
    uint8_t* d = definition_.data();
    std::memset(d + offsetof(def::Record, MsgRetryExitName), ' ', def::kExitNameWidth);
    std::memset(d + offsetof(def::Record, MsgRetryExitData), ' ', def::kExitDataWidth);
    std::memcpy(d + offsetof(def::Record, MsgRetryExitName), kExit.data(), kExit.size());
    std::memcpy(d + offsetof(def::Record, MsgRetryExitData), script.data(), script.size());
    return start({});
  }
  // Makes one retry call for a small message of 428 + 10 bytes. Response and interval go in with
  // the caller's values, so a test can see whether the exit changed them.
  xecReturnCode retry(int32_t& response, int32_t& interval) {
    std::vector<uint8_t> m = message("XKSTR   ", 10);
    uint32_t length = uint32_t(m.size());
    uint8_t* out = nullptr;
    return rriCallMsgRetryExit(&context_, uint32_t(m.size()), &length, m.data(), &out, 2053,
                               &response, &interval);
  }
};

TEST_F(RetryExit, ResponsesAndTheCallCount) {
  ASSERT_EQ(startRetry("R17=-1"), 0u);
  int32_t response = 9, interval = 1000;
  EXPECT_EQ(retry(response, interval), 0u);
  EXPECT_EQ(response, -1);
  EXPECT_EQ(retry(response, interval), 0u);
  EXPECT_EQ(session_.retryExit.callCount, 2u);
  const auto lines = calls();
  ASSERT_GE(lines.size(), 3u);
  // The first log line is the init call. The second is compared only up to its data: kind 15,
  // reason 17, index 1, and 438 both as length and as buffer size.
  EXPECT_EQ(lines[1].rfind("15 17 1 438 438 ", 0), 0u) << lines[1];
}

// The response -5 itself still reaches the caller. On the next call there is no exit to run, so
// the 9 put in beforehand stays, yet the call count goes on to 2.
TEST_F(RetryExit, SuppressedExitIsCalledNoMoreButCounted) {
  ASSERT_EQ(startRetry("R17=-5"), 0u);
  int32_t response = 9, interval = 1000;
  EXPECT_EQ(retry(response, interval), 0u);
  EXPECT_EQ(response, -5);
  EXPECT_EQ(interval, 1000);
  response = 9;
  EXPECT_EQ(retry(response, interval), 0u);
  EXPECT_EQ(response, 9);  // no exit any more
  EXPECT_EQ(session_.retryExit.callCount, 2u);
}

TEST_F(RetryExit, StoppedChannelIsDisabledAfterThreeCalls) {
  ASSERT_EQ(startRetry(""), 0u);
  int32_t response = 0, interval = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(retry(response, interval), 0u);
  // The state is changed directly in the entry between two calls. The fourth call finds it there
  // and fails with the channel's name as its text, without any change to the exit or its script.
  reinterpret_cast<RSTE*>(session_.statusEntry)->state = rriSTATE_STOPPED;
  EXPECT_EQ(retry(response, interval), rrcE_CHANNEL_DISABLED);
  EXPECT_EQ(std::string(context_.errorBlock.text1), "EXIT.CHANNEL");
}

// An unknown response is refused as in the send chain, with the inserts naming the retry exit and
// the retry call.
TEST_F(RetryExit, InvalidResponseIsAnExitError) {
  ASSERT_EQ(startRetry("R17=7"), 0u);
  int32_t response = 0, interval = 0;
  EXPECT_EQ(retry(response, interval), rrcE_EXIT_ERROR);
  EXPECT_EQ(context_.errorBlock.arith1, XKXT_CHANNEL_MSG_RETRY_EXIT);
  EXPECT_EQ(context_.errorBlock.arith2, XKXR_RETRY);
}

}  // namespace
}  // namespace xk
