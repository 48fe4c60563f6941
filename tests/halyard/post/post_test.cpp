// The gateway's request/reply flow against a running queue manager of the stand-in, reached as
// a client through its listener, with a back-end application on the queue manager's own
// interface answering the requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "halyard/cgi/recording_interface.h"
#include "halyard/services_fixture.h"
#include "qmgr_fixture.h"
#include "xk_gateway.h"
#include "xkrc.h"

namespace wzntest {
namespace {

using qmtest::xkqm;

const std::string kHeader = "Content-type:text/html\n\n";

std::string hex(const void* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(two, sizeof two, "%02x", static_cast<const uint8_t*>(bytes)[i]);
    out += two;
  }
  return out;
}

std::string hidden(const std::string& name, const std::string& value) {
  return "<INPUT NAME=\"" + name + "\" TYPE=\"hidden\" VALUE=\"" + value + "\">";
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class GatewayPost : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    std::string out;
    ASSERT_EQ(0, xkqm("create QM1", &out)) << out;
    qmtest::startQmgr(&daemon_);
    for (const char* q : {"REQ", "REPLY"}) ASSERT_EQ(0, xkqm(std::string("define QM1 local ") + q));
    writeFile("wzn.ini", "XKIGwQueueManager QM1\nXKIGwQueue REQ\nXKIGwReplyQueue REPLY\n"
                         "XKIGwWaitInterval 10000\n");
  }
  void TearDown() override {
    if (backend_ > 0) qmtest::waitChild(backend_);
    xkqm("stop QM1");
    ServicesTest::TearDown();
  }
  // Serves one request of REQ for each kind of reply (see wzn_backend.cpp).
  void startBackend(std::vector<std::string> kinds) {
    std::fflush(nullptr);
    backend_ = fork();
    if (backend_ == 0) {
      std::vector<char*> argv = {const_cast<char*>("wzn_backend"), const_cast<char*>("QM1"),
                                 const_cast<char*>("REQ")};
      for (std::string& k : kinds) argv.push_back(k.data());
      argv.push_back(nullptr);
      execv(WZN_BACKEND, argv.data());
      _exit(127);
    }
  }
  int backendEnded() {
    int code = qmtest::waitChild(backend_);
    backend_ = -1;
    return code;
  }
  std::unique_ptr<RecordingInterface> post(const std::string& body) {
    auto wi = std::make_unique<RecordingInterface>(body);
    XK_Gateway gateway(*wi);
    gateway.Post();
    return wi;
  }
  // The queue's depth, on a connection of its own that ends before the gateway connects.
  int32_t depth(const std::string& queue) {
    qmtest::Conn conn;
    int32_t hobj = conn.open(queue, XKOO_INQUIRE);
    int32_t n = conn.inqInt(hobj, XKIA_CURRENT_Q_DEPTH);
    conn.close(hobj);
    return n;
  }
  void putReply(const uint8_t (&correlationId)[XK_CORREL_ID_LENGTH], const std::string& page) {
    qmtest::Conn conn;
    XKMD md = XKMD_DEFAULT;
    md.messageType = 2;
    std::memcpy(md.format, "XKSTR   ", 8);
    std::memcpy(md.correlationId, correlationId, sizeof md.correlationId);
    ASSERT_EQ(qmtest::kOk, conn.put1("REPLY", kHeader + page, XKPMO_NO_SYNCPOINT, &md));
  }

  pid_t daemon_ = -1;
  pid_t backend_ = -1;
};

// No back-end answers: the request stays on its queue as the gateway built it, and the
// timed-out page names the message identifier it was given.
TEST_F(GatewayPost, RequestOnTheQueueAndTheTimedOutPage) {
  writeFile("wzn.ini", "XKIGwQueueManager QM1\nXKIGwQueue REQ\nXKIGwReplyQueue REPLY\n"
                       "XKIGwWaitInterval 300\n");
  auto wi = post("name=Smith&XKIGwQueue=OTHER&age=42");
  qmtest::Conn conn;
  int32_t hobj = conn.open("REQ", XKOO_INPUT_SHARED);
  XKMD md = XKMD_DEFAULT;
  std::string data;
  ASSERT_EQ(qmtest::kOk, conn.get(hobj, data, XKGMO_NO_WAIT, 0, &md));
  conn.close(hobj);
  EXPECT_EQ(data, std::string("&TEST_CONTEXT=1&name=Smith&age=42") + '\0');
  EXPECT_EQ(md.messageType, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(md.correlationId), 24), "VDX!NEW_SESSION_CORRELID");
  EXPECT_EQ(std::string(md.format, 8), "XKSTR   ");
  std::string replyTo(md.replyToQueueName, sizeof md.replyToQueueName);
  EXPECT_EQ(replyTo.substr(0, replyTo.find_last_not_of(std::string(" \0", 2)) + 1), "REPLY");

  const std::string& page = wi->text();
  EXPECT_NE(page.find("NAME=wznretry"), std::string::npos) << page;
  EXPECT_NE(page.find(hidden("XKIGwFormType", "StatusMessage")), std::string::npos) << page;
  EXPECT_NE(page.find(hidden("XKIGwCorrelId", hex(md.messageId, 24))), std::string::npos) << page;
  EXPECT_NE(page.find(hidden("XKIGwQueueManager", "QM1")), std::string::npos) << page;
  EXPECT_NE(page.find(hidden("XKIGwReplyQueue", "REPLY")), std::string::npos) << page;
}

