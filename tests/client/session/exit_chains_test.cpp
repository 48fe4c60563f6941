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
#include "channel_context.h"
#include "channel_exits.h"
#include "client/conversation/transport_fixture.h"
#include "definition_fields.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "xkcxp.h"

namespace xk {
namespace {

const std::string kExit = std::string(XK_TEST_EXIT) + "(ScriptExit)";

struct ExitSpec {
  std::string name;  // empty: the scripted exit
  std::string data;
};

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
    std::memset(definition_.data() + offsetof(def::Record, AgentSecurityId), 7, 40);
    log_ = "/tmp/exit-log-" + std::to_string(getpid());
    unlink(log_.c_str());
    setenv("XK_EXIT_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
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
    std::memcpy(entryDefinition(), definition_.data(), rriCHANNEL_DEFINITION_RECORD_LENGTH);
    return rriInitExits(&context_, definition_.data());
  }
  uint8_t* entryDefinition() { return reinterpret_cast<RSTE*>(session_.statusEntry)->definition; }

  // The calls the exits saw, one line each: kind reason index length agent-length data.
  std::vector<std::string> calls() {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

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

TEST_F(ExitChains, InitCallsEachKindInOrderThenTermCallsAndUnloads) {
  ASSERT_EQ(start({{"", "s1"}}, {{"", "r1"}}, {{"", "m1"}, {"", "m2"}}), 0u);
  EXPECT_EQ(rriTermExits(&context_), 0u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"12 11 1 0 0 ", "12 11 2 0 0 ", "13 11 1 0 0 ",
                                               "14 11 1 0 0 ", "12 12 1 0 0 ", "12 12 2 0 0 ",
                                               "13 12 1 0 0 ", "14 12 1 0 0 "}));
  EXPECT_EQ(session_.exitEntries[1][0].loaded, 0u);
}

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
  EXPECT_EQ(lines[2].substr(0, 15), "13 14 1 30 4000");
  EXPECT_EQ(lines[3].substr(0, 15), "13 14 2 30 4000");
  EXPECT_EQ(lines[4].substr(0, 15), "13 14 2 32 4000");
}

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

TEST_F(ExitChains, CloseWithContinueLetsTheNextExitRunButTheResultStays) {
  ASSERT_EQ(start({{"", "R14=-6 F14=8"}, {"", "A14=1"}}), 0u);
  std::vector<uint8_t> buffer(4000, 0);
  uint32_t length = 28;
  EXPECT_EQ(send(buffer, length), rrcE_TERMINATED_BY_EXIT);
  EXPECT_EQ(calls().size(), 4u);
}

TEST_F(ExitChains, ExitBufferIsHandedOnAndItsDataComeBackIntoTheCallersBuffer) {
  ASSERT_EQ(start({{"", "B14=100"}, {"", "A14=3"}}), 0u);
  std::vector<uint8_t> buffer(4000, 0);
  std::memcpy(buffer.data(), "TSH ", 4);
  uint32_t length = 28;
  ASSERT_EQ(send(buffer, length), 0u);
  EXPECT_EQ(length, 103u);
  auto lines = calls();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "13 14 2 100 65536 54534820" + std::string("00000000"));
  EXPECT_EQ(buffer[99], 'X');
  EXPECT_EQ(buffer[100], 'A');
}

TEST_F(ExitChains, DataLongerThanTheBufferAreRefused) {
  ASSERT_EQ(start({{"", "A14=10"}}), 0u);
  std::vector<uint8_t> buffer(4000, 0);
  uint32_t length = 3995;
  EXPECT_EQ(send(buffer, length), rrcE_EXIT_ERROR);
  EXPECT_EQ(context_.errorBlock.arith1, XKXT_CHANNEL_SEND_EXIT);
  EXPECT_EQ(context_.errorBlock.arith2, XKXR_XMIT);
}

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
  EXPECT_EQ(start({{std::string(XK_TEST_EXIT), ""}}), rrcE_USER_EXIT_INVALID);
  TearDown();
  SetUp();
  EXPECT_EQ(start({{"/nonexistent/libnone.so(Entry)", ""}}), rrcE_USER_EXIT_INVALID);
  EXPECT_EQ(std::string(context_.errorBlock.text1), "EXIT.CHANNEL");
}

}  // namespace
}  // namespace xk
