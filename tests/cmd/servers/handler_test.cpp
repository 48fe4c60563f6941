// The dead-letter handler against the queue-manager stand-in: each run is a child process
// that calls the handler with a rules table, intervals shortened through the test hook.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "handler.h"
#include "platform/qmgr_fixture.h"

namespace qmtest {
namespace {

// Runs the dead-letter handler from start to end and checks its return code, the text it wrote and
// what is left on the queues. A test first defines queues and puts messages, then hands a rules
// table to run(), which calls the handler in a child process with its own environment and
// shortened seconds. The child writes to a file that run() reads back into a HandlerRun, and
// onQueue then browses the queues. Queues, messages and faults must be in place before run(),
// since it returns only when the handler has ended; a change needed during a run comes from
// controlLater.
constexpr const char* kDlq = "SYSTEM.DEAD.LETTER.QUEUE";

// A dead-letter message: the header, then the data.
std::string deadLetter(const std::string& destination, int32_t reason, const std::string& data,
                       const char* eyeCatcher = "DLH ") {
  XKDLH h;
  // Character fields are padded with blanks, not ended by a null, so the blanks go in first. Each
  // number has to be set after this: an int32_t left as four blanks would read as 0x20202020.
  std::memset(&h, ' ', sizeof h);
  // Copies exactly four characters without a null, so the argument must have at least four.
  // Passing "XXX " spoils this one field and leaves a header of full length.
  std::memcpy(h.eyeCatcher, eyeCatcher, 4);
  h.version = 1;
  h.reason = reason;
  std::memcpy(h.destinationQueueName, blank48(destination).data(), 48);
  std::memcpy(h.destinationQueueManagerName, blank48("QM1").data(), 48);
  h.encoding = 546;
  h.characterSet = 819;
  std::memcpy(h.format, "XKSTR   ", 8);
  h.putApplicationType = 6;
  // The raw header bytes stand directly in front of the data, so substr(sizeof(XKDLH)) on such a
  // message gives the data back.
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + data;
}

struct HandlerRun {
  // Stays -1 when run() cannot create its directory and returns early, so a check for an expected
  // code fails.
  int rc = -1;
  std::string messages;  // what the handler wrote on standard error
};

class DeadLetterHandler : public QmgrTest {
 protected:
  int64_t millisPerSecond_ = 10;  // how long one second of RETRYINT and WAIT lasts in a run
  // The put is outside syncpoint, so the message does not wait for a commit before the handler can
  // see it. The ASSERT leaves only this helper when it fails; the calling test goes on.
  void putDeadLetter(const std::string& message, const std::string& replyTo = "",
                     int32_t characterSet = 0) {
    Conn c;
    XKMD md = XKMD_DEFAULT;
    // This belongs to the message descriptor and is separate from the 819 that deadLetter writes
    // into the header.
    md.characterSet = characterSet;
    md.encoding = 546;
    std::memcpy(md.replyToQueueName, blank48(replyTo).data(), 48);
    ASSERT_EQ(kOk, c.put1(kDlq, message, XKPMO_NO_SYNCPOINT, &md));
  }
  // Every message on the queue, whole, without removing them.
  std::vector<std::string> onQueue(const std::string& queue) {
    Conn c;
    std::vector<std::string> all;
    int32_t hobj = c.open(queue, XKOO_BROWSE);
    std::string text;
    // The first get browses from the start and the later ones move on from there. Any failed get
    // ends the loop, while one that only gives a warning still counts as a message.
    for (int32_t option = XKGMO_BROWSE_FIRST;
         c.get(hobj, text, option, 0, nullptr, 20000).cc != XKCC_FAILED;
         option = XKGMO_BROWSE_NEXT)
      all.push_back(text);
    c.close(hobj);
    return all;
  }
  // With trace set, ZAZ_TRACE has that value and the trace joins the messages.
  HandlerRun run(const std::string& rules, std::vector<std::string> args = {},
          const char* catalogue = DLQ_MESSAGES, const char* trace = nullptr) {
    // mkdtemp replaces the six X characters in place, so the name must be a writable string. Each
    // run gets its own directory, and a second run in the same test cannot read the files of the
    // first.
    std::string dir = ::testing::TempDir() + "dlqXXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) return {};
    const std::string rulesFile = dir + "/rules.txt", errFile = dir + "/handler.err";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child opens it.
    std::ofstream(rulesFile) << rules;
    HandlerRun r;
    r.rc = inChild([&] {
      // Set before the handler starts, so all its waits use it: with the default of 10,
      // RETRYINT(1) lasts 10 ms.
      xk::dlq::testing::millisPerSecond = millisPerSecond_;
      // A null catalogue takes the variable away instead of setting it empty, which is how
      // StartUpFailures gets a run without a catalogue.
      if (catalogue != nullptr) ::setenv("ZAZ_MSG", catalogue, 1);
      else ::unsetenv("ZAZ_MSG");
      FILE* in = std::fopen(rulesFile.c_str(), "r");
      FILE* err = std::fopen(errFile.c_str(), "w");
      if (trace != nullptr) {
        ::setenv("ZAZ_TRACE", trace, 1);
        // The trace goes to descriptor 2 and the messages through err, and dup2 makes both share
        // one file offset. Without a buffer on err the two appear in the file in the order they
        // were written.
        std::setvbuf(err, nullptr, _IONBF, 0);
        ::dup2(fileno(err), 2);
      } else {
        ::unsetenv("ZAZ_TRACE");
      }
      const int rc = xk::dlq::runHandler(args, in, err);
      std::fclose(err);
      return rc;
    });
    std::ifstream e(errFile);
    std::stringstream s;
    s << e.rdbuf();
    r.messages = s.str();
    // rmdir removes only an empty directory, so both files go first.
    std::remove(rulesFile.c_str());
    std::remove(errFile.c_str());
    ::rmdir(dir.c_str());
    return r;
  }
};

// A plain search for part of the text: a false result means that the id appears nowhere in the
// output, not just in no line of its own.
bool has(const std::string& messages, const char* id) {
  return messages.find(id) != std::string::npos;
}

TEST_F(DeadLetterHandler, DiscardRemovesTheMessageAndEndsWhenNothingIsLeft) {
  putDeadLetter(deadLetter("PAY.IN", 2053, "one"));
  const HandlerRun r = run("WAIT(NO)\nACTION(DISCARD)\n");
  // The tests expect 6 from each run that comes to its normal end, also when messages stay behind
  // or the queue was empty from the start.
  EXPECT_EQ(r.rc, 6) << r.messages;
  EXPECT_TRUE(has(r.messages, "zaz-008 Processing of dead-letter queue SYSTEM.DEAD.LETTER.QUEUE"));
  EXPECT_TRUE(has(r.messages, "zaz-009")) << r.messages;
  EXPECT_TRUE(onQueue(kDlq).empty());
}

TEST_F(DeadLetterHandler, RetryPutsTheDataBackToItsDestination) {
  ASSERT_EQ(0, xkqm("define QM1 local PAY.IN"));
  putDeadLetter(deadLetter("PAY.IN", 2053, "payment"));
  // The destination comes from the header, PAY.IN, and the header is taken off on the way: the
  // target holds "payment" alone. The symbol in the rule matches the 2053 in the header.
  const HandlerRun r = run("WAIT(NO)\nREASON(XKRC_Q_FULL) ACTION(RETRY)\n");
  EXPECT_EQ(r.rc, 6) << r.messages;
  EXPECT_EQ(onQueue("PAY.IN"), std::vector<std::string>{"payment"});
  EXPECT_TRUE(onQueue(kDlq).empty());
}

TEST_F(DeadLetterHandler, ForwardKeepsTheHeaderUnlessToldNot) {
  ASSERT_EQ(0, xkqm("define QM1 local HOLD"));
  ASSERT_EQ(0, xkqm("define QM1 local BARE"));
  const std::string withHeader = deadLetter("PAY.IN", 2053, "kept");
  putDeadLetter(withHeader);
  putDeadLetter(deadLetter("OTHER", 2053, "bare"));
  // Rules are tried from the top. PAY.IN fits DESTQ(PAY*) and keeps its header; OTHER does not,
  // and falls to the second line, which has no pattern and so takes any message.
  const HandlerRun r = run("WAIT(NO)\nDESTQ(PAY*) ACTION(FWD) FWDQ(HOLD)\n"
                    "ACTION(FWD) FWDQ(BARE) HEADER(NO)\n");
  EXPECT_EQ(r.rc, 6) << r.messages;
  EXPECT_EQ(onQueue("HOLD"), std::vector<std::string>{withHeader});
  EXPECT_EQ(onQueue("BARE"), std::vector<std::string>{"bare"});
}

TEST_F(DeadLetterHandler, ForwardToTheReplyQueue) {
  ASSERT_EQ(0, xkqm("define QM1 local REPLY.Q"));
  putDeadLetter(deadLetter("PAY.IN", 2053, "answer"), "REPLY.Q");
  // &REPLYQ stands for the reply queue in the message descriptor, so the data goes to REPLY.Q and
  // not to the PAY.IN named in the header.
  const HandlerRun r = run("WAIT(NO)\nACTION(FWD) FWDQ(&REPLYQ) HEADER(NO)\n");
  EXPECT_EQ(r.rc, 6) << r.messages;
  EXPECT_EQ(onQueue("REPLY.Q"), std::vector<std::string>{"answer"});
}

TEST_F(DeadLetterHandler, IgnoredAndUnmatchedMessagesStay) {
  const std::string ignored = deadLetter("KEEP", 2053, "a"), unmatched = deadLetter("X", 2035, "b");
  putDeadLetter(ignored);
  putDeadLetter(unmatched);
  // The KEEP message also has reason 2053, so the second rule would discard it if IGNORE did not
  // end the search. The other has reason 2035 and fits neither line.
  const HandlerRun r = run("WAIT(NO)\nDESTQ(KEEP) ACTION(IGNORE)\nREASON(2053) ACTION(DISCARD)\n");
  EXPECT_EQ(r.rc, 6) << r.messages;
  EXPECT_EQ(onQueue(kDlq), (std::vector<std::string>{ignored, unmatched}));
}

TEST_F(DeadLetterHandler, MessagesWithoutAHeaderGetMessage33AndStay) {
  // Two ways to have no header: full length with a wrong eye catcher, and five bytes that are too
  // short to hold one. The rule has no pattern, so only the header check keeps it from discarding
  // them.
  const std::string noHeader = deadLetter("Q", 2053, "x", "XXX "), shortOne = "short";
  putDeadLetter(noHeader);
  putDeadLetter(shortOne);
  const HandlerRun r = run("WAIT(NO)\nACTION(DISCARD)\n");
  EXPECT_EQ(r.rc, 6) << r.messages;
  EXPECT_TRUE(has(r.messages, "zaz-033")) << r.messages;
  EXPECT_EQ(onQueue(kDlq), (std::vector<std::string>{noHeader, shortOne}));
}

TEST_F(DeadLetterHandler, FailedForwardGetsMessage34AndTheMessageStays) {
  const std::string message = deadLetter("PAY.IN", 2053, "lost?");
  putDeadLetter(message);
  const HandlerRun r = run("RETRYINT(1) WAIT(NO)\nACTION(FWD) FWDQ(NO.SUCH.QUEUE)\n");
  EXPECT_EQ(r.rc, 6) << r.messages;
  // The header says 2053 but the put fails with 2085, a different reason, so the failure is
  // reported. The next test has 2085 in both places and expects silence.
  EXPECT_TRUE(has(r.messages, "zaz-034 Putting a message failed: completion code 2, reason 2085"))
      << r.messages;
  EXPECT_EQ(onQueue(kDlq), std::vector<std::string>{message});
}

TEST_F(DeadLetterHandler, ARetryThatFailsAgainForItsOwnReasonWritesNoMessage) {
  const std::string message = deadLetter("NO.SUCH.QUEUE", 2085, "again");
  putDeadLetter(message);
  // The queue is not defined, so each of the three attempts fails with the 2085 that is already in
  // the header.
  const HandlerRun r = run("RETRYINT(1) WAIT(NO)\nACTION(RETRY) RETRY(3)\n");
  EXPECT_EQ(r.rc, 6) << r.messages;
  EXPECT_FALSE(has(r.messages, "zaz-034")) << r.messages;
  EXPECT_EQ(onQueue(kDlq), std::vector<std::string>{message});
}

// RETRYINT(5) retries a failed put every 5 "seconds" and rescans only every 50: a message whose
// destination appears early in the run goes out on a retry, so the run ends at the first
// rescan after it. Waiting for a rescan to deliver it would end the run a full period later.
TEST_F(DeadLetterHandler, FailedPutIsRetriedAfterTheRetryIntervalNotTheNextScan) {
  millisPerSecond_ = 100;  // retry every 0.5 s, rescan every 5 s
  const std::string message = deadLetter("LATE.QUEUE", 2085, "late");
  putDeadLetter(message);
  // The queue is defined by another process because run() blocks this one. It must not exist when
  // the handler starts, or the first put would succeed and no retry would be needed.
  const pid_t definer = controlLater("define QM1 local LATE.QUEUE", 300000);
  const auto start = std::chrono::steady_clock::now();
  // RETRY(100) leaves enough attempts that the rule is not used up before the queue exists.
  const HandlerRun r = run("RETRYINT(5) WAIT(NO)\nACTION(RETRY) RETRY(100)\n");
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(waitChild(definer), 0);
  EXPECT_EQ(r.rc, 6) << r.messages;
  EXPECT_FALSE(has(r.messages, "zaz-034")) << r.messages;
  EXPECT_EQ(onQueue("LATE.QUEUE"), std::vector<std::string>{"late"});
  EXPECT_TRUE(onQueue(kDlq).empty());
  // With a rescan every 5 s, a message sent by a retry lets the run end at about 5 s, while one
  // sent by the rescan at 5 s would end it at about 10 s. The limit lies halfway between.
  EXPECT_LT(seconds.count(), 7.5) << "the message waited for a rescan";
}

TEST_F(DeadLetterHandler, LargeMessageIsReadThroughAGrowingBuffer) {
  ASSERT_EQ(0, xkqm("define QM1 local BIG"));
  // The data is 9828 bytes long and the header comes on top. Comparing the whole string also shows
  // a message that was cut at the size of a first, smaller buffer.
  const std::string data(10000 - 172, 'z');
  putDeadLetter(deadLetter("BIG", 2053, data));
  const HandlerRun r = run("WAIT(NO)\nACTION(RETRY)\n");
  EXPECT_EQ(r.rc, 6) << r.messages;
  EXPECT_EQ(onQueue("BIG"), std::vector<std::string>{data});
}

TEST_F(DeadLetterHandler, QueueNameFromTheArgumentOrTheTable) {
  ASSERT_EQ(0, xkqm("define QM1 local MY.DLQ"));
  const HandlerRun fromTable = run("INPUTQ(MY.DLQ) WAIT(NO)\nACTION(DISCARD)\n");
  EXPECT_EQ(fromTable.rc, 6) << fromTable.messages;
  EXPECT_TRUE(has(fromTable.messages, "dead-letter queue MY.DLQ started"));
  // The first argument is the queue and the second the queue manager. This table has no INPUTQ, so
  // the name can only come from the argument.
  const HandlerRun fromArgument = run("WAIT(NO)\nACTION(DISCARD)\n", {"MY.DLQ", "QM1"});
  EXPECT_EQ(fromArgument.rc, 6) << fromArgument.messages;
  EXPECT_TRUE(has(fromArgument.messages, "dead-letter queue MY.DLQ started"));
  const HandlerRun missing = run("WAIT(NO)\nACTION(DISCARD)\n", {"NO.SUCH.QUEUE"});
  EXPECT_EQ(missing.rc, 69) << missing.messages;
}

TEST_F(DeadLetterHandler, StartUpFailures) {
  // These tables need no WAIT(NO), because each run is expected to fail before it gets to waiting
  // for messages.
  EXPECT_EQ(run("ACTION(DISCARD)\n", {"-h"}).rc, 16);
  EXPECT_TRUE(has(run("ACTION(DISCARD)\n", {"?"}).messages, "zaz-016 Usage"));
  const HandlerRun noCatalogue = run("ACTION(DISCARD)\n", {}, nullptr);
  EXPECT_EQ(noCatalogue.rc, 96);
  EXPECT_TRUE(has(noCatalogue.messages, "zaz-000  Unable to open message catalog\n"));
  // HEADER is not allowed with DISCARD. Message 89 gives the line, message 88 the number of
  // errors, and the return code is 88 as well.
  const HandlerRun errors = run("ACTION(DISCARD) HEADER(YES)\n");
  EXPECT_EQ(errors.rc, 88);
  EXPECT_TRUE(has(errors.messages, "zaz-089 Line 1")) << errors.messages;
  EXPECT_TRUE(has(errors.messages, "zaz-088 The rules table has 1 errors.")) << errors.messages;
  EXPECT_EQ(run("* only a comment\n").rc, 80);
  // The empty first argument holds the place of the queue name, so that QM9 is taken as the queue
  // manager.
  const HandlerRun noQmgr = run("ACTION(DISCARD)\n", {"", "QM9"});
  EXPECT_EQ(noQmgr.rc, 65) << noQmgr.messages;
}

TEST_F(DeadLetterHandler, TraceIsOnForLeadingPartsOfYesAndTheEmptyValue) {
  // A value counts when it is the beginning of "yes" or of "YES", in one case throughout. So "ye"
  // turns the trace on, while "Yes" mixes the cases and "yess" is longer than the word.
  for (const char* on : {"", "Y", "ye", "yes", "YES"}) {
    const HandlerRun r = run("WAIT(NO)\nACTION(DISCARD)\n", {}, DLQ_MESSAGES, on);
    EXPECT_TRUE(has(r.messages, "->main\n")) << "'" << on << "': " << r.messages;
    EXPECT_TRUE(has(r.messages, "->  zazProcessQueue\n")) << r.messages;
    EXPECT_TRUE(has(r.messages, "<-main rc=6\n")) << r.messages;
  }
  for (const char* off : {"no", "yess", "Yes", "x"}) {
    const HandlerRun r = run("WAIT(NO)\nACTION(DISCARD)\n", {}, DLQ_MESSAGES, off);
    EXPECT_FALSE(has(r.messages, "->main")) << "'" << off << "': " << r.messages;
  }
}

TEST_F(DeadLetterHandler, StoppingQueueManagerEndsWith85AndNoClosingMessage) {
  // Started before run(), which blocks. The queue is empty and WAIT(YES) has no time limit, so the
  // stop is what ends the run.
  const pid_t stopper = controlLater("stop QM1", 300000);
  const HandlerRun r = run("WAIT(YES)\nACTION(DISCARD)\n");
  EXPECT_EQ(waitChild(stopper), 0);
  EXPECT_EQ(r.rc, 85) << r.messages;
  EXPECT_FALSE(has(r.messages, "zaz-009")) << r.messages;
}

TEST_F(DeadLetterHandler, ConversionWarningIsAcceptedOnlyForTheQueueManagersOwnData) {
  int32_t qmCcsid = 0;
  {
    Conn c;
    XKOD od = descriptor("", XKOT_Q_MGR);
    Rc rc;
    int32_t hobj = c.open("", XKOO_INQUIRE, &rc, &od);
    // The queue manager's own character set is asked for and not assumed, because both halves of
    // the test depend on whether a message has that set or another.
    qmCcsid = c.inqInt(hobj, XKIA_CODED_CHAR_SET_ID);
    c.close(hobj);
  }
  ASSERT_EQ(0, xkqm("define QM1 local PAY.IN"));
  putDeadLetter(deadLetter("PAY.IN", 2053, "own"), "", qmCcsid);
  // The fault is set after the put and directly before the run, so it meets the handler's get. The
  // message has the queue manager's own set, and the handler goes on in spite of 2110.
  ASSERT_EQ(0, xkqm(std::string("fault QM1 GET ") + kDlq + " 2110 1"));
  const HandlerRun accepted = run("WAIT(NO)\nACTION(RETRY)\n");
  EXPECT_EQ(accepted.rc, 6) << accepted.messages;
  EXPECT_EQ(onQueue("PAY.IN"), std::vector<std::string>{"own"});

  const std::string foreign = deadLetter("PAY.IN", 2053, "foreign");
  // Picks a set that is sure to differ: 819 if the queue manager has 1208, and 1208 if it has
  // anything else.
  putDeadLetter(foreign, "", qmCcsid == 1208 ? 819 : 1208);
  ASSERT_EQ(0, xkqm(std::string("fault QM1 GET ") + kDlq + " 2111 1"));
  const HandlerRun refused = run("WAIT(NO)\nACTION(RETRY)\n");
  EXPECT_EQ(refused.rc, 103) << refused.messages;
  EXPECT_TRUE(has(refused.messages, "zaz-103")) << refused.messages;
  EXPECT_EQ(onQueue(kDlq), std::vector<std::string>{foreign});
}

TEST_F(DeadLetterHandler, PutWithTheMessagesUserAsAlternateUser) {
  ASSERT_EQ(0, xkqm("define QM1 local PAY.IN"));
  putDeadLetter(deadLetter("PAY.IN", 2053, "ctx"));
  // PUTAUT(CTX) is the one difference from a plain retry, and delivery shows that the put also
  // works this way.
  const HandlerRun r = run("WAIT(NO)\nACTION(RETRY) PUTAUT(CTX)\n");
  EXPECT_EQ(r.rc, 6) << r.messages;
  EXPECT_EQ(onQueue("PAY.IN"), std::vector<std::string>{"ctx"});
}

// A broken connection, a quiescing and a stopping queue manager end the run with 85 and no
// closing message, and the message stays on the queue.
struct EndingFault {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Added to "fault QM1 " to make the whole command, for example "fault QM1 GET '*' 2009 1".
  const char* fault;
};

class DeadLetterHandlerEnding : public DeadLetterHandler,
                                public ::testing::WithParamInterface<EndingFault> {};

TEST_P(DeadLetterHandlerEnding, EndsWith85AndNoClosingMessage) {
  const std::string message = deadLetter("PAY.IN", 2053, "stays");
  putDeadLetter(message);
  ASSERT_EQ(0, xkqm(std::string("fault QM1 ") + GetParam().fault));
  // The rule would discard the message, so finding it afterwards shows that its removal was not
  // made final. This matters most for BrokenOnCommit, where the failure comes after the get.
  const HandlerRun r = run("WAIT(NO)\nACTION(DISCARD)\n");
  EXPECT_EQ(r.rc, 85) << r.messages;
  EXPECT_FALSE(has(r.messages, "zaz-009")) << r.messages;
  EXPECT_EQ(onQueue(kDlq), std::vector<std::string>{message});
}

INSTANTIATE_TEST_SUITE_P(Faults, DeadLetterHandlerEnding,
                         ::testing::Values(EndingFault{"BrokenOnGet", "GET '*' 2009 1"},
                                           EndingFault{"BrokenOnCommit", "CMIT '*' 2009 1"},
                                           EndingFault{"QuiescingOnGet", "GET '*' 2161 1"},
                                           EndingFault{"StoppingOnGet", "GET '*' 2162 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeadLetterHandler, ConnectFaultsGiveTheirMessages) {
  // Each fault is set directly before the run it is meant for, so that no other connection comes
  // in between. 2059 gives 65, as an unknown queue manager does, while 2195 gives 97.
  ASSERT_EQ(0, xkqm("fault QM1 CONN '*' 2059 1"));
  const HandlerRun expected = run("ACTION(DISCARD)\n");
  EXPECT_EQ(expected.rc, 65) << expected.messages;
  ASSERT_EQ(0, xkqm("fault QM1 CONN '*' 2195 1"));
  const HandlerRun other = run("ACTION(DISCARD)\n");
  EXPECT_EQ(other.rc, 97) << other.messages;
  EXPECT_TRUE(has(other.messages, "QueueMgrName\n")) << other.messages;
  ASSERT_EQ(0, xkqm("fault QM1 DISC '*' 2195 1"));
  // WAIT(NO) lets the run come to its end and reach the disconnect, where the fault is.
  const HandlerRun disconnect = run("WAIT(NO)\nACTION(DISCARD)\n");
  EXPECT_EQ(disconnect.rc, 105) << disconnect.messages;
}

// kill -9 of the handler while it forwards: every message is either still on the dead-letter
// queue or on the target, never both and never lost.
TEST_F(DeadLetterHandler, KilledAtAnyPointNeitherLosesNorDoublesAMessage) {
  ASSERT_EQ(0, xkqm("define QM1 local HOLD"));
  std::set<std::string> sent;
  for (int i = 0; i < 40; ++i) {
    // Each message has its own data, m0 to m39, so a lost one and a doubled one can be told apart.
    const std::string data = "m" + std::to_string(i);
    putDeadLetter(deadLetter("PAY.IN", 2053, data));
    sent.insert(data);
  }
  const std::string rulesFile = ::testing::TempDir() + "dlq-kill-" + std::to_string(::getpid());
  // Without the header the target holds the bare data, which can be compared directly with what
  // was sent.
  std::ofstream(rulesFile) << "ACTION(FWD) FWDQ(HOLD) HEADER(NO)\n";
  // The queues are not filled again between rounds: each round goes on with what the last one
  // left, and the sum over both queues must still be 40.
  for (int delayMicros : {2000, 5000, 10000, 20000}) {
    // Text still waiting in stdio buffers would be copied into the child by fork and could be
    // written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("ZAZ_MSG", DLQ_MESSAGES, 1);
      FILE* in = std::fopen(rulesFile.c_str(), "r");
      FILE* err = std::fopen("/dev/null", "w");
      ::_exit(xk::dlq::runHandler({}, in, err));
    }
    ::usleep(useconds_t(delayMicros));
    ::kill(pid, SIGKILL);
    // kill only sends the signal; waitpid returns once the child is gone, so the queues are read
    // after the handler has stopped.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A multiset keeps duplicates. A message on both queues would leave the set of names equal but
    // make the size 41, and a lost one would change the set, so both checks are needed.
    std::multiset<std::string> seen;
    for (const std::string& m : onQueue(kDlq)) seen.insert(m.substr(sizeof(XKDLH)));
    for (const std::string& m : onQueue("HOLD")) seen.insert(m);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), sent) << delayMicros;
    EXPECT_EQ(seen.size(), sent.size()) << delayMicros;
  }
  std::remove(rulesFile.c_str());
}

}  // namespace
}  // namespace qmtest