// The first reply goes on with the conversation: its first form carries the session field, and
// the next request carries the session identifier back as its correlation identifier.
TEST_F(GatewayPost, ASessionGoesOnUntilAFinalReply) {
  startBackend({"session", "final"});
  auto first = post("a=1");
  ASSERT_EQ(first->headers.size(), 1u) << first->text();
  EXPECT_EQ(first->headers[0], (std::pair<std::string, std::string>("Content-type", "text/html")));
  std::string session(48, 'a');
  for (size_t i = 1; i < 48; i += 2) session[i] = '5';
  EXPECT_NE(first->text().find("<P>type=1 correl=" + hex("VDX!NEW_SESSION_CORRELID", 24)),
            std::string::npos) << first->text();
  EXPECT_NE(first->text().find("ACTION=\"/cgi-bin/wzngate\">\n" + hidden("XKIGwSessionId", session) +
                               "\n<INPUT NAME=a>"),
            std::string::npos) << first->text();
  EXPECT_EQ(count(first->text(), "XKIGwSessionId"), 1u);

  auto second = post("XKIGwSessionId=" + session + "&a=2");
  EXPECT_NE(second->text().find("<P>type=2 correl=" + session + "</P>"), std::string::npos)
      << second->text();
  EXPECT_EQ(count(second->text(), "XKIGwSessionId"), 0u);
  EXPECT_EQ(backendEnded(), 0);
}

TEST_F(GatewayPost, A20000ByteReplyIsGotAgainInABufferOfItsLengthAndWrittenWhole) {
  startTracing();
  startBackend({"big"});
  auto wi = post("a=1");
  EXPECT_EQ(wi->text().size(), 20000 - kHeader.size());
  EXPECT_EQ(wi->text().find_first_not_of('x', wi->text().find("</P>") + 4), std::string::npos);
  std::string trace = readFile(traceFile());
  size_t truncated = trace.find("XKGET ended with Comp Code 1 and reason code 2080");
  ASSERT_NE(truncated, std::string::npos);
  EXPECT_NE(trace.find("XKGET ended with Comp Code 0 and reason code 0", truncated),
            std::string::npos);
  EXPECT_EQ(backendEnded(), 0);
}

// A failed connect or put gives the plain-text page of its reason; a connect that failed is
// never followed by a put or a disconnect, a put that failed always by the disconnect.
TEST_F(GatewayPost, FailedCallsGiveThePlainTextPageOfTheirReason) {
  struct Row {
    const char* what;
    int32_t reason;
    uint32_t second;
    bool putAndDisconnect;
  } rows[] = {
      {"unknown request queue", XKRC_UNKNOWN_OBJECT_NAME, 0x40001030, true},
      {"queue manager not running", XKRC_Q_MGR_NOT_AVAILABLE, 0x40001029, false},
  };
  startTracing();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.putAndDisconnect)
      writeFile("wzn.ini", "XKIGwQueueManager QM1\nXKIGwQueue NO.SUCH.Q\nXKIGwReplyQueue REPLY\n");
    else
      ASSERT_EQ(0, xkqm("stop QM1"));
    size_t traced = readFile(traceFile()).size();
    auto wi = post("a=1");
    ASSERT_EQ(wi->headers.size(), 1u);
    EXPECT_EQ(wi->headers[0].second, "text/plain");
    EXPECT_EQ(wi->text(), catalogueText(0x40001002, 2, r.reason, "TEST") + "\n" +
                              catalogueText(r.second, 2, r.reason, "TEST"));
    std::string trace = readFile(traceFile()).substr(traced);
    EXPECT_EQ(trace.find("Entering XKPUT1") != std::string::npos, r.putAndDisconnect);
    EXPECT_EQ(trace.find("XKDISC ended with Comp Code 0") != std::string::npos, r.putAndDisconnect);
  }
}

// A re-poll from the timed-out page puts nothing; with wznretry it gets the reply for its own
// correlation identifier only, without it (or without a valid identifier) it gets nothing.
TEST_F(GatewayPost, RepollsGetOnlyTheirOwnReply) {
  uint8_t mine[XK_CORREL_ID_LENGTH], theirs[XK_CORREL_ID_LENGTH];
  std::memset(mine, 0x3C, sizeof mine);
  std::memset(theirs, 0x3D, sizeof theirs);
  putReply(theirs, "theirs");
  putReply(mine, "mine");
  const std::string repoll = "XKIGwFormType=StatusMessage&XKIGwCorrelId=" + hex(mine, 24);
  struct Row {
    std::string body;
    std::string page;
    int32_t left;
  } rows[] = {
      {repoll, catalogueText(0x40001001, 0, 0, "TEST"), 2},
      {"XKIGwFormType=StatusMessage&wznretry=Ask+again", catalogueText(0x40001001, 0, 0, "TEST"), 2},
      {repoll + "&wznretry=Ask+again", "mine", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.body);
    auto wi = post(r.body);
    EXPECT_EQ(wi->text(), r.page);
    EXPECT_EQ(depth("REPLY"), r.left);
    EXPECT_EQ(depth("REQ"), 0);
  }
}

}  // namespace
}  // namespace wzntest
