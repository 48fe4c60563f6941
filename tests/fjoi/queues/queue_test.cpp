// The queue against a running queue manager: buffer growth, fixed sizes, the browse cursor,
// the temporary close's refusals, context, structure-version fall-back, a broken connection
// and trigger messages.
#include <signal.h>

#include <cstring>
#include <thread>

#include "fjo_test_support.h"
#include "fjoc_fixture.h"
#include "xkm.h"

namespace fjoctest {
namespace {

using xkishim::count;

// Drives a queue through puts, gets, attribute sets and reopens, on a fixture with one local queue
// and a queue object connected to it. Most operations open the queue themselves and add the
// options they need, so tests check the resulting open options as well as the data. The shim
// counts the calls and keeps the last one, which shows whether a failure came from the library or
// from the queue manager. Injected faults and a broken path provoke refusals that a healthy queue
// manager would not give.
class QueueTest : public ClassLibraryTest {
 protected:
  void SetUp() override {
    ClassLibraryTest::SetUp();
    define("local Q1");
    q.setConnectionReference(&manager);
  }
  // The assertion returns from this helper only. The calling test is marked as failed but goes on.
  void put(const std::string& text) {
    FjoMessage m;
    fill(m, text);
    ASSERT_TRUE(q.put(m)) << q.reasonCode();
  }
  FjoQueueManager manager;
  FjoQueue q{"Q1"};
};

TEST_F(QueueTest, PutAndGetOpenTheQueueAsTheyNeed) {
  put("hello");
  EXPECT_EQ(XKOO_INQUIRE | XKOO_OUTPUT, q.openOptions());
  FjoMessage m;
  ASSERT_TRUE(q.get(m));
  EXPECT_EQ("hello", text(m));
  // The get adds its input option to those already in use, so the queue can still be put to
  // without another reopen.
  EXPECT_EQ(XKOO_INQUIRE | XKOO_OUTPUT | XKOO_INPUT_AS_Q_DEF, q.openOptions());
  // Five bytes fit into the initial 2048, so the buffer keeps that size.
  EXPECT_EQ(2048u, m.bufferSize());
}

// The 5000 bytes don't fit into the initial 2048, so the first GET is refused and the second
// offers exactly 5000. The retry must match as the caller asked, not by whatever the refused call
// left in the descriptor.
TEST_F(QueueTest, GetOfLargeMessageGrowsTheBufferOnceWithTheOriginalMatch) {
  std::string big(5000, 'x');
  FjoMessage sent;
  fill(sent, big);
  ASSERT_TRUE(q.put(sent));
  put("second");
  xkishim::reset();
  FjoMessage m;
  ASSERT_TRUE(q.get(m));
  EXPECT_EQ(2, count(xkishim::GET)) << "one refusal with 2080, then the get";
  EXPECT_EQ(5000, xkishim::last().bufferLength);
  EXPECT_EQ(5000u, m.bufferSize());
  EXPECT_EQ(big, text(m));
  EXPECT_EQ(bytes(sent.messageId()), bytes(m.messageId()));
  // A new message object, since m now carries the identifiers of the big message and would match
  // only that one.
  FjoMessage next;
  ASSERT_TRUE(q.get(next));
  EXPECT_EQ("second", text(next));
}

TEST_F(QueueTest, GetWithFixedSizeFailsWith2080AndKeepsTheBuffer) {
  put(std::string(5000, 'y'));
  FjoMessage m;
  xkishim::reset();
  // A size given by the caller is a limit: the buffer becomes 100 bytes and there is no second GET
  // with a larger one.
  EXPECT_FALSE(q.get(m, 100));
  EXPECT_EQ(XKRC_TRUNCATED_MSG_FAILED, q.reasonCode());
  EXPECT_EQ(100u, m.bufferSize());
  EXPECT_EQ(0u, m.messageLength());
  EXPECT_EQ(1, count(xkishim::GET));
  // Without a size the same object may grow again, and the message is still on the queue to be
  // read.
  ASSERT_TRUE(q.get(m)) << "the message stayed";
  EXPECT_EQ(5000u, m.messageLength());
}

TEST_F(QueueTest, RefusalThatReportsNoLengthEndsTheGrowthLoop) {
  put("small");
  // The last argument is how many calls are to fail. This made-up refusal carries no message
  // length, so the library has no larger size to try and must stop after one GET.
  fault("GET", "Q1", XKRC_TRUNCATED_MSG_FAILED, 1);
  FjoMessage m;
  xkishim::reset();
  EXPECT_FALSE(q.get(m));
  EXPECT_EQ(XKRC_TRUNCATED_MSG_FAILED, q.reasonCode());
  EXPECT_EQ(1, count(xkishim::GET));
}

TEST_F(QueueTest, GetIntoLentBufferUsesItAsItIs) {
  put("lent");
  // Declared before the message, so the buffer outlives the object that uses it.
  char lent[16];
  FjoMessage m;
  ASSERT_TRUE(m.useEmptyBuffer(lent, sizeof lent));
  ASSERT_TRUE(q.get(m));
  // The same address shows that the data went straight into the lent storage and no buffer of the
  // library's own took its place.
  EXPECT_EQ(lent, m.bufferPointer());
  EXPECT_EQ("lent", text(m));
}

TEST_F(QueueTest, BrowseNextAfterReopenFailsWith6105UntilBrowseFirst) {
  put("one");
  put("two");
  FjoGetMessageOptions3 first, next;
  first.options().options = XKGMO_BROWSE_FIRST;
  next.options().options = XKGMO_BROWSE_NEXT;
  FjoMessage m;
  ASSERT_TRUE(q.get(m, first));
  EXPECT_EQ("one", text(m));
  // A set needs the set option: the queue closes and reopens, and the cursor is gone.
  ASSERT_TRUE(q.setInhibitGet(XKQA_GET_ALLOWED));
  xkishim::reset();
  EXPECT_FALSE(q.get(m, next));
  EXPECT_EQ(XKRC_CURSOR_NOT_VALID, q.reasonCode());
  // The library itself notices the lost cursor and sends no GET.
  EXPECT_EQ(0, count(xkishim::GET));
  // Here m still holds the identifiers of "one", which is the message wanted again, so it can be
  // reused.
  ASSERT_TRUE(q.get(m, first));
  FjoMessage second;  // a message that matches any identifiers
  ASSERT_TRUE(q.get(second, next));
  EXPECT_EQ("two", text(second));
}

// One situation in which the queue may not be closed and reopened for the set option, with the
// reason expected for it.
struct RefusalCase {
  const char* name;
  const char* definitions;  // xkqm define words, ';' between them
  const char* queue;
  long openOptions;
  const char* faultOnInquiry;  // queue whose inquiries fail, or ""
  long reason;
};

// GoogleTest finds this by its parameter type and prints the case's name instead of the raw bytes
// of the structure.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class TemporaryCloseRefusal : public QueueTest, public ::testing::WithParamInterface<RefusalCase> {};

// None of the cases opens with the set option, so the set below would need a reopen. The library
// must refuse that before it closes anything.
TEST_P(TemporaryCloseRefusal, LeavesTheQueueOpen) {
  const RefusalCase& c = GetParam();
  std::string words = c.definitions;
  // Splits the definitions at each semicolon. For the alias case the first pass finds it at 36,
  // defines the 36 characters before it and keeps the rest; the second finds none, defines all
  // that is left and empties the string. An empty piece is skipped.
  for (size_t at = 0; !words.empty(); words = at == std::string::npos ? "" : words.substr(at + 1)) {
    at = words.find(';');
    if (at != 0) define(words.substr(0, at));
  }
  FjoQueue subject(c.queue);
  subject.setConnectionReference(&manager);
  ASSERT_TRUE(subject.setOpenOptions(c.openOptions));
  ASSERT_TRUE(subject.open()) << subject.reasonCode();
  long handle = subject.objectHandle();
  // Set after the open, so that only the inquiries made for the reopen meet the fault.
  if (*c.faultOnInquiry) fault("INQ", c.faultOnInquiry, XKRC_Q_DELETED, 0);
  EXPECT_FALSE(subject.setInhibitPut(XKQA_PUT_ALLOWED));
  EXPECT_EQ(c.reason, subject.reasonCode());
  EXPECT_TRUE(subject.isOpen());
  // An unchanged handle rules out a close followed by a successful reopen, which isOpen alone
  // would not show.
  EXPECT_EQ(handle, subject.objectHandle());
}

// Input as the queue defines it counts as exclusive when the definition says so, for an alias by
// way of its base queue. The names become part of the test names and so hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Reasons, TemporaryCloseRefusal,
    ::testing::Values(
        RefusalCase{"ExclusiveInput", "", "Q1", XKOO_INPUT_EXCLUSIVE | XKOO_INQUIRE, "",
                    XKRC_REOPEN_EXCL_INPUT_ERROR},
        RefusalCase{"ExclusiveByDefault", "local EXCL.Q DEF_INPUT_OPEN_OPTION=4", "EXCL.Q",
                    XKOO_INPUT_AS_Q_DEF | XKOO_INQUIRE, "", XKRC_REOPEN_EXCL_INPUT_ERROR},
        RefusalCase{"TemporaryDynamic", "", "SYSTEM.DEFAULT.MODEL.QUEUE",
                    XKOO_INPUT_SHARED | XKOO_INQUIRE, "", XKRC_REOPEN_TEMPORARY_Q_ERROR},
        RefusalCase{"FailedInquiry", "", "Q1", XKOO_OUTPUT | XKOO_INQUIRE, "Q1",
                    XKRC_REOPEN_INQUIRE_ERROR},
        RefusalCase{"AliasOfExclusiveBase",
                    "local BASE.Q DEF_INPUT_OPEN_OPTION=4;alias ALIAS.Q BASE_Q_NAME=BASE.Q",
                    "ALIAS.Q", XKOO_INPUT_AS_Q_DEF | XKOO_INQUIRE, "", XKRC_REOPEN_EXCL_INPUT_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the alias case above: the base queue allows shared input, so the reopen goes
// ahead and the set option joins the others.
TEST_F(QueueTest, AliasOfSharedBaseMayReopen) {
  define("local BASE.Q");
  define("alias ALIAS.Q BASE_Q_NAME=BASE.Q");
  FjoQueue alias("ALIAS.Q");
  alias.setConnectionReference(&manager);
  ASSERT_TRUE(alias.setOpenOptions(XKOO_INPUT_AS_Q_DEF | XKOO_INQUIRE));
  ASSERT_TRUE(alias.open());
  EXPECT_TRUE(alias.setInhibitPut(XKQA_PUT_ALLOWED)) << alias.reasonCode();
  EXPECT_EQ(XKOO_INPUT_AS_Q_DEF | XKOO_INQUIRE | XKOO_SET, alias.openOptions());
}

TEST_F(QueueTest, SavedContextPreventsTheReopen) {
  put("context");
  ASSERT_TRUE(q.close());
  ASSERT_TRUE(q.setOpenOptions(XKOO_INPUT_SHARED | XKOO_SAVE_ALL_CONTEXT | XKOO_INQUIRE));
  FjoMessage m;
  // The get is what saves a context, and that context belongs to the open handle. Closing the
  // queue would lose it, hence the refusal even for shared input.
  ASSERT_TRUE(q.get(m));
  EXPECT_FALSE(q.setInhibitPut(XKQA_PUT_ALLOWED));
  EXPECT_EQ(XKRC_REOPEN_SAVED_CONTEXT_ERR, q.reasonCode());
}

TEST_F(QueueTest, ContextQueuePassesItsHandle) {
  define("local CTX.Q");
  FjoQueue context("CTX.Q");
  context.setConnectionReference(&manager);
  ASSERT_TRUE(context.setOpenOptions(XKOO_INPUT_SHARED | XKOO_SAVE_ALL_CONTEXT | XKOO_OUTPUT));
  FjoMessage original;
  fill(original, "original");
  original.setApplicationIdData("identity");
  ASSERT_TRUE(context.put(original));
  FjoMessage m;
  // Got through the very object later named as context queue, because the saved context is tied to
  // this handle.
  ASSERT_TRUE(context.get(m));
  FjoPutMessageOptions options;
  options.setContextReference(&context);
  options.options().options |= XKPMO_PASS_ALL_CONTEXT;
  fill(m, "forwarded");
  ASSERT_TRUE(q.put(m, options)) << q.reasonCode();
  EXPECT_EQ(context.objectHandle(), xkishim::last().contextHandle);
  // The put option to pass all context made the queue add the matching open option by itself.
  EXPECT_EQ(XKOO_INQUIRE | XKOO_OUTPUT | XKOO_PASS_ALL_CONTEXT, q.openOptions());
}

TEST_F(QueueTest, DestroyedContextQueueFailsWith6121WithoutPut) {
  FjoPutMessageOptions options;
  auto* context = new FjoQueue("Q1");
  options.setContextReference(context);
  // The options still refer to the queue when it is destroyed. The put must notice this and fail
  // before any PUT is sent.
  delete context;
  FjoMessage m;
  fill(m, "text");
  xkishim::reset();
  EXPECT_FALSE(q.put(m, options));
  EXPECT_EQ(XKRC_CONTEXT_OBJECT_NOT_VALID, q.reasonCode());
  EXPECT_EQ(0, count(xkishim::PUT));
}

TEST_F(QueueTest, RefusedDescriptorOnPutFallsBackToVersion1ForLaterMessages) {
  fault("PUT", "Q1", XKRC_MD_ERROR, 1);
  FjoMessage m;
  fill(m, "first");
  // The test relies on starting at version 2; with the fall-back already in force there would be
  // nothing to step down from.
  ASSERT_EQ(2, m.descriptor().version);
  ASSERT_TRUE(q.put(m)) << q.reasonCode();
  EXPECT_EQ(2, count(xkishim::PUT));
  EXPECT_EQ(1, xkishim::last().mdVersion);
  // The lower version applies beyond the refused message: a new object starts at 1, and its put
  // needs a single call, the third in all.
  FjoMessage later;
  EXPECT_EQ(1, later.descriptor().version);
  fill(later, "second");
  ASSERT_TRUE(q.put(later));
  EXPECT_EQ(3, count(xkishim::PUT));
  EXPECT_EQ(2u, messagesOn("Q1").size());
}

TEST_F(QueueTest, RefusedOptionsOnGetStepDownFrom3To2To1) {
  put("message");
  // Two refusals take the options from version 3 to 2 and then to 1, which makes three GETs. New
  // options of both classes then start at 1.
  fault("GET", "Q1", XKRC_GMO_ERROR, 2);
  xkishim::reset();
  FjoMessage m;
  ASSERT_TRUE(q.get(m)) << q.reasonCode();
  EXPECT_EQ(3, count(xkishim::GET));
  EXPECT_EQ(1, xkishim::last().gmoVersion);
  EXPECT_EQ(1, FjoGetMessageOptions3().options().version);
  EXPECT_EQ(1, FjoGetMessageOptions().options().version);
}

TEST_F(QueueTest, ResolvedNamesNeedTheResolveOption) {
  FjoString name;
  // Without the resolve option the call doesn't open the queue. In the model queue test below the
  // option is set, and the same call opens it.
  EXPECT_FALSE(q.resolvedQueueName(name)) << "closed";
  EXPECT_EQ(XKRC_OBJECT_CLOSED, q.reasonCode());
  ASSERT_TRUE(q.open());
  EXPECT_FALSE(q.resolvedQueueName(name));
  EXPECT_EQ(XKRC_OPEN_OPTIONS_CONFLICT, q.reasonCode());
}

TEST_F(QueueTest, ModelQueueResolvesToTheQueueItCreated) {
  FjoQueue model("SYSTEM.DEFAULT.MODEL.QUEUE");
  model.setConnectionReference(&manager);
  ASSERT_TRUE(model.setOpenOptions(XKOO_INPUT_SHARED | FjoObject::kResolveNames));
  FjoString name;
  ASSERT_TRUE(model.resolvedQueueName(name)) << model.reasonCode();
  EXPECT_EQ(0, std::strncmp("VDX.", name.text(), 4)) << name.text();
  EXPECT_STREQ(model.name().text(), name.text());
  EXPECT_STREQ("QM1", model.resolvedQueueManagerName().text());
  // The resolve option is the library's own. It is taken out before the call and shows only in the
  // version 3 descriptor.
  EXPECT_EQ(XKOO_INPUT_SHARED, xkishim::last().openOptions) << "never sent";
  EXPECT_EQ(3, xkishim::last().odVersion);
}

TEST_F(QueueTest, BrokenConnectionDisconnectsAndTheNextOpenReconnects) {
  ASSERT_TRUE(q.setOpenOptions(XKOO_INPUT_SHARED));
  ASSERT_TRUE(q.open());
  // Breaks the path after 0.3 seconds, while the get below is in its wait of up to 10 seconds.
  std::thread killer([this] {
    usleep(300000);
    breakPath();
  });
  FjoGetMessageOptions3 wait;
  wait.options().options = XKGMO_WAIT;
  wait.options().waitInterval = 10000;
  FjoMessage m;
  // Not an ASSERT: returning before the join would destroy a running thread object, which ends the
  // whole program.
  EXPECT_FALSE(q.get(m, wait));
  killer.join();
  EXPECT_EQ(XKRC_CONNECTION_BROKEN, q.reasonCode());
  EXPECT_FALSE(manager.isConnected());
  EXPECT_FALSE(q.isOpen());
  restorePath();
  xkishim::reset();
  EXPECT_TRUE(q.open()) << q.reasonCode();
  // The queue's open finds the manager disconnected and connects it again, with one call.
  EXPECT_EQ(1, count(xkishim::CONN));
}

TEST_F(QueueTest, TriggerMessageOfTheQueueManagerIsReadAsATrigger) {
  define("process PROC APPL_ID=/bin/prog USER_DATA=user APPL_TYPE=6");
  define("local TRIG.Q TRIGGER_CONTROL=1 TRIGGER_TYPE=1 PROCESS_NAME=PROC TRIGGER_DATA=data "
         "INITIATION_Q_NAME=SYSTEM.DEFAULT.INITIATION.QUEUE");
  FjoQueue triggered("TRIG.Q");
  triggered.setConnectionReference(&manager);
  FjoMessage m;
  fill(m, "work");
  // This put makes the queue manager write a trigger message to the initiation queue, filled from
  // the process and queue definitions above.
  ASSERT_TRUE(triggered.put(m));
  FjoQueue initiation("SYSTEM.DEFAULT.INITIATION.QUEUE");
  initiation.setConnectionReference(&manager);
  FjoMessage tm;
  ASSERT_TRUE(initiation.get(tm)) << initiation.reasonCode();
  FjoTrigger trigger;
  ASSERT_TRUE(trigger.pasteIn(tm)) << trigger.reasonCode();
  EXPECT_STREQ("TRIG.Q", trigger.queueName().text());
  EXPECT_STREQ("PROC", trigger.processName().text());
  EXPECT_STREQ("data", trigger.triggerData().text());
  EXPECT_STREQ("/bin/prog", trigger.applicationId().text());
  EXPECT_EQ(XKAT_UNIX, trigger.triggerMessage().applicationType);
}

TEST_F(QueueTest, GetAndPutTraceTheirRecords) {
  fjotest::traceOn();
  put("traced");
  FjoMessage m;
  q.get(m);
  FjoQueue missing("NO.SUCH.Q");
  missing.setConnectionReference(&manager);
  // Fails because the queue doesn't exist. The result is ignored here; the failure is looked for
  // in the exit record of entry 35.
  missing.get(m);
  fjotest::traceOff();
  for (unsigned n : {33u, 34u, 35u, 36u}) EXPECT_TRUE(traceHasEntry(n)) << n;
  EXPECT_TRUE(traceHasExit(36, 0));
  EXPECT_TRUE(traceHasExit(33, 0));
  EXPECT_TRUE(traceHasExit(35, XKRC_UNKNOWN_OBJECT_NAME));
}

}  // namespace
}  // namespace fjoctest
