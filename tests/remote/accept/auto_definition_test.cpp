// A client calling a server-connection channel that is not defined, on a queue manager that
// defines channels automatically through its auto-definition exit: the definition is made
// from the model and stored, or the exit vetoes it; either way an event message in the
// command format tells, and its bytes decode as the monitoring programs read them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <map>

#include "session_pair_fixture.h"
#include "xkcxp.h"
#include "xkrc.h"

namespace pair {
namespace {

constexpr char kEventQueue[] = "SYSTEM.ADMIN.CHANNEL.EVENT";
constexpr int32_t kQmgrName = 2015, kChannelName = 3501, kConnectionName = 3506,
                  kChannelType = 1511, kReasonQualifier = 1013, kInsert1 = 1070;
constexpr int32_t kSuppressedByExit = 4085;

// The event as a monitoring program reads it: header words and parameters by id, in order.
struct Event {
  int32_t header[9] = {};
  std::vector<int32_t> ids;
  std::map<int32_t, int32_t> numbers;
  std::map<int32_t, std::string> texts;
};

int32_t word(const std::string& data, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, data.data() + at, 4);
  return v;
}

// Every structure length is checked against the bytes that arrived.
bool decode(const std::string& data, Event& e) {
  if (data.size() < 36) return false;
  for (int i = 0; i < 9; ++i) e.header[i] = word(data, size_t(i) * 4);
  size_t at = 36;
  for (int32_t n = 0; n < e.header[8]; ++n) {
    if (at + 16 > data.size()) return false;
    const int32_t type = word(data, at), length = word(data, at + 4), id = word(data, at + 8);
    if (length < 16 || length % 4 != 0 || at + size_t(length) > data.size()) return false;
    e.ids.push_back(id);
    if (type == 3) {
      if (length != 16) return false;
      e.numbers[id] = word(data, at + 12);
    } else if (type == 4) {
      const int32_t textLength = word(data, at + 16);
      if (word(data, at + 12) != 0 || textLength < 0 || 20 + textLength > length) return false;
      e.texts[id] = data.substr(at + 20, size_t(textLength));
    } else {
      return false;
    }
    at += size_t(length);
  }
  return at == data.size();
}

class AutoDefinition : public SessionPair {
 protected:
  // The steps of the listener's auto-definition exit.
  virtual const char* script() const = 0;
  void SetUp() override {
    // The listener's exit reads its steps from its environment.
    setenv("XK_AUTODEF_SCRIPT", script(), 1);
    SessionPair::SetUp();
    std::string out;
    ASSERT_EQ(0, qmtest::xkqm("alter QM1 qmgr CHANNEL_AUTO_DEF_EVENT=1", &out)) << out;
    const std::string exit = std::string(XK_TEST_EXIT) + "(ScriptAutoDefExit)";
    ASSERT_EQ(0, qmtest::xkqm("alter QM1 qmgr 'CHANNEL_AUTO_DEF_EXIT=" + exit + "'", &out)) << out;
    channel_ = "AUTO.SVRCONN";
  }
  void TearDown() override {
    SessionPair::TearDown();
    unsetenv("XK_AUTODEF_SCRIPT");
  }
  bool defined() { return qmtest::xkqm("channel QM1 alter AUTO.SVRCONN BatchSize=50") == 0; }
  // The one event on the queue, read over a connection on a channel that exists.
  Event event() {
    Event e;
    channel_ = kChannel;
    defineServerChannel({});
    EXPECT_EQ(connect({}), qmtest::kOk);
    std::string data;
    XKMD md;
    EXPECT_EQ(takeMessage(kEventQueue, data, md), qmtest::kOk);
    EXPECT_EQ(std::string(md.format, 8), "XKEVENT ");
    EXPECT_EQ(md.messageType, XKMT_DATAGRAM);
    EXPECT_TRUE(decode(data, e)) << data.size();
    std::string more;
    EXPECT_EQ(takeMessage(kEventQueue, more, md).reason, XKRC_NO_MSG_AVAILABLE);
    disconnect();
    return e;
  }
};

class AutoDefinitionMade : public AutoDefinition {
  const char* script() const override { return "D=made.by.exit"; }
};
class AutoDefinitionVetoed : public AutoDefinition {
  const char* script() const override { return "R=-1 F=301"; }
};

TEST_F(AutoDefinitionMade, ServesTheClientIsStoredAndAnnounced) {
  ASSERT_EQ(connect({}), qmtest::kOk);
  putAndGet("on a channel defined for me");
  EXPECT_EQ(disconnect(), qmtest::kOk);
  // Loaded, called for a server connection, ended: all in the listener.
  std::vector<std::string> calls;
  for (const ExitCall& c : exitCalls())
    calls.push_back(std::to_string(c.kind) + " " + std::to_string(c.reason));
  EXPECT_EQ(calls, (std::vector<std::string>{"16 11", "16 27", "16 12"}));
  EXPECT_TRUE(defined());

  const Event e = event();
  EXPECT_EQ((std::vector<int32_t>(e.header, e.header + 8)),
            (std::vector<int32_t>{7, 36, 1, 46, 1, 1, 0, XKRC_CHANNEL_AUTO_DEF_OK}));
  EXPECT_EQ(e.ids, (std::vector<int32_t>{kQmgrName, kChannelName, kChannelType, kConnectionName}));
  EXPECT_EQ(e.texts.at(kQmgrName), "QM1");
  EXPECT_EQ(e.texts.at(kChannelName), "AUTO.SVRCONN");
  EXPECT_EQ(e.numbers.at(kChannelType), XKCHT_SVRCONN);
  EXPECT_EQ(e.texts.at(kConnectionName), "127.0.0.1");
}

TEST_F(AutoDefinitionVetoed, RefusesTheClientStoresNothingAndAnnouncesTheFeedback) {
  EXPECT_EQ(connect({}).cc, XKCC_FAILED);
  EXPECT_FALSE(defined());
  const Event e = event();
  EXPECT_EQ((std::vector<int32_t>(e.header, e.header + 8)),
            (std::vector<int32_t>{7, 36, 1, 46, 1, 1, 2, XKRC_CHANNEL_AUTO_DEF_ERROR}));
  EXPECT_EQ(e.ids, (std::vector<int32_t>{kQmgrName, kChannelName, kReasonQualifier, kInsert1,
                                         kChannelType, kConnectionName}));
  EXPECT_EQ(e.texts.at(kChannelName), "AUTO.SVRCONN");
  EXPECT_EQ(e.numbers.at(kReasonQualifier), kSuppressedByExit);
  EXPECT_EQ(e.numbers.at(kInsert1), 301);
  EXPECT_EQ(e.numbers.at(kChannelType), XKCHT_SVRCONN);
}

}  // namespace
}  // namespace pair
