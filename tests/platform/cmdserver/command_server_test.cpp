// The command server of the stand-in answering xkExecute: generic inquiries, the failed and
// unknown commands, and each option that shapes its answers, against a running queue manager.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pid_file.h"
#include "qmgr_fixture.h"
#include "xk_config.h"
#include "xkbag.h"
#include "xkrc.h"

namespace {

using qmtest::Rc;
using qmtest::xkqm;

// The first number is the command given to xkExecute, and the other two are selectors of string
// items in the admin and response bags.
constexpr int32_t kInquireQueue = 13, kQueueName = 2016, kQueueDescription = 2013;

// The tests share one connection and one set of bags. inquire fills admin_ and responses_, and the
// small readers below then look into responses_, so their results refer to the latest call. The
// helpers leave their own codes in rc_, which most callers ignore. The outcome of xkExecute is
// returned apart from it.
class CommandServer : public qmtest::QmgrTest {
 protected:
  void SetUp() override {
    QmgrTest::SetUp();
    for (const char* q : {"APP.Q1", "APP.Q2", "APP.Q3", "OTHER.Q"})
      ASSERT_EQ(0, xkqm(std::string("define QM1 local ") + q));
    conn_ = std::make_unique<qmtest::Conn>();
  }
  // The bags and the connection go while the queue manager still runs. The result of the command
  // server's stop is not checked, because a test may have started none or seen it die.
  void TearDown() override {
    deleteBags();
    conn_.reset();
    xkqm("cmdserver QM1 stop");
    QmgrTest::TearDown();
  }
  void startServer(const std::string& options = "") {
    std::string out;
    ASSERT_EQ(0, xkqm("cmdserver QM1 start " + options, &out)) << out;
    // The command's output begins with the server's process id, and stol stops at the first
    // character that is no digit. The id is kept for the test that kills the server.
    server_ = pid_t(std::stol(out));
  }
  void restartServer(const std::string& options = "") {
    // The stop must succeed with no server running as well: the options test comes here before it
    // has started one.
    ASSERT_EQ(0, xkqm("cmdserver QM1 stop"));
    startServer(options);
  }
  void deleteBags() {
    for (XKHBAG* b : {&admin_, &responses_, &options_}) {
      if (*b != XKHB_NONE) xkDeleteBag(b, &rc_.cc, &rc_.reason);
      *b = XKHB_NONE;
    }
  }
  // xkExecute of an inquiry of the queues the name or prefix names, with a wait when given, on
  // the test's connection or the one given.
  Rc inquire(const std::string& name, int32_t wait = 0, int32_t hconn = -1) {
    // Dropping the bags of the call before keeps old responses out of the new count. Handles taken
    // from response() must not be used after this.
    deleteBags();
    xkCreateBag(XKCBO_ADMIN_BAG, &admin_, &rc_.cc, &rc_.reason);
    xkCreateBag(XKCBO_ADMIN_BAG, &responses_, &rc_.cc, &rc_.reason);
    xkAddString(admin_, kQueueName, int32_t(name.size()), name.c_str(), &rc_.cc, &rc_.reason);
    // Without a wait options_ stays XKHB_NONE, so xkExecute gets no options bag at all.
    if (wait != 0) {
      xkCreateBag(XKCBO_NONE, &options_, &rc_.cc, &rc_.reason);
      xkAddInteger(options_, XKIACF_WAIT_INTERVAL, wait, &rc_.cc, &rc_.reason);
    }
    Rc r;
    // The two zeros stand where a caller could pass open queues of its own for the request and the
    // replies. With zeros the call uses the command queue and a temporary reply queue, which is
    // what the leftover check counts.
    xkExecute(hconn == -1 ? conn_->h : hconn, kInquireQueue, options_, admin_, responses_, 0, 0,
              &r.cc, &r.reason);
    return r;
  }
  int32_t responseCount() {
    // Starting from -1 keeps a count that could not be taken from looking like an empty set of
    // responses.
    int32_t n = -1;
    xkCountItems(responses_, XKHA_BAG_HANDLE, &n, &rc_.cc, &rc_.reason);
    return n;
  }
  XKHBAG response(int32_t i) {
    XKHBAG nested = XKHB_NONE;
    xkInquireBag(responses_, XKHA_BAG_HANDLE, i, &nested, &rc_.cc, &rc_.reason);
    return nested;
  }
  int32_t integer(XKHBAG bag, int32_t selector) {
    // No test expects -99, so an inquiry that leaves v untouched fails the comparison that
    // follows.
    int32_t v = -99;
    xkInquireInteger(bag, selector, XKIND_NONE, &v, &rc_.cc, &rc_.reason);
    return v;
  }
  std::string text(XKHBAG bag, int32_t selector) {
    // The buffer has to hold the description that oversize=10000 produces. The length is clipped
    // to the buffer before the string is built from it.
    std::vector<char> buffer(20000);
    int32_t length = 0;
    xkInquireString(bag, selector, XKIND_NONE, int32_t(buffer.size()), buffer.data(), &length,
                    nullptr, &rc_.cc, &rc_.reason);
    std::string s(buffer.data(), size_t(std::min<int32_t>(length, int32_t(buffer.size()))));
    // For a value of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < responseCount(); ++i) out.push_back(text(response(i), kQueueName));
    return out;
  }
  // Only the temporary reply queue of the inquiry itself is left of all the inquiries made.
  void expectOnlyOwnReplyQueue() {
    // A server without options answers normally. The inquiry matches its own reply queue too, so
    // the clean count is 1 and a queue left by an earlier call would make it 2.
    restartServer();
    EXPECT_EQ((Rc{0, 0}), inquire("XKAI.REPLY.*"));
    EXPECT_EQ(1, responseCount());
  }

