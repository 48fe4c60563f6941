// The queuing behaviours that the system's queue-manager-side code relies on, one case each,
// through libxkm. Where a case needs a second party, a child process with its own connection
// plays it against the same queues.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "qmgr_fixture.h"
#include "xk_config.h"

namespace qmtest {
namespace {

// Drives a queue manager called QM1 through its C calls and compares the completion and reason
// codes, message text and descriptor fields that come back. The cases sit in one table of names
// and lambdas, and the parameterised test at the end runs every entry as a test of its own on the
// queue manager fixture. State passes between the parties of a case only through the queues, or
// through a pipe where a name must travel. A child process reports by the number it returns, which
// the parent compares, while the parent itself uses the test macros.
constexpr const char* kQ = "SYSTEM.DEFAULT.LOCAL.QUEUE";
constexpr int32_t kInOut = XKOO_INPUT_SHARED | XKOO_OUTPUT;

// The name becomes the last part of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
struct Case {
  const char* name;
  std::function<void()> run;
};

// The ASSERT returns from this helper only. When the command fails the test is marked as failed,
// but the calling case goes on with its next statement.
void defineQueue(const std::string& words) { ASSERT_EQ(0, xkqm("define QM1 " + words)); }

// A version-2 descriptor of a distribution list of three queues of this queue manager.
struct ThreeQueueList {
  // The descriptor built below points into this object's own arrays, so the object has to stay
  // where it is and outlive the calls that use it. A copy would still point at the records of the
  // original.
  XKOR recs[3];
  XKRR rr[3] = {};
  XKOD od = XKOD_DEFAULT;
  ThreeQueueList(const char* a, const char* b, const char* c) {
    const char* names[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
      // Names are fixed fields of 48 characters filled with blanks and carry no terminating zero,
      // hence the copy by length.
      std::memcpy(recs[i].objectName, blank48(names[i]).data(), 48);
      std::memcpy(recs[i].objectQMgrName, blank48("").data(), 48);
    }
    od.Version = XKOD_VERSION_2;
    od.RecsPresent = 3;
    od.ObjectRecPtr = recs;
    od.ResponseRecPtr = rr;
  }
};

// The other process puts the texts to the queue and ends.
void childPuts(const std::string& queue, std::vector<std::string> texts,
               int32_t options = XKPMO_NO_SYNCPOINT, int32_t persistence = XKPER_NOT_PERSISTENT) {
  // The child stops at the first put that fails and returns 1, so a partly filled queue shows up
  // here and not as a puzzling result later in the case.
  ASSERT_EQ(0, inChild([&] {
    Conn c;
    for (const std::string& t : texts)
      if (c.put1(queue, t, options, nullptr, persistence) != kOk) return 1;
    return 0;
  }));
}

// The lambdas return nothing, which lets an ASSERT leave the whole case. The lambdas given to
// children return a number instead, so they cannot use ASSERT and signal a failure with a nonzero
// value.
const Case kCases[] = {
    {"ConnectTwiceOnAThreadGivesTheSameHandleWith2002",
     [] {
       Conn a;
       ASSERT_EQ(kOk, a.rc);
       char name[48];
       std::memcpy(name, blank48("QM1").data(), 48);
       // Starts at a value that is no valid handle, so that equality with the first handle proves
       // that the call filled it in even though it ended with a warning.
       int32_t h = -1;
       Rc r;
       zrtXKCONN(name, &h, &r.cc, &r.reason);
       EXPECT_EQ((Rc{1, XKRC_ALREADY_CONNECTED}), r);
       EXPECT_EQ(a.h, h);
       int32_t other = -1;
       // The same queue manager gives a second thread a handle of its own. The thread must also
       // disconnect it, since a handle is refused on any thread but its own, and the join keeps
       // the captured locals alive until it has finished.
       std::thread([&] {
         Rc t;
         XKCONN(name, &other, &t.cc, &t.reason);
         EXPECT_EQ(kOk, t);
         EXPECT_NE(a.h, other);
         XKDISC(&other, &t.cc, &t.reason);
       }).join();
     }},
    {"HandleOfAnotherThreadIsRefused",
     [] {
       Conn a;
       Rc r;
       std::thread([&] { XKCMIT(a.h, &r.cc, &r.reason); }).join();
       EXPECT_EQ((Rc{2, XKRC_HCONN_ERROR}), r);
     }},
    {"DisconnectSetsTheHandleToMinusOne",
     [] {
       Conn a;
       // The disconnect overwrites the handle passed to it with -1, so the old value is saved
       // first to show that it is refused afterwards.
       int32_t h = a.h;
       Rc r;
       XKDISC(&a.h, &r.cc, &r.reason);
       EXPECT_EQ(kOk, r);
       EXPECT_EQ(-1, a.h);
       XKCMIT(h, &r.cc, &r.reason);
       EXPECT_EQ((Rc{2, XKRC_HCONN_ERROR}), r);
     }},
    {"ConnectWithLocalOptionsAndAlterAndUserInit",
     [] {
       XKLCNO lcno{};
       std::memcpy(lcno.eyeCatcher, XKLCNO_STRUC_ID, 4);
       lcno.version = 1;
       lcno.options = 0x1C7;
       lcno.mode = 1;
       lcno.reserved = -1;
       XKCNO cno = XKCNO_DEFAULT;
       char name[48];
       std::memcpy(name, blank48("QM1").data(), 48);
       int32_t h = -1;
       Rc r;
       lpiSPFJOConnect(name, &lcno, &cno, &h, &r.cc, &r.reason);
       ASSERT_EQ(kOk, r);
       lpiSPIAlter(h, 0, &lcno, &r.cc, &r.reason);
       EXPECT_EQ(kOk, r);
       // Both start at 9 so that a zero status can only have been written by the call.
       uint32_t status = 9, why = 9;
       lpiQMUserInit(&status, &why);
       EXPECT_EQ(0u, status);
       uint8_t pool[16];
       lpiQueryHpool(h, pool, &r.cc, &r.reason);
       EXPECT_EQ(kOk, r);
       XKDISC(&h, &r.cc, &r.reason);
     }},
    {"DefaultQueueManagerAndDetailsComeFromTheMachineIniFile",
     [] {
       char name[48];
       EXPECT_EQ(0u, lpiGetDefaultQmgrName(name));
       EXPECT_EQ(blank48("QM1"), std::string(name, 48));
       // These two come back as C strings, so they need one byte more than the longest value for
       // the terminating zero. The queue manager name above is blank-filled to 48 instead and has
       // none.
       char dir[49], prefix[1025];
       EXPECT_EQ(0u, lpiObtainQMDetails(nullptr, nullptr, nullptr, prefix));
       EXPECT_STREQ(XK_DATA_ROOT, prefix);
       EXPECT_EQ(0u, lpiObtainQMDetails(name, nullptr, dir, prefix));
       EXPECT_STREQ("QM1", dir);
       EXPECT_EQ(0x2080080Bu, lpiObtainQMDetails(nullptr, const_cast<char*>("QMX"), dir, prefix));
     }},
    {"AdoptedUserIsTheDefaultContextOfLaterPuts",
     [] {
       Conn c;
       uint8_t token[32] = {4, 'a', 'b', 'c', 'd'};
       token[31] = 11;
       Rc r;
       lpiSPIAdoptUser(c.h, 1, const_cast<char*>("guest       "),
                       const_cast<char*>("agent                       "), 6, token, -1, &r.cc,
                       &r.reason);
       ASSERT_EQ(kOk, r);
       ASSERT_EQ(kOk, c.put1(kQ, "x"));
       // The order matters: "x" is put while the adoption holds and "y" after it is undone. The
       // gets below take them in that order, so the first shows the adopted user and the second
       // must not.
       lpiSPIAdoptUser(c.h, XKADOPT_UNDO, nullptr, nullptr, 0, nullptr, -1, &r.cc, &r.reason);
       ASSERT_EQ(kOk, c.put1(kQ, "y"));
       int32_t q = c.open(kQ, XKOO_INPUT_SHARED);
       XKMD md = XKMD_DEFAULT;
       std::string text;
       ASSERT_EQ(kOk, c.get(q, text, 0, 0, &md));
       EXPECT_EQ("guest       ", std::string(md.userId, 12));
       EXPECT_EQ(0, std::memcmp(md.accountingToken, token, 32));
       EXPECT_EQ("agent", std::string(md.putApplicationName, 5));
       // The first get left the identifier of "x" in the descriptor. Without the reset the second
       // get would look for that same message and find nothing.
       md = XKMD_DEFAULT;
       ASSERT_EQ(kOk, c.get(q, text, 0, 0, &md));
       EXPECT_NE("guest       ", std::string(md.userId, 12));
     }},
    {"AdoptionOptionsNameThePartsAdoptedBesidesTheUser",
     [] {
       Conn c;
       uint8_t token[32] = {4, 'w', 'x', 'y', 'z'};
       token[31] = 11;
       Rc r;
       XKMD before = XKMD_DEFAULT;
       // Put before the adoption, this message records the application name that the process has
       // by itself, which the adopted message is later expected to carry still.
       ASSERT_EQ(kOk, c.put1(kQ, "own"));
       lpiSPIAdoptUser(c.h, XKADOPT_AS_USER | XKADOPT_ACCOUNTING | XKADOPT_APPL_TYPE,
                       const_cast<char*>("guest       "),
                       const_cast<char*>("other                       "), 13, token, -1,
                       &r.cc, &r.reason);
       ASSERT_EQ(kOk, r);
       ASSERT_EQ(kOk, c.put1(kQ, "adopted"));
       int32_t q = c.open(kQ, XKOO_INPUT_SHARED);
       std::string text;
       ASSERT_EQ(kOk, c.get(q, text, 0, 0, &before));
       XKMD md = XKMD_DEFAULT;
       ASSERT_EQ(kOk, c.get(q, text, 0, 0, &md));
       EXPECT_EQ("guest       ", std::string(md.userId, 12));
       EXPECT_EQ(0, std::memcmp(md.accountingToken, token, 32));
       EXPECT_EQ(13, md.putApplicationType);
       EXPECT_EQ(std::string(before.putApplicationName, 28), std::string(md.putApplicationName, 28))
           << "the application name is not adopted without option 2";
     }},
    {"QueueManagerObjectAnswersItsAttributes",
     [] {
       Conn c;
       XKOD od = descriptor("", XKOT_Q_MGR);
       int32_t q = c.open("", XKOO_INQUIRE, nullptr, &od);
       // Integer and character answers go to separate arrays, each filled in selector order. The
       // two character attributes take 48 bytes each, so the name starts at 0 and the dead-letter
       // queue at 48, 96 in all. The character set lands in ints[0] and the message length in
       // ints[1].
       int32_t sel[] = {XKCA_Q_MGR_NAME, XKIA_CODED_CHAR_SET_ID, XKCA_DEAD_LETTER_Q_NAME,
                        XKIA_MAX_MSG_LENGTH};
       int32_t ints[2] = {};
       char chars[96];
       Rc r;
       XKINQ(c.h, q, 4, sel, 2, ints, 96, chars, &r.cc, &r.reason);
       ASSERT_EQ(kOk, r);
       EXPECT_EQ(blank48("QM1"), std::string(chars, 48));
       EXPECT_EQ(blank48("SYSTEM.DEAD.LETTER.QUEUE"), std::string(chars + 48, 48));
       EXPECT_EQ(819, ints[0]);
       EXPECT_GT(ints[1], 0);
       // Two integer selectors with room for one integer give a warning, not a failure.
       XKINQ(c.h, q, 4, sel, 1, ints, 96, chars, &r.cc, &r.reason);
       EXPECT_EQ((Rc{1, XKRC_INT_ATTR_COUNT_TOO_SMALL}), r);
     }},
    {"ModelQueueMakesADynamicQueueThatGoesWithItsClose",
     [] {
       Conn c;
       XKOD od = descriptor("SYSTEM.DEFAULT.MODEL.QUEUE");
       // The part before the asterisk is kept and the queue manager completes the name. The open
       // writes the finished name back into ObjectName, and that is the only place where the case
       // learns it.
       std::memcpy(od.DynamicQName, blank48("XKAI.REPLY.*").data(), 48);
       int32_t q = c.open("", XKOO_INPUT_EXCLUSIVE, nullptr, &od);
       std::string name(od.ObjectName, 48);
       EXPECT_EQ(0u, name.find("XKAI.REPLY."));
       std::string trimmedName = name.substr(0, name.find(' '));
       // The child has to put while the parent still holds the queue open, because the close
       // further down deletes it.
       EXPECT_EQ(0, inChild([&] {
         Conn other;
         return other.put1(trimmedName, "reply") == kOk ? 0 : 1;
       }));
       std::string text;
       EXPECT_EQ(kOk, c.get(q, text));
       EXPECT_EQ("reply", text);
       EXPECT_EQ(kOk, c.close(q));
       Rc r;
       c.open(trimmedName, XKOO_OUTPUT, &r);
       EXPECT_EQ((Rc{2, XKRC_UNKNOWN_OBJECT_NAME}), r);
     }},
    {"DynamicQueueOfAProcessThatEndsIsDeleted",
     [] {
       std::string name;
       int fds[2];
       // The child has its own copy of the memory after the fork, so the generated name can only
       // reach the parent through the pipe, as the raw 48 characters.
       ASSERT_EQ(0, ::pipe(fds));
       ASSERT_EQ(0, inChild([&] {
         Conn c;
         XKOD od = descriptor("SYSTEM.DEFAULT.MODEL.QUEUE");
         std::memcpy(od.DynamicQName, blank48("TMP.*").data(), 48);
         c.open("", XKOO_INPUT_EXCLUSIVE, nullptr, &od);
         (void)!::write(fds[1], od.ObjectName, 48);
         ::_exit(0);  // no close, no disconnect
         return 0;
       }));
       char buf[48];
       ASSERT_EQ(48, ::read(fds[0], buf, 48));
       name = std::string(buf, 48).substr(0, std::string(buf, 48).find(' '));
       Conn c;
       Rc r;
       // The deletion follows the death of the process at some later moment, so the open is
       // repeated for up to 200 rounds of 10 ms, about two seconds. If the queue never goes, the
       // last result fails the check after the loop.
       for (int i = 0; i < 200; ++i) {
         c.open(name, XKOO_OUTPUT, &r);
         if (r.reason == XKRC_UNKNOWN_OBJECT_NAME) break;
         int32_t h = 0;
         c.close(h);
         ::usleep(10000);
       }
       EXPECT_EQ((Rc{2, XKRC_UNKNOWN_OBJECT_NAME}), r);
     }},
    {"AliasReachesItsBaseQueue",
     [] {
       defineQueue("alias ALIAS.Q BASE_Q_NAME=SYSTEM.DEFAULT.LOCAL.QUEUE");
       childPuts("ALIAS.Q", {"via alias"});
       Conn c;
       int32_t q = c.open(kQ, XKOO_INPUT_SHARED);
       std::string text;
       EXPECT_EQ(kOk, c.get(q, text));
       EXPECT_EQ("via alias", text);
     }},
    {"RemoteQueueGoesToTheTransmissionQueueWithAHeader",
     [] {
       // The local queue bears the name of the remote queue manager. That is how both opens below
       // find it, the one through the remote definition and the one that names only QM2.
       defineQueue("local QM2 USAGE=1");
       defineQueue("remote REMOTE.Q REMOTE_Q_NAME=TARGET REMOTE_Q_MGR_NAME=QM2");
       Conn c;
       XKOD od = descriptor("REMOTE.Q");
       int32_t q = c.open("", XKOO_OUTPUT, nullptr, &od);
       EXPECT_EQ(blank48("QM2"), std::string(od.ObjectQMgrName, 48));
       XKMD md = XKMD_DEFAULT;
       std::memcpy(md.format, XKFMT_STRING, 8);
       EXPECT_EQ(kOk, c.put(q, "payload", XKPMO_NO_SYNCPOINT, &md));
       // No definition exists for this queue. Naming the other queue manager in the descriptor is
       // enough, and the header then carries the queue name as given.
       XKOD byQmgr = descriptor("OTHER.Q", XKOT_Q, "QM2");
       int32_t q2 = c.open("", XKOO_OUTPUT, nullptr, &byQmgr);
       EXPECT_EQ(kOk, c.put(q2, "second"));
       int32_t x = c.open("QM2", XKOO_INPUT_SHARED);
       std::string text;
       XKMD got = XKMD_DEFAULT;
       ASSERT_EQ(kOk, c.get(x, text, 0, 0, &got));
       EXPECT_EQ(std::string(XKFMT_XMIT_Q_HEADER), std::string(got.format, 8));
       // The header takes 104 bytes: 4 of identifier, 4 of version, and two names of 48 at offsets
       // 8 and 56. The message descriptor of 324 bytes follows at 104, with its format 32 bytes
       // in, at 136. The text therefore starts at 104 + 324 = 428, and "payload" adds 7.
       ASSERT_EQ(428u + 7, text.size());
       EXPECT_EQ("XQH ", text.substr(0, 4));
       EXPECT_EQ(blank48("TARGET"), text.substr(8, 48));
       EXPECT_EQ(blank48("QM2"), text.substr(56, 48));
       EXPECT_EQ("MD  ", text.substr(104, 4));
       EXPECT_EQ(std::string(XKFMT_STRING), text.substr(136, 8));
       EXPECT_EQ("payload", text.substr(428));
       ASSERT_EQ(kOk, c.get(x, text));
       EXPECT_EQ(blank48("OTHER.Q"), text.substr(8, 48));
       Rc r;
       XKOD unknown = descriptor("Q", XKOT_Q, "NOWHERE");
       c.open("", XKOO_OUTPUT, &r, &unknown);
       EXPECT_EQ((Rc{2, XKRC_UNKNOWN_REMOTE_Q_MGR}), r);
     }},
    {"NamelistAndProcessAreInquired",
     [] {
       ASSERT_EQ(0, xkqm("define QM1 namelist NL NAMES=A,B"));
       ASSERT_EQ(0, xkqm("define QM1 process PROC APPL_ID=/bin/true"));
       Conn c;
       XKOD nl = descriptor("NL", XKOT_NAMELIST);
       int32_t n = c.open("", XKOO_INQUIRE, nullptr, &nl);
       EXPECT_EQ(2, c.inqInt(n, XKIA_NAME_COUNT));
       EXPECT_EQ(blank48("A") + blank48("B"), c.inqChar(n, XKCA_NAMES, 96));
       XKOD pr = descriptor("PROC", XKOT_PROCESS);
       int32_t p = c.open("", XKOO_INQUIRE, nullptr, &pr);
       EXPECT_EQ("/bin/true", c.inqChar(p, XKCA_APPL_ID, 256).substr(0, 9));
     }},
    {"SetAttributesAreSeenByTheOtherProcess",
     [] {
       Conn c;
       int32_t q = c.open(kQ, XKOO_SET | XKOO_INQUIRE);
       EXPECT_EQ(kOk, c.setInt(q, XKIA_INHIBIT_PUT, XKQA_PUT_INHIBITED));
       EXPECT_EQ(XKQA_PUT_INHIBITED, c.inqInt(q, XKIA_INHIBIT_PUT));
       EXPECT_EQ(0, inChild([] {
         Conn other;
         return other.put1(kQ, "x") == Rc{2, XKRC_PUT_INHIBITED} ? 0 : 1;
       }));
       // The queue depth can be inquired but not set through this call, so the selector itself is
       // refused, although the handle is open for setting.
       EXPECT_EQ((Rc{2, XKRC_SELECTOR_ERROR}), c.setInt(q, XKIA_MAX_Q_DEPTH, 1));
     }},
    {"MessageIdIsGeneratedWhenZeroAndKeptOtherwise",
     [] {
       Conn c;
       XKMD md = XKMD_DEFAULT;
       ASSERT_EQ(kOk, c.put1(kQ, "a", XKPMO_NO_SYNCPOINT, &md));
       EXPECT_EQ(0, std::memcmp(md.messageId, "XKM ", 4));
       XKMD mine = XKMD_DEFAULT;
       std::memset(mine.messageId, 'M', 24);
       ASSERT_EQ(kOk, c.put1(kQ, "b", XKPMO_NO_SYNCPOINT, &mine));
       int32_t q = c.open(kQ, XKOO_INPUT_SHARED);
       XKMD got = XKMD_DEFAULT;
       // "a" arrived first, so getting "b" proves both that the given identifier was kept and that
       // the get selects by it.
       std::memset(got.messageId, 'M', 24);
       std::string text;
       ASSERT_EQ(kOk, c.get(q, text, 0, 0, &got));
       EXPECT_EQ("b", text);
     }},
    {"ContextOptionsDecideTheIdentityFields",
     [] {
       Conn c;
       XKMD set = XKMD_DEFAULT;
       std::memcpy(set.userId, "setuser     ", 12);
       std::memcpy(set.putApplicationName, blank48("setappl").data(), 28);
       Rc r;
       int32_t out = c.open(kQ, XKOO_OUTPUT, &r);
       // A handle opened for plain output may not set the context, and the refusal comes at the
       // put, not at the open. The single-call put after it has no earlier open to satisfy and is
       // accepted.
       EXPECT_EQ((Rc{2, XKRC_NOT_OPEN_FOR_SET_ALL}), c.put(out, "x", XKPMO_SET_ALL_CONTEXT, &set));
       ASSERT_EQ(kOk, c.put1(kQ, "set", XKPMO_SET_ALL_CONTEXT, &set));
       ASSERT_EQ(kOk, c.put1(kQ, "none", XKPMO_NO_CONTEXT));
       // This handle remembers the context of the message it got last. The forwarding put must
       // therefore come after the get of "set" and before the get of "none", whose blank user
       // would otherwise be passed on.
       int32_t in = c.open(kQ, XKOO_INPUT_SHARED | XKOO_SAVE_ALL_CONTEXT);
       XKMD got = XKMD_DEFAULT;
       std::string text;
       ASSERT_EQ(kOk, c.get(in, text, 0, 0, &got));
       EXPECT_EQ("setuser     ", std::string(got.userId, 12));
       EXPECT_EQ("setappl", std::string(got.putApplicationName, 7));
       // Pass all context from the handle that got it, from another process's put.
       int32_t pass = c.open("SYSTEM.DEAD.LETTER.QUEUE", XKOO_OUTPUT | XKOO_PASS_ALL_CONTEXT);
       XKMD fwd = XKMD_DEFAULT;
       XKPMO pmo = XKPMO_DEFAULT;
       pmo.options = XKPMO_PASS_ALL_CONTEXT;
       pmo.contextReferenceHandle = in;
       XKPUT(c.h, pass, &fwd, &pmo, 1, const_cast<char*>("p"), &r.cc, &r.reason);
       ASSERT_EQ(kOk, r);
       XKMD none = XKMD_DEFAULT;
       ASSERT_EQ(kOk, c.get(in, text, 0, 0, &none));
       EXPECT_EQ(std::string(12, ' '), std::string(none.userId, 12));
       EXPECT_EQ(0, none.putApplicationType);
       int32_t dlq = c.open("SYSTEM.DEAD.LETTER.QUEUE", XKOO_INPUT_SHARED);
       XKMD passed = XKMD_DEFAULT;
       ASSERT_EQ(kOk, c.get(dlq, text, 0, 0, &passed));
       EXPECT_EQ("setuser     ", std::string(passed.userId, 12));
     }},
    {"AlternateUserOfAPut1IsTheMessagesUser",
     [] {
       Conn c;
       XKOD od = descriptor(kQ);
       std::memcpy(od.AlternateUserId, "altuser     ", 12);
       XKMD md = XKMD_DEFAULT;
       XKPMO pmo = XKPMO_DEFAULT;
       pmo.options = XKPMO_ALTERNATE_USER_AUTHORITY;
       Rc r;
       XKPUT1(c.h, &od, &md, &pmo, 1, const_cast<char*>("a"), &r.cc, &r.reason);
       ASSERT_EQ(kOk, r);
       EXPECT_EQ("altuser     ", std::string(md.userId, 12));
     }},
    {"DistributionListGivesAResultPerDestination",
     [] {
       Conn c;
       ThreeQueueList list(kQ, "NO.SUCH.QUEUE", "SYSTEM.DEAD.LETTER.QUEUE");
       XKOD& od = list.od;
       XKRR* rr = list.rr;
       int32_t h = -1;
       Rc r;
       // One unknown queue among three does not fail the open. The handle serves the two that
       // exist, and the response records tell by position which one was refused.
       XKOPEN(c.h, &od, XKOO_OUTPUT, &h, &r.cc, &r.reason);
       EXPECT_EQ((Rc{1, XKRC_MULTIPLE_REASONS}), r);
       EXPECT_EQ(XKRC_UNKNOWN_OBJECT_NAME, rr[1].reason);
       EXPECT_EQ(2, od.KnownDestCount);
       EXPECT_EQ(1, od.InvalidDestCount);
       // A put record holds only the fields named in putMsgRecordFields. Here that is the
       // correlation identifier alone, so a record is 24 bytes and two of them take 48.
       uint8_t pmr[2 * 24] = {};
       std::memset(pmr, 'C', 24);  // correlation identifier of the first destination
       XKMD md = XKMD_DEFAULT;
       XKPMO pmo = XKPMO_DEFAULT;
       pmo.version = XKPMO_VERSION_2;
       pmo.recsPresent = 2;
       pmo.putMsgRecordFields = XKPMRF_CORREL_ID;
       pmo.putMsgRecPtr = pmr;
       XKRR prr[3] = {};
       pmo.responseRecPtr = prr;
       XKPUT(c.h, h, &md, &pmo, 4, const_cast<char*>("list"), &r.cc, &r.reason);
       EXPECT_EQ((Rc{1, XKRC_MULTIPLE_REASONS}), r);
       EXPECT_EQ(2, pmo.knownDestCount);
       EXPECT_EQ(XKRC_UNKNOWN_OBJECT_NAME, prr[1].reason);
       EXPECT_EQ(0, prr[0].reason);
       EXPECT_EQ(0, inChild([] {
         Conn other;
         int32_t q = other.open(kQ, XKOO_INPUT_SHARED);
         XKMD got = XKMD_DEFAULT;
         // Selecting by the identifier from the first put record shows that the record was applied
         // to the message of the first destination.
         std::memset(got.correlationId, 'C', 24);
         std::string text;
         return other.get(q, text, 0, 0, &got) == kOk && text == "list" ? 0 : 1;
       }));
     }},
    {"Put1CopiesNoMoreResponsesThanThePutOptionsHold",
     [] {
       Conn c;
       ThreeQueueList list(kQ, "NO.SUCH.QUEUE", kQ);
       XKRR* rr = list.rr;
       // The options hold one response; what lies after it is not theirs to hand on.
       struct {
         XKRR one[1];
         // These lie directly behind the single response. A call that copied three responses, one
         // for each destination, would read them and leave 77 in the second and third records of
         // the list.
         XKRR after[2];
       } put = {{}, {{77, 77}, {77, 77}}};
       XKMD md = XKMD_DEFAULT;
       XKPMO pmo = XKPMO_DEFAULT;
       pmo.version = XKPMO_VERSION_2;
       pmo.recsPresent = 1;
       pmo.responseRecPtr = put.one;
       Rc r;
       XKPUT1(c.h, &list.od, &md, &pmo, 1, const_cast<char*>("a"), &r.cc, &r.reason);
       EXPECT_EQ(XKCC_WARNING, r.cc);
       EXPECT_NE(77, rr[1].reason);
       EXPECT_NE(77, rr[2].reason);
     }},
    {"GetWaitsForAMessageFromTheOtherProcess",
     [] {
       Conn c;
       int32_t q = c.open(kQ, XKOO_INPUT_SHARED);
       // The child's pause of 200 ms gives the parent time to be waiting inside the get before the
       // message arrives.
       pid_t pid = ::fork();
       if (pid == 0) {
         ::usleep(200000);
         Conn other;
         ::_exit(other.put1(kQ, "late") == kOk ? 0 : 1);
       }
       std::string text;
       auto start = std::chrono::steady_clock::now();
       EXPECT_EQ(kOk, c.get(q, text, XKGMO_WAIT, 20000));
       EXPECT_EQ("late", text);
       // The wait may last 20 seconds, so ending within 10 shows that the arriving message woke
       // the get and not the end of its interval.
       EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
       EXPECT_EQ(0, waitChild(pid));
       EXPECT_EQ((Rc{2, XKRC_NO_MSG_AVAILABLE}), c.get(q, text, XKGMO_WAIT, 50));
     }},
    {"MatchByMessageAndCorrelationIdentifier",
     [] {
       Conn c;
       for (char id : {'1', '2', '3'}) {
         XKMD md = XKMD_DEFAULT;
         std::memset(md.correlationId, id, 24);
         ASSERT_EQ(kOk, c.put1(kQ, std::string(1, id), XKPMO_NO_SYNCPOINT, &md));
       }
       EXPECT_EQ(0, inChild([] {
         Conn other;
         int32_t q = other.open(kQ, XKOO_INPUT_SHARED);
         XKMD md = XKMD_DEFAULT;
         std::memset(md.correlationId, '2', 24);
         std::string text;
         if (other.get(q, text, 0, 0, &md) != kOk || text != "2") return 1;
         // A fresh descriptor is needed because the one used above now holds the identifier of the
         // message it got. Return values 1 and 2 tell a wrong first get from a second one that
         // should have found nothing.
         XKMD none = XKMD_DEFAULT;
         std::memset(none.correlationId, '2', 24);
         return other.get(q, text, 0, 0, &none).reason == XKRC_NO_MSG_AVAILABLE ? 0 : 2;
       }));
       Conn d;
       EXPECT_EQ((std::vector<std::string>{"1", "3"}), d.browseAll(kQ));
     }},
    {"BrowseWithLockHidesTheMessageUntilGotUnderCursor",
     [] {
       Conn c;
       ASSERT_EQ(kOk, c.put1(kQ, "first"));
       ASSERT_EQ(kOk, c.put1(kQ, "second"));
       int32_t q = c.open(kQ, XKOO_BROWSE | XKOO_INPUT_SHARED);
       std::string text;
       ASSERT_EQ(kOk, c.get(q, text, XKGMO_BROWSE_FIRST | XKGMO_LOCK));
       EXPECT_EQ("first", text);
       // The other process asks for any message and receives the second, since the first is
       // locked. The browse cursor of the parent stays on the first.
       EXPECT_EQ(0, inChild([] {
         Conn other;
         int32_t q2 = other.open(kQ, XKOO_INPUT_SHARED);
         std::string t;
         return other.get(q2, t) == kOk && t == "second" ? 0 : 1;
       }));
       EXPECT_EQ(kOk, c.get(q, text, XKGMO_BROWSE_MSG_UNDER_CURSOR));
       EXPECT_EQ("first", text);
       EXPECT_EQ(kOk, c.get(q, text, XKGMO_MSG_UNDER_CURSOR));
       EXPECT_EQ("first", text);
       EXPECT_EQ((Rc{2, XKRC_NO_MSG_AVAILABLE}), c.get(q, text, XKGMO_BROWSE_NEXT));
       // The get under the cursor removed the message that was locked, so nothing is left to
       // unlock and the answer is a warning.
       EXPECT_EQ((Rc{1, XKRC_NO_MSG_LOCKED}), c.get(q, text, XKGMO_UNLOCK));
     }},
    {"TruncationLeavesOrRemovesTheMessage",
     [] {
       Conn c;
       ASSERT_EQ(kOk, c.put1(kQ, "0123456789"));
       int32_t q = c.open(kQ, XKOO_INPUT_SHARED);
       std::string text;
       int32_t length = 0;
       // With room for 4 of 10 bytes the text is cut to "0123", yet the full length is returned
       // and the message stays. The same get with truncation accepted removes it, so the third get
       // finds the queue empty.
       EXPECT_EQ((Rc{1, XKRC_TRUNCATED_MSG_FAILED}), c.get(q, text, 0, 0, nullptr, 4, &length));
       EXPECT_EQ(10, length);
       EXPECT_EQ("0123", text);
       EXPECT_EQ((Rc{1, XKRC_TRUNCATED_MSG_ACCEPTED}),
                 c.get(q, text, XKGMO_ACCEPT_TRUNCATED_MSG, 0, nullptr, 4, &length));
       EXPECT_EQ((Rc{2, XKRC_NO_MSG_AVAILABLE}), c.get(q, text));
     }},
    {"SyncpointPutIsSeenByTheOtherProcessOnlyAfterCommit",
     [] {
       Conn c;
       int32_t q = c.open(kQ, kInOut);
       ASSERT_EQ(kOk, c.put(q, "pending", XKPMO_SYNCPOINT));
       // Browses instead of getting, so that looking does not remove the message and the same
       // check can run before and after the commit.
       auto otherSees = [] {
         return inChild([] {
           Conn other;
           int32_t h = other.open(kQ, XKOO_BROWSE);
           std::string t;
           return other.get(h, t, XKGMO_BROWSE_FIRST) == kOk ? 1 : 0;
         });
       };
       EXPECT_EQ(0, otherSees());
       EXPECT_EQ(kOk, c.commit());
       EXPECT_EQ(1, otherSees());
     }},
    {"BackedOutGetReturnsTheMessageWithItsBackoutCount",
     [] {
       Conn c;
       ASSERT_EQ(kOk, c.put1(kQ, "again"));
       int32_t q = c.open(kQ, XKOO_INPUT_SHARED);
       std::string text;
       ASSERT_EQ(kOk, c.get(q, text, XKGMO_SYNCPOINT));
       EXPECT_EQ(kOk, c.backout());
       XKMD md = XKMD_DEFAULT;
       ASSERT_EQ(kOk, c.get(q, text, XKGMO_SYNCPOINT, 0, &md));
       EXPECT_EQ(1, md.backoutCount);
       EXPECT_EQ(kOk, c.commit());
       EXPECT_EQ((Rc{2, XKRC_NO_MSG_AVAILABLE}), c.get(q, text));
     }},
    {"SyncpointIfPersistentTakesOnlyPersistentMessagesIntoTheUnit",
     [] {
       Conn c;
       ASSERT_EQ(kOk, c.put1(kQ, "p", XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
       ASSERT_EQ(kOk, c.put1(kQ, "n"));
       int32_t q = c.open(kQ, XKOO_INPUT_SHARED);
       std::string text;
       ASSERT_EQ(kOk, c.get(q, text, XKGMO_SYNCPOINT_IF_PERSISTENT));
       // The first get took "p" into the unit of work and this one takes "n" outside it. The
       // back-out therefore brings back "p" alone.
       ASSERT_EQ(kOk, c.get(q, text, XKGMO_SYNCPOINT_IF_PERSISTENT));
       EXPECT_EQ(kOk, c.backout());
       EXPECT_EQ((std::vector<std::string>{"p"}), c.browseAll(kQ));
     }},
    {"ConnectionThatEndsHasItsUnitBackedOut",
     [] {
       childPuts(kQ, {"kept"});
       ASSERT_EQ(0, inChild([] {
         Conn other;
         int32_t q = other.open(kQ, kInOut);
         std::string t;
         // Inside the unit the process takes "kept" and adds "uncommitted". Undoing both steps
         // leaves exactly the queue as it was before.
         other.get(q, t, XKGMO_SYNCPOINT);
         other.put(q, "uncommitted", XKPMO_SYNCPOINT);
         ::_exit(0);  // no back-out, no disconnect
         return 0;
       }));
       Conn c;
       std::vector<std::string> all;
       // The back-out may come a little after the process has ended, so the queue is browsed for
       // up to about two seconds. The assignment in the condition keeps the last contents for the
       // check below.
       for (int i = 0; i < 200 && (all = c.browseAll(kQ)) != std::vector<std::string>{"kept"}; ++i)
         ::usleep(10000);
       EXPECT_EQ((std::vector<std::string>{"kept"}), all);
     }},
    {"PriorityThenArrivalOrder",
     [] {
       Conn c;
       for (auto [text, priority] : {std::pair{"a", 1}, {"b", 5}, {"c", 1}, {"d", 5}}) {
         XKMD md = XKMD_DEFAULT;
         md.priority = priority;
         ASSERT_EQ(kOk, c.put1(kQ, text, XKPMO_NO_SYNCPOINT, &md));
       }
       // Both messages of priority 5 come first, "b" before "d" as they arrived, and then those of
       // priority 1, "a" before "c".
       EXPECT_EQ((std::vector<std::string>{"b", "d", "a", "c"}), c.browseAll(kQ));
     }},
    {"TextIsConvertedOnAGetThatAsks",
     [] {
       Conn c;
       XKMD md = XKMD_DEFAULT;
       std::memcpy(md.format, XKFMT_STRING, 8);
       md.characterSet = 819;
       ASSERT_EQ(kOk, c.put1(kQ, "caf\xE9", XKPMO_NO_SYNCPOINT, &md));
       int32_t q = c.open(kQ, XKOO_INPUT_SHARED);
       XKMD want = XKMD_DEFAULT;
       // On the way in this names the character set wanted, and on return the one delivered. The
       // last letter is the single byte E9 in 819 and the two bytes C3 A9 in 1208, so the text
       // grows from 4 bytes to 5.
       want.characterSet = 1208;
       std::string text;
       ASSERT_EQ(kOk, c.get(q, text, XKGMO_CONVERT, 0, &want));
       EXPECT_EQ("caf\xC3\xA9", text);
       EXPECT_EQ(1208, want.characterSet);
       // The conversion works in place and the result is longer than the input, so the buffer has
       // room to spare. The length goes in as 4 and comes back as that of the converted text.
       char buffer[16] = "caf\xE9";
       int32_t length = 4;
       XKMD local = md;
       Rc r;
       vpiConvertData(c.h, &local, XKENC_NATIVE, 1208, sizeof buffer, buffer, &length, &r.cc,
                      &r.reason);
       EXPECT_EQ(kOk, r);
       EXPECT_EQ("caf\xC3\xA9", std::string(buffer, size_t(length)));
     }},
    {"FailIfQuiescingEndsWith2161OnceQuiescing",
     [] {
       Conn c;
       int32_t q = c.open(kQ, XKOO_INPUT_SHARED);
       // The command is given from another process while this one sits in a get with no time
       // limit, so only the quiescing can end the wait.
       pid_t control = controlLater("quiesce QM1");
       std::string text;
       EXPECT_EQ((Rc{2, XKRC_Q_MGR_QUIESCING}),
                 c.get(q, text, XKGMO_WAIT | XKGMO_FAIL_IF_QUIESCING, -1));
       EXPECT_EQ(0, waitChild(control));
       EXPECT_EQ((Rc{2, XKRC_Q_MGR_QUIESCING}), c.put1(kQ, "x", XKPMO_FAIL_IF_QUIESCING));
       // Quiescing stops only the calls that ask to fail on it. A put without the option still
       // succeeds.
       EXPECT_EQ(kOk, c.put1(kQ, "x"));
     }},
    {"FaultMakesTheNamedCallFailWithTheReason",
     [] {
       // The last word is a count: the first get fails with reason 2016 and uses it up, and the
       // second finds the message still there.
       ASSERT_EQ(0, xkqm(std::string("fault QM1 GET ") + kQ + " 2016 1"));
       Conn c;
       ASSERT_EQ(kOk, c.put1(kQ, "x"));
       int32_t q = c.open(kQ, XKOO_INPUT_SHARED);
       std::string text;
       EXPECT_EQ((Rc{2, XKRC_GET_INHIBITED}), c.get(q, text));
       EXPECT_EQ(kOk, c.get(q, text));
       // Without a count the fault stays, so both puts fail, until the same command with reason 0
       // takes it away.
       ASSERT_EQ(0, xkqm("fault QM1 PUT1 '*' 2053"));
       EXPECT_EQ((Rc{2, XKRC_Q_FULL}), c.put1(kQ, "y"));
       EXPECT_EQ((Rc{2, XKRC_Q_FULL}), c.put1(kQ, "y"));
       ASSERT_EQ(0, xkqm("fault QM1 PUT1 '*' 0"));
       EXPECT_EQ(kOk, c.put1(kQ, "y"));
     }},
    {"StopEndsAWaitingGetWith2162",
     [] {
       Conn c;
       int32_t q = c.open(kQ, XKOO_INPUT_SHARED);
       pid_t control = controlLater("stop QM1");
       std::string text;
       // Unlike quiescing, a stop ends the waiting get even though it did not ask for that, and
       // the connection is broken for the calls that follow.
       EXPECT_EQ((Rc{2, XKRC_Q_MGR_STOPPING}), c.get(q, text, XKGMO_WAIT, -1));
       EXPECT_EQ(0, waitChild(control));
       EXPECT_EQ((Rc{2, XKRC_CONNECTION_BROKEN}), c.commit());
     }},
};

// The test library finds this by the namespace of Case and prints the name in its messages, where
// it would otherwise dump the bytes of the object.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Deriving from the queue manager fixture gives every case the fixture's set-up and tear-down, so
// no case relies on another having run.
class XkiCase : public QmgrTest, public ::testing::WithParamInterface<Case> {};

TEST_P(XkiCase, Behaves) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Qmgr, XkiCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qmtest
