// Message exits of a channel between QMA and QMB, at either end: an exit that changes each
// message, one that suppresses it (it goes to that end's dead-letter queue with the exit's
// feedback, or 268 when the exit gave none), and the batches still end with nothing in doubt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "remote/reliability/channel_pair_fixture.h"
#include "xkc.h"

namespace xk::test {
namespace {

constexpr int32_t kDefaultSuppressFeedback = 268;
constexpr uint32_t kTransmissionHeader = 428;

enum class End { sender, receiver };

struct MessageExitCase {
  const char* name;
  End end;
  const char* steps;     // the scripted exit's steps for the message calls (reason 13)
  const char* appended;  // what the exit adds to each message that arrives
  int32_t feedback;      // 0: the messages arrive; else the dead-letter reason at that end
};
void PrintTo(const MessageExitCase& c, std::ostream* os) { *os << c.name; }

const MessageExitCase kCases[] = {
    {"SenderChangesEachMessage", End::sender, "A13=5", "AAAAA", 0},
    {"ReceiverChangesEachMessage", End::receiver, "A13=3", "AAA", 0},
    {"SenderSuppressesWithoutFeedback", End::sender, "R13=-1", "", kDefaultSuppressFeedback},
    {"SenderSuppressesWithItsFeedback", End::sender, "R13=-1 K13=300", "", 300},
    {"ReceiverSuppressesWithItsFeedback", End::receiver, "R13=-1 K13=301", "", 301},
    {"ReceiverSuppressesWithoutFeedback", End::receiver, "R13=-1", "", kDefaultSuppressFeedback},
};

std::string exitFields(const char* steps) {
  return std::string("'MsgExit=") + XK_TEST_EXIT + "(ScriptExit)' 'MsgExitData=" + steps + "'";
}

// A dead letter's header, and what follows it.
XKDLH headerOf(const std::string& deadLetter) {
  XKDLH h{};
  if (deadLetter.size() >= sizeof h) std::memcpy(&h, deadLetter.data(), sizeof h);
  return h;
}
std::string blankTrimmed(const char* field, size_t width) {
  std::string s(field, width);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

class MessageExitTest : public ChannelPairTest,
                        public ::testing::WithParamInterface<MessageExitCase> {};

TEST_P(MessageExitTest, EachMessageAsTheExitSays) {
  const MessageExitCase& c = GetParam();
  Load load;
  load.messages = 5;  // one, two and three segments each
  (c.end == End::sender ? load.senderFields : load.receiverFields) = exitFields(c.steps);
  putLoad(load);
  ASSERT_EQ(1, runUntilComplete(1));

  const std::vector<std::string> texts = load.texts();
  const std::vector<std::string> arrived = targetMessages();
  const std::string deadQmgr = c.end == End::sender ? "QMA" : "QMB";
  const std::vector<std::string> dead = messagesOn(deadQmgr, "SYSTEM.DEAD.LETTER.QUEUE");
  if (c.feedback == 0) {
    ASSERT_EQ(arrived.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
      EXPECT_EQ(arrived[i], texts[i] + c.appended) << "message " << i;
    EXPECT_TRUE(dead.empty());
  } else {
    EXPECT_TRUE(arrived.empty());
    ASSERT_EQ(dead.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE("dead letter " + std::to_string(i));
      const XKDLH h = headerOf(dead[i]);
      EXPECT_EQ(std::string(h.eyeCatcher, 4), "DLH ");
      EXPECT_EQ(h.reason, c.feedback);
      // The sender dead-letters the transmission message whole; the receiver the message for
      // its destination, which the header names.
      const size_t header = sizeof h + (c.end == End::sender ? kTransmissionHeader : 0);
      EXPECT_EQ(dead[i].substr(std::min(header, dead[i].size())), texts[i]);
      if (c.end == End::receiver) {
        EXPECT_EQ(blankTrimmed(h.destinationQueueName, sizeof h.destinationQueueName), "TARGET");
        EXPECT_EQ(blankTrimmed(h.destinationQueueManagerName, sizeof h.destinationQueueManagerName), "QMB");
      }
    }
  }
  const std::string otherQmgr = c.end == End::sender ? "QMB" : "QMA";
  EXPECT_TRUE(messagesOn(otherQmgr, "SYSTEM.DEAD.LETTER.QUEUE").empty());
  EXPECT_TRUE(messagesOn("QMA", "QMB.XMIT").empty());
  const SyncState sender = syncState("QMA"), receiver = syncState("QMB");
  EXPECT_FALSE(sender.indoubt);
  EXPECT_FALSE(receiver.indoubt);
  EXPECT_EQ(sender.committedSequence, receiver.committedSequence);
}

INSTANTIATE_TEST_SUITE_P(BothEnds, MessageExitTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xk::test