  std::unique_ptr<qmtest::Conn> conn_;
  Rc rc_;
  XKHBAG admin_ = XKHB_NONE, responses_ = XKHB_NONE, options_ = XKHB_NONE;
  pid_t server_ = -1;
};

TEST_F(CommandServer, GenericInquiryGivesOneNestedSystemBagPerQueueInOrder) {
  startServer();
  ASSERT_EQ((Rc{0, 0}), inquire("APP.*"));
  EXPECT_EQ((std::vector<std::string>{"APP.Q1", "APP.Q2", "APP.Q3"}), names());
  for (int32_t i = 0; i < 3; ++i) {
    // The last response of the set alone carries control 1. For three queues the controls run 0,
    // 0, 1 and the sequence numbers 1, 2, 3.
    EXPECT_EQ(i == 2 ? 1 : 0, integer(response(i), XKIASY_CONTROL));
    EXPECT_EQ(i + 1, integer(response(i), XKIASY_MSG_SEQ_NUMBER));
    xkSetInteger(response(i), XKIASY_COMP_CODE, XKIND_NONE, 1, &rc_.cc, &rc_.reason);
    EXPECT_EQ(XKRC_SYSTEM_BAG_NOT_ALTERABLE, rc_.reason);
  }
  // These two items are read from the outer bag and give the result of the whole set, not of one
  // queue.
  EXPECT_EQ(0, integer(responses_, XKIASY_COMP_CODE));
  EXPECT_EQ(0, integer(responses_, XKIASY_REASON));
  ASSERT_EQ((Rc{0, 0}), inquire("OTHER.Q"));
  EXPECT_EQ((std::vector<std::string>{"OTHER.Q"}), names());
  expectOnlyOwnReplyQueue();
}

TEST_F(CommandServer, WithoutACommandServerNothingIsPut) {
  EXPECT_EQ((Rc{2, XKRC_CMD_SERVER_NOT_AVAILABLE}), inquire("APP.*"));
  int32_t hobj = conn_->open("SYSTEM.ADMIN.COMMAND.QUEUE", XKOO_INQUIRE);
  EXPECT_EQ(0, conn_->inqInt(hobj, XKIA_CURRENT_Q_DEPTH));
  conn_->close(hobj);
}

TEST_F(CommandServer, NamesThatMatchNothingAndUnknownCommandsGetOneFailedResponse) {
  startServer();
  // xkExecute reports just that the command failed. The actual reason has to be read from the
  // nested response.
  EXPECT_EQ((Rc{2, XKRCCF_COMMAND_FAILED}), inquire("NO.SUCH.*"));
  ASSERT_EQ(1, responseCount());
  EXPECT_EQ(XKRC_UNKNOWN_OBJECT_NAME, integer(response(0), XKIASY_REASON));
  // inquire sends one fixed command, so the bags for the unknown command 99 are built here, with
  // nothing added to the admin bag.
  deleteBags();
  xkCreateBag(XKCBO_ADMIN_BAG, &admin_, &rc_.cc, &rc_.reason);
  xkCreateBag(XKCBO_ADMIN_BAG, &responses_, &rc_.cc, &rc_.reason);
  Rc r;
  xkExecute(conn_->h, 99, XKHB_NONE, admin_, responses_, 0, 0, &r.cc, &r.reason);
  EXPECT_EQ((Rc{2, XKRCCF_COMMAND_FAILED}), r);
  ASSERT_EQ(1, responseCount());
  EXPECT_EQ(XKRCCF_CFH_COMMAND_ERROR, integer(response(0), XKIASY_REASON));
}

// Each option of the server against a generic inquiry of three queues.
TEST_F(CommandServer, OptionsShapeTheAnswersAsXkExecuteSeesThem) {
  struct Row {
    const char* options;
    int32_t wait;
    Rc result;
    int32_t responses;
  } rows[] = {
      {"delay=1500", 500, {2, XKRC_NO_MSG_AVAILABLE}, 0},
      {"stop-after=2", 1000, {1, XKRC_NO_MSG_AVAILABLE}, 2},
      {"script=0,2,0", 0, {1, XKRCCF_COMMAND_FAILED}, 3},
      {"script=2,2", 0, {2, XKRCCF_COMMAND_FAILED}, 2},
      {"oversize=10000", 0, {0, 0}, 3},
      {"malformed=length", 0, {2, XKRC_BAG_CONVERSION_ERROR}, 0},
      {"malformed=version", 0, {2, XKRC_BAG_CONVERSION_ERROR}, 0},
      {"malformed=type", 0, {2, XKRC_BAG_CONVERSION_ERROR}, 0},
      {"strays=2", 0, {0, 0}, 3},
  };
  // A wait that runs out fails the call when nothing came (delay 1500 against a wait of 500) but
  // gives completion code 1 when some responses did (two of three with stop-after=2). In the same
  // way script=0,2,0 yields a partial result and script=2,2 a failed one.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.options);
    restartServer(r.options);
    EXPECT_EQ(r.result, inquire("APP.*", r.wait));
    EXPECT_EQ(r.responses, responseCount());
    if (std::string(r.options) == "oversize=10000") {
      EXPECT_GE(text(response(0), kQueueDescription).size(), 9000u);
    }
    // The check runs for the failing rows too: a call that gives up or meets a malformed response
    // must still remove its reply queue.
    expectOnlyOwnReplyQueue();
  }
}

