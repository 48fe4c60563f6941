// Distribution-list messages on a channel between QMA and QMB: an application's one put to
// three remote queues travels as one list message when QMB takes lists and reaches each
// destination; for a QMB without lists the sender expands it into a message per destination; a
// list message that a message exit suppresses becomes a dead letter per destination, each
// naming its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "remote/reliability/channel_pair_fixture.h"
#include "xkc.h"

namespace xk::test {
namespace {

constexpr char kText[] = "one message for three queues";
constexpr char kDlq[] = "SYSTEM.DEAD.LETTER.QUEUE";
// Segment type in byte 9 of a segment's header, by which the proxy's callback tells messages from
// other traffic.
constexpr char kMessageSegment = 4;
// The order matters: R1 leads to TARGET1 and so on, and dead letter i is compared with entry i.
const std::vector<std::string> kTargets = {"TARGET1", "TARGET2", "TARGET3"};

enum class End { none, sender, receiver };

struct ListCase {
  const char* name;
  bool partnerTakesLists;
  End suppressing;  // the end whose message exit suppresses each message with feedback 301
  // The text fits in one segment, so this also counts messages: 1 for the list, 3 once it is
  // expanded, 0 when the sender's exit drops it before it is sent.
  int messagesSent;  // message segments that cross the link
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

const ListCase kCases[] = {
    {"PartnerWithListsGetsOneMessageForAll", true, End::none, 1},
    {"PartnerWithoutListsGetsOneMessagePerDestination", false, End::none, 3},
    {"ReceiverExitSuppressingDeadLettersEachDestination", true, End::receiver, 1},
    {"SenderExitSuppressingDeadLettersEachDestination", true, End::sender, 0},
};

// Cuts the blank padding off a fixed-width field that has no terminator. "QMB" in 48 bytes has its
// last non-blank at index 2, so 3 characters stay; in an all-blank field npos + 1 wraps to 0 and
// gives an empty string.
std::string blankTrimmed(const char* field, size_t width) {
  std::string s(field, width);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

class ListMessagesTest : public ChannelPairTest,
                         public ::testing::WithParamInterface<ListCase> {
 protected:
  // Returns void because the ASSERT macros need it; the caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE, or a failed definition would not stop the test.
  void defineTargets(bool partnerTakesLists) {
    std::string out;
    for (size_t i = 0; i < kTargets.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      ASSERT_EQ(0, qmtest::xkqm("define QMB local " + kTargets[i], &out)) << out;
      ASSERT_EQ(0, qmtest::xkqm("define QMA remote R" + n + " REMOTE_Q_NAME=" + kTargets[i] +
                            " REMOTE_Q_MGR_NAME=QMB XMIT_Q_NAME=QMB.XMIT", &out)) << out;
    }
    // The transmission queue takes lists as an earlier session with a partner that took them
    // left it: the put makes one list message.
    ASSERT_EQ(0, qmtest::xkqm("alter QMA local QMB.XMIT DIST_LISTS=1", &out)) << out;
    const std::string lists = partnerTakesLists ? "1" : "0";
    ASSERT_EQ(0, qmtest::xkqm("alter QMA qmgr DIST_LISTS=1", &out)) << out;
    ASSERT_EQ(0, qmtest::xkqm("alter QMB qmgr DIST_LISTS=" + lists, &out)) << out;
  }

  // One persistent message to the list of R1, R2 and R3.
  void putToList() {
    char name[48];
    std::memcpy(name, blank("QMA", 48).data(), 48);
    int32_t hconn = -1, cc = 0, reason = 0;
    zrtXKCONN(name, &hconn, &cc, &reason);
    ASSERT_EQ(XKCC_OK, cc) << reason;
    // The object descriptor keeps raw pointers to both arrays, so they must stay alive and
    // unresized until XKPUT1 returns.
    std::vector<XKOR> records(kTargets.size());
    std::vector<XKRR> responses(kTargets.size());
    for (size_t i = 0; i < records.size(); ++i) {
      std::memcpy(records[i].objectName, blank("R" + std::to_string(i + 1), 48).data(), 48);
      std::memcpy(records[i].objectQMgrName, blank("", 48).data(), 48);
    }
    XKOD od = XKOD_DEFAULT;
    od.Version = XKOD_VERSION_2;
    od.RecsPresent = int32_t(records.size());
    od.ObjectRecPtr = records.data();
    od.ResponseRecPtr = responses.data();
    XKMD md = XKMD_DEFAULT;
    md.persistence = XKPER_PERSISTENT;
    std::memcpy(md.format, "XKSTR   ", 8);
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_NO_SYNCPOINT;
    // The length leaves out the terminating null: 28 bytes, which is also the text that the
    // arrived messages are compared with.
    XKPUT1(hconn, &od, &md, &pmo, int32_t(sizeof kText - 1), const_cast<char*>(kText), &cc,
           &reason);
    ASSERT_EQ(XKCC_OK, cc) << reason;
    XKDISC(&hconn, &cc, &reason);
  }
};

TEST_P(ListMessagesTest, ListReachesEachDestinationOrItsDeadLetter) {
  const ListCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(defineTargets(c.partnerTakesLists));
  Load load;
  // The load adds no messages of its own, so the list message is the only one on the transmission
  // queue.
  load.messages = 0;
  const std::string exit = std::string("'MsgExit=") + XK_TEST_EXIT +
                           "(ScriptExit)' 'MsgExitData=R13=-1 K13=301'";
  if (c.suppressing == End::sender) load.senderFields = exit;
  if (c.suppressing == End::receiver) load.receiverFields = exit;
  putLoad(load);
  ASSERT_NO_FATAL_FAILURE(putToList());
  const std::vector<std::string> queued = messagesOn("QMA", "QMB.XMIT");
  ASSERT_EQ(1u, queued.size()) << "the put made one list message";
  // The callback keeps its own reference, so the counter stays valid even if the proxy holds the
  // callback longer than the test body runs.
  auto messageSegments = std::make_shared<std::atomic<int>>(0);
  route([messageSegments](int, bool toServer, const std::string& segment) {
    // The size test comes first so that byte 9 exists; segments flowing back to QMA are not
    // counted.
    if (toServer && segment.size() > 9 && segment[9] == kMessageSegment) ++*messageSegments;
    return FaultProxy::Action::forward;
  });
  ASSERT_EQ(1, runUntilComplete(1));
  EXPECT_EQ(c.messagesSent, messageSegments->load());

  // With no suppressing end this picks QMB, and the check of the other queue manager further down
  // covers QMA, so both dead-letter queues are shown to be empty.
  const std::string deadQmgr = c.suppressing == End::sender ? "QMA" : "QMB";
  const std::vector<std::string> dead = messagesOn(deadQmgr, kDlq);
  for (const std::string& target : kTargets) {
    const std::vector<std::string> arrived = messagesOn("QMB", target);
    if (c.suppressing == End::none) EXPECT_EQ(std::vector<std::string>{kText}, arrived) << target;
    else EXPECT_TRUE(arrived.empty()) << target;
  }
  if (c.suppressing == End::none) {
    EXPECT_TRUE(dead.empty());
  } else {
    ASSERT_EQ(kTargets.size(), dead.size()) << "a dead letter per destination";
    for (size_t i = 0; i < dead.size(); ++i) {
      SCOPED_TRACE("dead letter " + std::to_string(i));
      ASSERT_GE(dead[i].size(), sizeof(XKDLH));
      XKDLH h;
      std::memcpy(&h, dead[i].data(), sizeof h);
      EXPECT_EQ(301, h.reason);
      // The letter names the queue on QMB, not R1 to R3 of the put, even when QMA wrote it.
      EXPECT_EQ(kTargets[i], blankTrimmed(h.destinationQueueName, sizeof h.destinationQueueName));
      EXPECT_EQ("QMB", blankTrimmed(h.destinationQueueManagerName,
                                    sizeof h.destinationQueueManagerName));
      EXPECT_EQ(std::string(h.format, 8), "XKSTR   ");
      // The text follows the dead-letter header directly at both ends, so the sender's letters
      // carry no transmission header either.
      EXPECT_EQ(dead[i].substr(sizeof h), kText);
    }
  }
  const std::string otherQmgr = deadQmgr == "QMA" ? "QMB" : "QMA";
  EXPECT_TRUE(messagesOn(otherQmgr, kDlq).empty());
  EXPECT_TRUE(messagesOn("QMA", "QMB.XMIT").empty());
  const SyncState sender = syncState("QMA"), receiver = syncState("QMB");
  EXPECT_FALSE(sender.indoubt);
  EXPECT_FALSE(receiver.indoubt);
  // Equal numbers show that both ends agree on the last batch, even where the sender suppressed
  // the message and no message segment crossed.
  EXPECT_EQ(sender.committedSequence, receiver.committedSequence);
}

INSTANTIATE_TEST_SUITE_P(Lists, ListMessagesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xk::test
