// Target puts through the agent's put-queue cache, message retry, the queue manager's
// quiescing and the dead-letter fallback, against a running queue manager.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "byte_codec.h"
#include "channel_exits.h"
#include "channel_def_layout.h"
#include "put.h"
#include "remote/put/put_fixture.h"
#include "return_codes.h"

namespace xk::test {
namespace {

using wire::ChannelDefinition;
using Clock = std::chrono::steady_clock;
constexpr const char* kDlq = "SYSTEM.DEAD.LETTER.QUEUE";

class MessagePutTest : public PutTest {
 protected:
  // The offset is set through a free function, so it outlives the fixture object; without this
  // reset, a test that moved the cache clock would leave later tests with queues that look idle.
  // GoogleTest runs TearDown even when an ASSERT ends the body early.
  void TearDown() override {
    put::setCacheClockOffsetForTests(0);
    PutTest::TearDown();
  }
};

// Two puts leave a single output handle, which shows that the second took the cached one instead
// of opening the queue again. The handle closes only when the agent's queue array is freed.
TEST_F(MessagePutTest, PutGoesToTheQueueWhichStaysOpenInTheCache) {
  define("define QM1 local TARGET");
  AgentContext a;
  ASSERT_EQ(0u, put(a, "TARGET", "hello"));
  ASSERT_EQ(0u, put(a, "TARGET", "again"));
  auto all = browse("TARGET");
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("hello", all[0].data);
  EXPECT_EQ(1, openOutputCount("TARGET"));
  EXPECT_EQ(0u, rriFreeQueueArray(a.get()));
  EXPECT_EQ(0, openOutputCount("TARGET"));
}

// A depth limit of 0 makes every attempt fail as full. With 3 retries spaced 60 ms apart, the call
// must last at least 3 * 60 = 180 ms before the message is dead-lettered.
TEST_F(MessagePutTest, FullQueueIsRetriedPausedThenDeadLetteredWith2053) {
  define("define QM1 local TARGET MAX_Q_DEPTH=0");
  AgentContext a;
  a.setField(offsetof(ChannelDefinition, MsgRetryCount), 3);
  a.setField(offsetof(ChannelDefinition, MsgRetryInterval), 60);
  std::atomic<bool> done{false};
  std::atomic<int> pausedSeen{0};
  // The put blocks this thread for the whole retry period, so a second thread samples the channel
  // state every 5 ms to catch the pause between attempts.
  std::thread watcher([&] {
    while (!done) {
      if (a.entry().state == rriSTATE_PAUSED) pausedSeen = 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto start = Clock::now();
  // EXPECT rather than ASSERT: an early return here would destroy a thread that is still joinable,
  // and that terminates the process.
  EXPECT_EQ(0u, put(a, "TARGET", "full"));
  auto elapsed = Clock::now() - start;
  // The flag must be set before the join, since the watcher loops until it sees it.
  done = true;
  watcher.join();
  EXPECT_GE(elapsed, std::chrono::milliseconds(180));
  EXPECT_EQ(1, pausedSeen.load());
  EXPECT_EQ(rriSTATE_RUNNING, a.entry().state);
  auto dead = browse(kDlq);
  ASSERT_EQ(1u, dead.size());
  // The reason follows the 4-byte identifier and the 4-byte version in the dead-letter header,
  // hence offset 8.
  EXPECT_EQ(uint32_t(XKRC_Q_FULL),
            load_le32(reinterpret_cast<const uint8_t*>(dead[0].data.data()) + 8));
  EXPECT_EQ(1u, a.get()->session->deadLettered);
}

struct StraightCase {
  const char* name;
  // An empty string means the test defines no queue, so the open itself fails.
  const char* queueArgs;  // the target's definition, or none
  int32_t retryCount;
  int32_t reason;         // the dead-letter reason
};

class StraightToDlqTest : public MessagePutTest,
                          public ::testing::WithParamInterface<StraightCase> {};

TEST_P(StraightToDlqTest, MessageGoesToTheDeadLetterQueueWithoutWaiting) {
  const StraightCase& c = GetParam();
  if (c.queueArgs[0]) define(std::string("define QM1 ") + c.queueArgs);
  AgentContext a;
  a.setField(offsetof(ChannelDefinition, MsgRetryCount), c.retryCount);
  // One wait of 2000 ms would already break the 1500 ms limit below, so passing proves that no
  // retry interval was slept through.
  a.setField(offsetof(ChannelDefinition, MsgRetryInterval), 2000);
  auto start = Clock::now();
  EXPECT_EQ(0u, put(a, "TARGET", "payload"));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  auto dead = browse(kDlq);
  ASSERT_EQ(1u, dead.size());
  const uint8_t* h = reinterpret_cast<const uint8_t*>(dead[0].data.data());
  EXPECT_EQ(c.reason, int32_t(load_le32(h + 8)));
  EXPECT_EQ(blank("TARGET", 48), std::string(reinterpret_cast<const char*>(h) + 12, 48));
}

// The first case has a retryable reason but a retry count of 0. The other two allow 3 retries, yet
// their reasons come from the destination itself and lead straight to the dead-letter queue.
INSTANTIATE_TEST_SUITE_P(
    Cases, StraightToDlqTest,
    ::testing::Values(StraightCase{"NoRetryCount", "local TARGET MAX_Q_DEPTH=0", 0, 2053},
                      StraightCase{"UnknownQueueIsNotRetried", "", 3, 2085},
                      StraightCase{"ModelQueueIsRefused", "model TARGET", 3, 2057}),
    [](const auto& info) { return std::string(info.param.name); });

// The original format, character set and encoding move into the header, while the message's own
// descriptor describes the header instead. The message identifier is kept, so the dead letter can
// still be matched to its original.
TEST_F(MessagePutTest, DeadLetterMessageCarriesItsHeaderByteByByte) {
  AgentContext a;
  XKMD md = XKMD_DEFAULT;
  std::memcpy(md.format, "XKSTR   ", 8);
  md.characterSet = 819;
  md.encoding = 273;
  std::memcpy(md.messageId, "MESSAGE-ID-0123456789ABC", 24);
  ASSERT_EQ(0u, put(a, "MISSING", "body", &md));
  auto dead = browse(kDlq);
  ASSERT_EQ(1u, dead.size());
  const std::string& d = dead[0].data;
  // The header takes 172 bytes and the body follows it directly, so "body" gives 176 in all. The
  // offsets below are fixed positions in that layout.
  ASSERT_EQ(172u + 4u, d.size());
  const uint8_t* h = reinterpret_cast<const uint8_t*>(d.data());
  EXPECT_EQ("DLH ", d.substr(0, 4));
  EXPECT_EQ(1u, load_le32(h + 4));
  EXPECT_EQ(2085u, load_le32(h + 8));
  EXPECT_EQ(blank("MISSING", 48), d.substr(12, 48));
  EXPECT_EQ(blank("", 48), d.substr(60, 48));
  EXPECT_EQ(273u, load_le32(h + 108));
  EXPECT_EQ(819u, load_le32(h + 112));
  EXPECT_EQ("XKSTR   ", d.substr(116, 8));
  EXPECT_EQ(6u, load_le32(h + 124));
  EXPECT_EQ(blank("remote_tests", 28), d.substr(128, 28));
  for (char ch : d.substr(156, 16)) EXPECT_TRUE(ch >= '0' && ch <= '9') << d.substr(156, 16);
  EXPECT_EQ("body", d.substr(172));
  EXPECT_EQ("XKDEAD  ", std::string(dead[0].md.format, 8));
  // The descriptor's encoding applies to the header's integers, so it is the native one; the 273
  // given by the sender is found at offset 108.
  EXPECT_EQ(XKENC_NATIVE, dead[0].md.encoding);
  EXPECT_EQ(0, std::memcmp(dead[0].md.messageId, md.messageId, 24));
}

TEST_F(MessagePutTest, RetriedPutEndingWithAWarningCountsAsPut) {
  define("define QM1 local TARGET");
  // The trailing 1 limits the fault to one failure, so the first retry reaches the queue and ends
  // with the priority warning. Treating that warning as a failure would put the message twice or
  // dead-letter a message already delivered.
  define("fault QM1 PUT TARGET 2053 1");
  AgentContext a;
  a.setField(offsetof(ChannelDefinition, MsgRetryCount), 2);
  a.setField(offsetof(ChannelDefinition, MsgRetryInterval), 10);
  XKMD md = XKMD_DEFAULT;
  md.priority = 12;  // above the queue manager's maximum: put with a warning
  EXPECT_EQ(0u, put(a, "TARGET", "late", &md));
  EXPECT_EQ(1u, browse("TARGET").size());
  EXPECT_EQ(0u, browse(kDlq).size());
}

TEST_F(MessagePutTest, DeletedQueueUnderACachedHandleIsReopened) {
  define("define QM1 local TARGET");
  AgentContext a;
  ASSERT_EQ(0u, put(a, "TARGET", "one"));
  // The fault is set after the first put, so it strikes a handle that is already cached. It clears
  // after one failure, and the put through the reopened handle succeeds, leaving two messages.
  define("fault QM1 PUT TARGET 2052 1");
  EXPECT_EQ(0u, put(a, "TARGET", "two"));
  EXPECT_EQ(2u, browse("TARGET").size());
  EXPECT_EQ(0u, browse(kDlq).size());
}

TEST_F(MessagePutTest, QueueThatKeepsAnsweringDeletedIsReopenedOnceThenDeadLettered) {
  define("define QM1 local TARGET");
  AgentContext a;
  ASSERT_EQ(0u, put(a, "TARGET", "one"));
  // Without a count the fault does not clear, so reopening cannot help. The call must still end,
  // with the message dead-lettered under the reason of the failed put, 2052.
  define("fault QM1 PUT TARGET 2052");
  EXPECT_EQ(0u, put(a, "TARGET", "two"));
  auto dead = browse(kDlq);
  ASSERT_EQ(1u, dead.size());
  EXPECT_EQ(2052u, load_le32(reinterpret_cast<const uint8_t*>(dead[0].data.data()) + 8));
}

struct NoDlqCase {
  const char* name;
  const char* queueArgs;
  xecReturnCode code;
};

class NoDlqTest : public MessagePutTest, public ::testing::WithParamInterface<NoDlqCase> {};

TEST_P(NoDlqTest, UnputMessageEndsTheCallWithItsCode) {
  if (GetParam().queueArgs[0]) define(std::string("define QM1 ") + GetParam().queueArgs);
  // Blanking the name removes the fallback, so a message that cannot be put has nowhere to go and
  // the failure comes back to the caller. The same code must be recorded on the agent.
  define("alter QM1 qmgr DEAD_LETTER_Q_NAME=");
  AgentContext a;
  EXPECT_EQ(GetParam().code, put(a, "TARGET", "lost"));
  EXPECT_EQ(GetParam().code, a.reason());
}

// The code tells which step failed: a full queue opens but refuses the put, while an undefined
// queue already fails at the open.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoDlqTest,
    ::testing::Values(NoDlqCase{"PutFailed", "local TARGET MAX_Q_DEPTH=0", rrcE_XKPUT_FAILED},
                      NoDlqCase{"OpenFailed", "", rrcE_XKOPEN_FAILED_AUTH}),
    [](const auto& info) { return std::string(info.param.name); });

// The discard option alone bypasses the dead-letter queue. The call still counts as successful and
// leaves no reason on the agent.
TEST_F(MessagePutTest, DiscardedMessageWithoutExceptionIsDroppedSilently) {
  AgentContext a;
  XKMD md = XKMD_DEFAULT;
  md.report = put::kReportDiscard;
  EXPECT_EQ(0u, put(a, "MISSING", "gone", &md));
  EXPECT_EQ(0u, browse(kDlq).size());
  EXPECT_EQ(0u, a.reason());
}

TEST_F(MessagePutTest, QueueIdleNineHundredSecondsIsKeptAndNineHundredOneIsClosed) {
  define("define QM1 local A");
  define("define QM1 local B");
  AgentContext a;
  ASSERT_EQ(0u, put(a, "A", "a"));
  // A was last used at offset 0, so it has been idle for exactly 900 seconds when B is put to, and
  // that is still within the limit.
  put::setCacheClockOffsetForTests(900);
  ASSERT_EQ(0u, put(a, "B", "b"));
  EXPECT_EQ(1, openOutputCount("A"));
  // A has now been unused for 1801 seconds and is closed in the course of a put to another queue.
  // B is the target of that put, so it ends with one open handle.
  put::setCacheClockOffsetForTests(1801);
  ASSERT_EQ(0u, put(a, "B", "b"));
  EXPECT_EQ(0, openOutputCount("A"));
  EXPECT_EQ(1, openOutputCount("B"));
}

TEST_F(MessagePutTest, ThirtyFirstDestinationEvictsTheLeastRecentlyUsed) {
  for (int i = 0; i < 31; ++i) define("define QM1 local Q" + std::to_string(i));
  AgentContext a;
  for (int i = 0; i < 30; ++i) {
    // Moving the clock one second per put gives each entry its own last-use time, so the eviction
    // order is definite. The whole test spans 31 seconds, far below the idle limit.
    put::setCacheClockOffsetForTests(i);
    ASSERT_EQ(0u, put(a, "Q" + std::to_string(i), "m"));
  }
  put::setCacheClockOffsetForTests(30);
  // This refresh moves Q0 from oldest to newest. Q1, last used at offset 1, becomes the oldest and
  // must make room for Q30.
  ASSERT_EQ(0u, put(a, "Q0", "refresh"));
  put::setCacheClockOffsetForTests(31);
  ASSERT_EQ(0u, put(a, "Q30", "m"));
  EXPECT_EQ(1, openOutputCount("Q0"));
  EXPECT_EQ(0, openOutputCount("Q1"));
  EXPECT_EQ(1, openOutputCount("Q30"));
}

// The last argument puts under syncpoint. The dead letter has to join the same unit of work:
// otherwise a backed-out batch would leave a dead letter behind for a message that is sent again.
TEST_F(MessagePutTest, SyncpointPutAndItsDeadLetterBackOutWithTheBatch) {
  define("define QM1 local TARGET");
  AgentContext a;
  ASSERT_EQ(0u, put(a, "TARGET", "kept?", nullptr, true));
  ASSERT_EQ(0u, put(a, "MISSING", "dead?", nullptr, true));
  qmtest::Rc rc;
  XKBACK(a.get()->connectionHandle, &rc.cc, &rc.reason);
  EXPECT_EQ(0u, browse("TARGET").size());
  EXPECT_EQ(0u, browse(kDlq).size());
  ASSERT_EQ(0u, put(a, "MISSING", "dead!", nullptr, true));
  XKCMIT(a.get()->connectionHandle, &rc.cc, &rc.reason);
  EXPECT_EQ(1u, browse(kDlq).size());
}

TEST_F(MessagePutTest, QuiescingQueueManagerStopsTheChannelAndThePutGoesOn) {
  define("define QM1 local TARGET");
  AgentContext a;
  define("quiesce QM1");
  EXPECT_EQ(0u, put(a, "TARGET", "while quiescing"));
  EXPECT_EQ(rrcI_QM_TERMINATING, a.reason());
  // Quiescing does not fail the put: the call returns 0 and the message arrives, while the agent
  // records the reason and the channel moves to stopping.
  EXPECT_EQ(1u, a.get()->quiescingSeen);
  EXPECT_EQ(rriSTATE_STOPPING, a.entry().state);
  qmtest::Rc rc;
  int32_t hobj = -1;
  XKOD od = qmtest::descriptor("TARGET");
  // The depth is read through the agent's existing connection, which is still usable while the
  // queue manager quiesces.
  XKOPEN(a.get()->connectionHandle, &od, XKOO_INQUIRE, &hobj, &rc.cc, &rc.reason);
  ASSERT_EQ(qmtest::kOk, rc);
  int32_t selector = XKIA_CURRENT_Q_DEPTH, depth = 0;
  XKINQ(a.get()->connectionHandle, hobj, 1, &selector, 1, &depth, 0, nullptr, &rc.cc, &rc.reason);
  EXPECT_EQ(1, depth);
}

// The exception report on a message that could not be put, by its report options.
struct ReportCase {
  const char* name;
  int32_t report;
  size_t dataBytes;  // of the 150-byte message
};

class ExceptionReportTest : public MessagePutTest,
                            public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ExceptionReportTest, ReportGoesToTheReplyQueueWithTheReasonAsFeedback) {
  define("define QM1 local REPLY");
  AgentContext a;
  XKMD md = XKMD_DEFAULT;
  md.report = GetParam().report;
  std::memcpy(md.messageId, "ORIGINAL-MESSAGE-ID-0001", 24);
  // The two identifiers differ, so the comparisons below can tell which one was copied into the
  // report.
  std::memcpy(md.correlationId, "ORIGINAL-CORREL-ID-00001", 24);
  std::memcpy(md.replyToQueueName, blank("REPLY", 48).data(), 48);
  std::memcpy(md.replyToQueueManagerName, blank("", 48).data(), 48);
  std::string data(150, 'd');
  ASSERT_EQ(0u, put(a, "MISSING", data, &md));
  auto reports = browse("REPLY");
  ASSERT_EQ(1u, reports.size());
  const XKMD& r = reports[0].md;
  EXPECT_EQ(4, r.messageType);
  EXPECT_EQ(2085, r.feedback);
  EXPECT_EQ(0, r.report);
  EXPECT_EQ(GetParam().dataBytes, reports[0].data.size());
  const bool passId = GetParam().report & put::kReportPassMsgId;
  if (passId) EXPECT_EQ(0, std::memcmp(r.messageId, md.messageId, 24));
  else EXPECT_NE(0, std::memcmp(r.messageId, md.messageId, 24)) << "a new identifier";
  // By default the report's correlation identifier is the original's message identifier, which
  // ties the report to its message; the pass option copies the original correlation identifier
  // instead.
  EXPECT_EQ(0, std::memcmp(r.correlationId,
                           (GetParam().report & put::kReportPassCorrelId) ? md.correlationId
                                                                           : md.messageId,
                           24));
  EXPECT_EQ(size_t(GetParam().report & put::kReportDiscard ? 0 : 1), browse(kDlq).size());
}

// 0x01000000 asks for the report, 0x02000000 adds the first 100 bytes of data and 0x04000000
// extends that to all 150. The 0xC0 bits pass both identifiers on, and 0x08000000 drops the
// message while its report is still sent.
INSTANTIATE_TEST_SUITE_P(
    Forms, ExceptionReportTest,
    ::testing::Values(ReportCase{"Plain", 0x01000000, 0},
                      ReportCase{"WithData", 0x03000000, 100},
                      ReportCase{"WithFullData", 0x07000000, 150},
                      ReportCase{"PassIds", 0x010000C0, 0},
                      ReportCase{"DiscardedWithReport", 0x09000000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The message-retry exit decides the retry.
class RetryExitTest : public MessagePutTest {
 protected:
  // Sets the exit in the channel definition and then loads it into the session. Name and data are
  // blank-padded to their fixed lengths of 128 and 32 bytes. A failed ASSERT here leaves only this
  // helper, so the calling test runs on.
  void loadRetryExit(AgentContext& a, const std::string& script) {
    std::string name = std::string(XK_TEST_EXIT) + "(ScriptExit)";
    a.setText(offsetof(ChannelDefinition, MsgRetryExitName), name, 128);
    a.setText(offsetof(ChannelDefinition, MsgRetryExitData), script, 32);
    RSES* s = a.get()->session;
    std::memcpy(s->retryExit.userData, blank(script, 32).data(), 32);
    char field[128];
    std::memcpy(field, blank(name, 128).data(), 128);
    ASSERT_EQ(0u, xk::loadExit(a.get(), field, s->retryExit));
  }
};

struct ExitCase {
  const char* name;
  const char* script;
  int32_t retryCount;      // built in
  bool putInTheEnd;        // the fault clears after two failures
  const char* printed;     // on standard output
};

class RetryExitCaseTest : public RetryExitTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(RetryExitCaseTest, ExitResponseDecidesTheRetry) {
  const ExitCase& c = GetParam();
  define("define QM1 local TARGET");
  // The first put and the first retry fail; the second retry succeeds, if the exit and the
  // built-in count let it get that far.
  define("fault QM1 PUT TARGET 2053 2");
  AgentContext a;
  a.setField(offsetof(ChannelDefinition, MsgRetryCount), c.retryCount);
  a.setField(offsetof(ChannelDefinition, MsgRetryInterval), 10);
  loadRetryExit(a, c.script);
  testing::internal::CaptureStdout();
  EXPECT_EQ(0u, put(a, "TARGET", "m"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(c.printed, out);
  EXPECT_EQ(c.putInTheEnd ? 1u : 0u, browse("TARGET").size());
  EXPECT_EQ(c.putInTheEnd ? 0u : 1u, browse(kDlq).size());
}

// With a built-in count of 0, the retries in the first two cases come from the exit alone. The bad
// interval is printed twice because the exit is asked after each of the two failures. R=-1
// overrules a built-in count of 5, while R=-5 leaves the decision to the built-in count of 3.
INSTANTIATE_TEST_SUITE_P(
    Responses, RetryExitCaseTest,
    ::testing::Values(ExitCase{"RetryAfterTheExitsInterval", "R=0 I=20", 0, true, ""},
                      ExitCase{"IntervalOutOfRangeIsReplaced", "R=0 I=-7", 0, true,
                               "Interval = -7\nInterval = -7\n"},
                      ExitCase{"NoRetry", "R=-1", 5, false, ""},
                      ExitCase{"SuppressedHandsOverToTheBuiltInRetry", "R=-5", 3, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown queue gets no built-in retry, but the exit is still asked. The name it supplies
// replaces the destination, and the message lands there unchanged instead of being dead-lettered.
TEST_F(RetryExitTest, NewDestinationFromTheExitStartsThePutOver) {
  define("define QM1 local OTHER");
  AgentContext a;
  loadRetryExit(a, "R=0 I=5 Q=OTHER");
  EXPECT_EQ(0u, put(a, "MISSING", "redirected"));
  auto all = browse("OTHER");
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ("redirected", all[0].data);
  EXPECT_EQ(0u, browse(kDlq).size());
}

}  // namespace
}  // namespace xk::test