TEST_F(CommandServer, ScriptIsUsedUpByOneSet) {
  startServer("script=2");
  EXPECT_EQ((Rc{2, XKRCCF_COMMAND_FAILED}), inquire("APP.*"));
  // The one entry of the script went to the first inquiry, so this one is answered from the queues
  // themselves.
  EXPECT_EQ((Rc{0, 0}), inquire("APP.*"));
  EXPECT_EQ(3, responseCount());
}

TEST_F(CommandServer, ServerThatDiesInASetLeavesTheResponsesItSent) {
  startServer("die-after=1");
  EXPECT_EQ((Rc{1, XKRC_NO_MSG_AVAILABLE}), inquire("APP.*", 1000));
  EXPECT_EQ(1, responseCount());
  // Its queue is no longer read.
  EXPECT_EQ((Rc{2, XKRC_CMD_SERVER_NOT_AVAILABLE}), inquire("APP.*"));
}

TEST_F(CommandServer, KilledServerMidSetAndStoppedServer) {
  startServer("delay=400");
  // The child kills the server after 200 ms, within the 400 ms delay. No response has been sent by
  // then, so the wait of 1000 ms ends with completion code 2 rather than 1.
  pid_t killer = ::fork();
  if (killer == 0) {
    ::usleep(200000);
    ::kill(server_, SIGKILL);
    ::_exit(0);
  }
  EXPECT_EQ((Rc{2, XKRC_NO_MSG_AVAILABLE}), inquire("APP.*", 1000));
  qmtest::waitChild(killer);
  // The killed server had no chance to tidy up, and a plain start must work all the same.
  startServer();
  EXPECT_EQ((Rc{0, 0}), inquire("APP.*"));
  ASSERT_EQ(0, xkqm("cmdserver QM1 stop"));
  EXPECT_EQ((Rc{2, XKRC_CMD_SERVER_NOT_AVAILABLE}), inquire("APP.*"));
  startServer();
  ASSERT_EQ(0, xkqm("stop QM1"));
  // Stopping the queue manager has to end its command server as well, so the pid file must name no
  // live process. The daemon is then started again for TearDown to stop.
  EXPECT_EQ(0, xkqm::livePidOf(std::string(XK_DATA_ROOT) + "/qmgrs/QM1/xkcmdsv.pid"));
  startDaemon();
}

TEST_F(CommandServer, CallerKilledMidCallLeavesNoTemporaryQueue) {
  startServer("delay=2000");
  std::fflush(nullptr);
  pid_t caller = ::fork();
  if (caller == 0) {
    // The child makes a connection of its own instead of using the one inherited from the parent.
    // It is killed after 500 ms, while the answer is held back for 2000 ms, so it dies inside
    // xkExecute.
    qmtest::Conn own;
    inquire("APP.*", 10000, own.h);
    ::_exit(0);
  }
  ::usleep(500000);
  ::kill(caller, SIGKILL);
  qmtest::waitChild(caller);
  expectOnlyOwnReplyQueue();
}

}  // namespace
