// wznsamp2 against a running stand-in queue manager: requests put the way the gateway puts
// them, replies read from the reply queue.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <memory>

#include "halyard/front/child_process.h"
#include "platform/qmgr_fixture.h"
#include "xk_config.h"

extern char** environ;

namespace wzntest {
namespace {

const std::string kSample = XK_BIN_DIR "/wznsamp2";
// The correlation id that asks for a new session. Later requests carry the session's name there
// instead.
constexpr char kNewSession[] = "VDX!NEW_SESSION_CORRELID";

std::vector<std::string> ownEnvironment() {
  std::vector<std::string> env;
  // The array ends with a null pointer. The child is given a full copy of this environment.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

// The reply's descriptor matters as much as its page: messageId carries the session's name, and
// messageType tells whether the session goes on (XKMT_REQUEST) or is over (XKMT_REPLY).
struct Reply {
  XKMD md = XKMD_DEFAULT;
  std::string page;
  qmtest::Rc rc;
};

class SampleProgramTest : public qmtest::QmgrTest {
 protected:
  void SetUp() override {
    qmtest::QmgrTest::SetUp();
    // Both queues are defined before the child starts, since it is given its input queue by name
    // on the command line.
    ASSERT_EQ(0, qmtest::xkqm("define QM1 local WZNSAMP2"));
    ASSERT_EQ(0, qmtest::xkqm("define QM1 local REPLYQ"));
    sample_ = std::make_unique<RunningChild>(std::vector<std::string>{kSample, "WZNSAMP2", "QM1"},
                                             ownEnvironment(), std::string(XK_DATA_ROOT) + "/sample.out");
    conn_ = std::make_unique<qmtest::Conn>();
    reply_ = conn_->open("REPLYQ", XKOO_INPUT_SHARED);
  }
  void TearDown() override {
    // The order matters: the queue handle is closed while its connection lives, then the
    // connection and the child go, and the queue manager ends last.
    conn_->close(reply_);
    conn_.reset();
    sample_.reset();
    qmtest::QmgrTest::TearDown();
  }

  // A request of the session named (the new-session value for a new one), and the reply to it.
  Reply request(const std::string& session, const std::string& data) {
    XKMD md = XKMD_DEFAULT;
    md.messageType = XKMT_REQUEST;
    memset(md.correlationId, 0, sizeof md.correlationId);
    // Bytes beyond the name stay zero from the memset above, and a name longer than the field is
    // cut to fit.
    memcpy(md.correlationId, session.data(), std::min(session.size(), sizeof md.correlationId));
    memset(md.replyToQueueName, 0, sizeof md.replyToQueueName);
    memcpy(md.replyToQueueName, "REPLYQ", 6);
    EXPECT_EQ(qmtest::kOk, conn_->put1("WZNSAMP2", data, XKPMO_NO_SYNCPOINT, &md));
    Reply r;
    // The put has filled in md.messageId, and the sample returns it as the reply's correlation id.
    // Presetting it asks for the answer to this very request, and the check after the get confirms
    // that.
    memcpy(r.md.correlationId, md.messageId, sizeof md.messageId);
    r.rc = conn_->get(reply_, r.page, XKGMO_WAIT | XKGMO_NO_SYNCPOINT, 20000, &r.md, 100000);
    EXPECT_EQ(0, memcmp(r.md.correlationId, md.messageId, sizeof md.messageId));
    return r;
  }
  static std::string sessionOf(const Reply& r) {
    // The name is followed by zeros when shorter than the 24-byte field, so reading stops at the
    // first zero or at the field's end.
    return std::string(reinterpret_cast<const char*>(r.md.messageId),
                       strnlen(reinterpret_cast<const char*>(r.md.messageId), 24));
  }

  std::unique_ptr<qmtest::Conn> conn_;  // connected once the queue manager runs
  int32_t reply_ = -1;
  std::unique_ptr<RunningChild> sample_;
};

TEST(SampleProgramUsage, NoArgumentOrMoreThanTwoGiveTheUsageAndExitOne) {
  // The two lists give no argument and three, one too few and one too many for the queue and an
  // optional queue manager. The usage text repeats the program's path as it was started.
  for (std::vector<std::string> argv : {std::vector<std::string>{kSample},
                                        std::vector<std::string>{kSample, "A", "B", "C"}}) {
    ChildResult r = runChild(argv, {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\n" + kSample + " <InputQ> <InputQMgr>\n");
  }
}

TEST_F(SampleProgramTest, ASessionFromItsFirstPageToItsEnd) {
  Reply first = request(kNewSession, "&SERVER_SOFTWARE=lighttpd/1.4&REMOTE_USER=&moretext=zero");
  ASSERT_EQ(qmtest::kOk, first.rc);
  EXPECT_EQ(first.md.messageType, XKMT_REQUEST);
  EXPECT_EQ(sessionOf(first), "alpha");
  EXPECT_NE(first.page.find("<h1>Session (alpha) Information</h1>"), std::string::npos);
  EXPECT_EQ(first.page.find("zero"), std::string::npos) << "the first request's pairs are not listed";
  EXPECT_NE(first.page.find("/wzn-bin/alpha.xkf"), std::string::npos);

  // The name from the first reply goes back as the correlation id, which ties this request to the
  // same session.
  Reply second = request("alpha", "moretext=%3Cb%3Ea%2Bb+c");
  ASSERT_EQ(qmtest::kOk, second.rc);
  EXPECT_EQ(second.md.messageType, XKMT_REQUEST);
  EXPECT_NE(second.page.find("<B>moretext</B></TD><TD>&lt;b&gt;a+b c</TD>"), std::string::npos)
      << second.page;

  // This pair ends the session: the page has no form to continue with and the message type changes
  // to a plain reply.
  Reply last = request("alpha", "appExit=Exit");
  ASSERT_EQ(qmtest::kOk, last.rc);
  EXPECT_EQ(last.md.messageType, XKMT_REPLY);
  EXPECT_NE(last.page.find("End of session"), std::string::npos);

  Reply gone = request("alpha", "moretext=late");
  EXPECT_EQ(gone.md.messageType, XKMT_REPLY);
  EXPECT_NE(gone.page.find("Your session has gone, please restart"), std::string::npos);

  Reply again = request(kNewSession, "&SERVER_SOFTWARE=x");
  EXPECT_EQ(sessionOf(again), "alpha") << "the ended session's slot is free again";
}

TEST_F(SampleProgramTest, AFifthSessionGetsNoMoreSessions) {
  // None of these sessions is ended, so all four slots are still held when the fifth request
  // arrives.
  for (const char* name : {"alpha", "beta", "gamma", "delta"})
    EXPECT_EQ(sessionOf(request(kNewSession, "&SERVER_SOFTWARE=x")), name);
  Reply fifth = request(kNewSession, "&SERVER_SOFTWARE=x");
  EXPECT_EQ(fifth.md.messageType, XKMT_REPLY);
  EXPECT_NE(fifth.page.find("No more sessions, try later"), std::string::npos);
}

TEST_F(SampleProgramTest, AnUnknownSessionHasGone) {
  // The sample has just started and holds no session, so a name that looks like the start of
  // gamma's finds nothing.
  Reply r = request("gammXXXX", "moretext=1");
  ASSERT_EQ(qmtest::kOk, r.rc);
  EXPECT_EQ(r.md.messageType, XKMT_REPLY);
  EXPECT_NE(r.page.find("Your session has gone, please restart"), std::string::npos);
}

}  // namespace
}  // namespace wzntest
