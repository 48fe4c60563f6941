// The channel command messages: their bytes, the checked reader, the put to a queue of a running
// queue manager, and the initiator's execution of a command it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent_services.h"
#include "channel_command.h"
#include "remote/remote_fixture.h"
#include "return_codes.h"

namespace xk::test {
namespace {

using control::ChannelCommand;
using control::CommandCheck;

// Copies each value in the machine's own byte order, so words({4, 40}) gives eight bytes, and the
// expected messages match only if the code under test writes its integers the same way.
std::vector<uint8_t> words(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out(values.size() * 4);
  size_t at = 0;
  for (int32_t v : values) {
    std::memcpy(out.data() + at, &v, 4);
    at += 4;
  }
  return out;
}

// The left operand is taken by value, so it can be extended and returned, and a chain such as
// header + words + name appends strictly left to right.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::string& text) {
  a.insert(a.end(), text.begin(), text.end());
  return a;
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Nine words, 36 bytes. The second word is this header's own length, the fourth the command, and
// the last the number of parameter structures that follow it.
std::vector<uint8_t> header(int32_t command, int32_t count) {
  return words({1, 36, 1, command, 1, 1, 0, 0, count});
}

// Padded to the full 20 bytes because the writers get only a pointer to it, and because the same
// bytes close the expected messages.
const std::string kName = blank("TO.QMB", 20);

// The buffer starts out as 0xEE, so a byte the writer counts but does not set shows up in a
// comparison. Cutting it to the returned length turns a refused command, which returns 0, into an
// empty vector.
std::vector<uint8_t> written(int32_t command) {
  std::vector<uint8_t> out(control::kLongestCommand, 0xEE);
  out.resize(control::writeChannelCommand(command, kName.data(), out.data(), out.size()));
  return out;
}

TEST(ChannelCommandMessage, SingleStartIs76BytesAsLaidOut) {
  // The structure's length of 40 is its five words, 20 bytes, plus the 20-byte name; with the
  // 36-byte header that makes 76.
  std::vector<uint8_t> expected = header(28, 1) + words({4, 40, 3501, 0, 20}) + kName;
  ASSERT_EQ(control::kSingleCommandLength, expected.size());
  EXPECT_EQ(expected, written(control::kStartChannel));
}

TEST(ChannelCommandMessage, ListStartIs80BytesAsLaidOut) {
  // The list form has one word more, the count of names before the length of each: 24 + 20 = 44
  // for the structure and 80 for the message.
  std::vector<uint8_t> expected = header(200, 1) + words({6, 44, 3501, 0, 1, 20}) + kName;
  ASSERT_EQ(control::kListCommandLength, expected.size());
  EXPECT_EQ(expected, written(control::kStartChannelList));
}

TEST(ChannelCommandMessage, ClusterCommandsCarryTheSingleName) {
  for (int32_t command : {1006, 1007, 1027})
    EXPECT_EQ(header(command, 1) + words({4, 40, 3501, 0, 20}) + kName, written(command))
        << command;
}

TEST(ChannelCommandMessage, StopNoticeIsTheBareHeader) {
  uint8_t out[control::kStopNoticeLength];
  // The buffer is exactly as long as the notice, so the writer must accept a capacity with no byte
  // to spare.
  ASSERT_EQ(sizeof out, control::writeStopNotice(out, sizeof out));
  EXPECT_EQ(header(29, 0), std::vector<uint8_t>(out, out + sizeof out));
}

TEST(ChannelCommandMessage, OtherCommandsAreNotWritten) {
  // Command 29 goes through writeStopNotice instead; the general writer answers it with length 0,
  // as it does a number that is no command.
  EXPECT_TRUE(written(29).empty());
  EXPECT_TRUE(written(0).empty());
}

// The names count only where the check is ok; the malformed rows leave them empty and they are not
// compared.
struct ReadCase {
  const char* what;
  std::vector<uint8_t> message;
  CommandCheck check;
  std::vector<std::string> names;
};

TEST(ChannelCommandMessage, ReaderChecksEveryLengthAgainstTheBytesGot) {
  const std::string a = blank("A", 20), b = blank("B", 20), c = blank("C", 20);
  const std::vector<uint8_t> single = header(28, 1) + words({4, 40, 3501, 0, 20}) + kName;
  // The accepted lengths follow from the layout: three names give 24 + 3 * 20 = 84, a name of 2 is
  // filled up to 4 for 20 + 4 = 24, and one of 30 to 32 for 52. Most refused rows change one value
  // of a good message. With a huge count of empty strings, count times length is 0 and would fit
  // any structure, so the count needs a bound of its own.
  const std::vector<ReadCase> cases = {
      {"single start", single, CommandCheck::ok, {kName}},
      {"list of three, in order",
       header(200, 1) + words({6, 84, 3501, 0, 3, 20}) + a + b + c,
       CommandCheck::ok,
       {a, b, c}},
      {"short name padded",
       header(28, 1) + words({4, 24, 3501, 0, 2}) + std::string("AB\0\0", 4),
       CommandCheck::ok,
       {blank("AB", 20)}},
      {"long name cut",
       header(28, 1) + words({4, 52, 3501, 0, 30}) + std::string(32, 'X'),
       CommandCheck::ok,
       {std::string(20, 'X')}},
      {"other command, no names", header(29, 0), CommandCheck::ok, {}},
      {"cut short",
       std::vector<uint8_t>(single.begin(), single.end() - 1),
       CommandCheck::malformed,
       {}},
      {"shorter than a header", header(28, 1), CommandCheck::malformed, {}},
      {"header length wrong",
       words({1, 32, 1, 28, 1, 1, 0, 0, 1}) + words({4, 40, 3501, 0, 20}) + kName,
       CommandCheck::malformed,
       {}},
      {"not a command",
       words({2, 36, 1, 28, 1, 1, 0, 0, 1}) + words({4, 40, 3501, 0, 20}) + kName,
       CommandCheck::malformed,
       {}},
      {"no parameter", header(28, 0), CommandCheck::malformed, {}},
      {"string longer than its structure",
       header(28, 1) + words({4, 40, 3501, 0, 21}) + kName,
       CommandCheck::malformed,
       {}},
      {"structure longer than the message",
       header(28, 1) + words({4, 44, 3501, 0, 20}) + kName,
       CommandCheck::malformed,
       {}},
      {"list count beyond the structure",
       header(200, 1) + words({6, 44, 3501, 0, 2, 20}) + kName,
       CommandCheck::malformed,
       {}},
      {"huge count of empty strings",
       header(200, 1) + words({6, 44, 3501, 0, 0x7fffffff, 0}) + kName,
       CommandCheck::malformed,
       {}},
      {"wrong parameter",
       header(28, 1) + words({4, 40, 3502, 0, 20}) + kName,
       CommandCheck::malformed,
       {}},
      {"list where a string belongs",
       header(28, 1) + words({6, 44, 3501, 0, 1, 20}) + kName,
       CommandCheck::malformed,
       {}},
  };
  for (const ReadCase& t : cases) {
    // A fresh result for each row, so names read from one message cannot pass for those of the
    // next.
    ChannelCommand got;
    EXPECT_EQ(t.check, control::readChannelCommand(t.message.data(), t.message.size(), got))
        << t.what;
    std::vector<std::string> names;
    for (const auto& n : got.names) names.emplace_back(n.data(), n.size());
    if (t.check == CommandCheck::ok) EXPECT_EQ(t.names, names) << t.what;
  }
}

class ChannelCommandPut : public RemoteTest {};

TEST_F(ChannelCommandPut, StartCommandArrivesOnTheQueueAsAnAdministrationMessage) {
  AgentContext agent;
  ASSERT_EQ(0u, rriWriteChannelCommand(kName.data(), blank("SYSTEM.CHANNEL.INITQ", 48).data(), 28,
                                       agent.get()));
  // Same call and same command 28 as before: the flag alone makes the second message take the list
  // form with command 200.
  agent.get()->agentFlags |= rriAGENT_START_LIST;
  ASSERT_EQ(0u, rriWriteChannelCommand(kName.data(), blank("SYSTEM.CHANNEL.INITQ", 48).data(), 28,
                                       agent.get()));
  qmtest::Conn app;
  int32_t hobj = app.open("SYSTEM.CHANNEL.INITQ", XKOO_INPUT_SHARED);
  std::string text;
  XKMD md = XKMD_DEFAULT;
  ASSERT_EQ(qmtest::kOk, app.get(hobj, text, XKGMO_NO_WAIT, 0, &md));
  EXPECT_EQ(std::string("XKADMIN "), std::string(md.format, 8));
  EXPECT_EQ(XKMT_DATAGRAM, md.messageType);
  EXPECT_EQ(546, md.encoding);
  const std::vector<uint8_t> single = header(28, 1) + words({4, 40, 3501, 0, 20}) + kName;
  EXPECT_EQ(std::string(single.begin(), single.end()), text);
  // The first get filled the descriptor, so it goes back to the defaults before it is used for the
  // second message.
  md = XKMD_DEFAULT;
  ASSERT_EQ(qmtest::kOk, app.get(hobj, text, XKGMO_NO_WAIT, 0, &md));
  const std::vector<uint8_t> list = header(200, 1) + words({6, 44, 3501, 0, 1, 20}) + kName;
  EXPECT_EQ(std::string(list.begin(), list.end()), text) << "the start list's form";
  app.close(hobj);
}

TEST_F(ChannelCommandPut, ClusterCommandTakesTheQueueAsAShortString) {
  AgentContext agent;
  // The queue name is a plain literal of 28 characters, not one padded to 48, so the callee has to
  // stop at its terminating null.
  ASSERT_EQ(0u, rriWriteChannelCommand(kName.data(), "SYSTEM.CLUSTER.COMMAND.QUEUE", 1027,
                                       agent.get()));
  qmtest::Conn app;
  std::vector<std::string> got = app.browseAll("SYSTEM.CLUSTER.COMMAND.QUEUE");
  ASSERT_EQ(1u, got.size());
  const std::vector<uint8_t> expected = header(1027, 1) + words({4, 40, 3501, 0, 20}) + kName;
  EXPECT_EQ(std::string(expected.begin(), expected.end()), got[0]);
}

// Command 29 has no form in the general writer, so the call must fail before the put. The browse
// shows that the queue stayed empty.
TEST_F(ChannelCommandPut, UnknownCommandIsRefusedAndNothingIsPut) {
  AgentContext agent;
  EXPECT_EQ(rrcE_BAD_PARAMETER,
            rriWriteChannelCommand(kName.data(), blank("SYSTEM.CHANNEL.INITQ", 48).data(), 29,
                                   agent.get()));
  EXPECT_EQ(rrcE_BAD_PARAMETER, agent.reason());
  qmtest::Conn app;
  EXPECT_TRUE(app.browseAll("SYSTEM.CHANNEL.INITQ").empty());
}

TEST_F(ChannelCommandPut, FailedPutRecordsTheReasonAndQueue) {
  AgentContext agent;
  EXPECT_EQ(
      rrcE_XKPUT_FAILED,
      rriWriteChannelCommand(kName.data(), blank("NO.SUCH.QUEUE", 48).data(), 28, agent.get()));
  EXPECT_EQ(rrcE_XKPUT_FAILED, agent.reason());
  // The return code says only that the put failed; the queue manager's own reason is kept in
  // arith1.
  EXPECT_EQ(XKRC_UNKNOWN_OBJECT_NAME, agent.get()->errorBlock.arith1);
}

TEST_F(ChannelCommandPut, ReaderRefusesUnknownAndMalformedCommandsWithoutStarting) {
  AgentContext agent;
  // Everything but the command number is well formed, so the refusal can come only from the
  // number.
  const std::vector<uint8_t> unknown = header(29, 1) + words({4, 40, 3501, 0, 20}) + kName;
  EXPECT_EQ(rrcE_BAD_PARAMETER,
            rriReadChannelCommand(nullptr, unknown.data(), uint32_t(unknown.size()), agent.get()));
  // Clears the error of the first message so that the second starts from a clean context.
  agent.clearError();
  // The structure announces 40 bytes but only its five words are there: 56 bytes of the 76.
  const std::vector<uint8_t> cut = header(28, 1) + words({4, 40, 3501, 0, 20});
  EXPECT_EQ(rrcE_BAD_PARAMETER,
            rriReadChannelCommand(nullptr, cut.data(), uint32_t(cut.size()), agent.get()));
  // Neither refused message may leave the list form switched on in the agent.
  EXPECT_EQ(0, agent.get()->agentFlags & rriAGENT_START_LIST);
}

}  // namespace
}  // namespace xk::test
