// The end of a channel: the retry decision, the feedback, the completion message's bytes and
// the state the status entry is left in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "channel_context.h"
#include "client/conversation/transport_fixture.h"
#include "completion_message.h"
#include "definition_fields.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "xkc.h"

namespace xk {
namespace {

// One row of the retry table: the failure and the channel type going in, then the two answers
// expected from chooseRetry.
struct RetryCase {
  uint32_t reason;
  int32_t queuingReason;
  bool retryAll;
  int32_t type;
  bool retry;
  bool sending;
};

// The same reason can end differently by type and setting: rrcE_SEND_FAILED is retried on a
// sender, not on a receiver, and on a receiver again once retryAll is set. For a failed queuing
// call the reason alone does not decide: rrcE_XKOPEN_FAILED is retried with 2059 but not with
// 2085.
TEST(ChannelRetry, DecisionTable) {
  const RetryCase cases[] = {
      // Sending channels retry every failure but the disconnect interval (which the list of
      // retried reasons takes up again).
      {rrcE_SEND_FAILED, 0, false, XKCHT_SENDER, true, true},
      {rrcE_INVALID_CCSID, 0, false, XKCHT_SERVER, true, true},
      {rrcE_SEND_FAILED, 0, false, XKCHT_CLUSSDR, true, true},
      {rrcI_DISCINTERVAL_EXPIRED, 0, false, XKCHT_SENDER, true, true},
      {0, 0, false, XKCHT_SENDER, true, true},
      // Other channels only for the listed reasons.
      {0, 0, false, XKCHT_RECEIVER, false, false},
      {rrcE_SEND_FAILED, 0, false, XKCHT_RECEIVER, false, false},
      {rrcE_PROTOCOL_ERROR, 0, false, XKCHT_REQUESTER, true, false},
      {rrcI_CHANNEL_CLOSED, 0, false, XKCHT_RECEIVER, true, false},
      {rrcI_QM_TERMINATING, 0, false, XKCHT_SVRCONN, true, false},
      {rrcE_MAX_ACTIVE_CHANNELS, 0, false, XKCHT_CLUSRCVR, true, false},
      // Failed queuing calls only for passing queue-manager reasons.
      {rrcE_XKOPEN_FAILED, 2059, false, XKCHT_RECEIVER, true, false},
      {rrcE_XKOPEN_FAILED, 2085, false, XKCHT_RECEIVER, false, false},
      {rrcE_XKPUT_FAILED, 2161, false, XKCHT_REQUESTER, true, false},
      {rrcE_XKSET_FAILED, 2009, false, XKCHT_RECEIVER, true, false},
      {rrcE_XKCONN_FAILED, 2035, false, XKCHT_RECEIVER, false, false},
      // RetryAll: every failure but a full status table.
      {rrcE_SEND_FAILED, 0, true, XKCHT_RECEIVER, true, false},
      {rrcE_STATUS_TABLE_FULL, 0, true, XKCHT_RECEIVER, false, false},
      {0, 0, true, XKCHT_RECEIVER, false, false},
  };
  for (const RetryCase& c : cases) {
    const RetryChoice choice = chooseRetry(c.reason, c.queuingReason, c.retryAll, c.type);
    // std::hex stays in force for the rest of the stream, so a failing row shows its type in
    // hexadecimal too.
    EXPECT_EQ(choice.retry, c.retry) << std::hex << c.reason << " type " << c.type;
    EXPECT_EQ(choice.sendingChannel, c.sending) << std::hex << c.reason << " type " << c.type;
  }
}

// The kind of reason is weighed before the retry choice. The rrcI_ reasons give ENDED even when a
// retry follows, and only a failure is split by the flag into RETRY or FAILED.
TEST(ChannelRetry, FeedbackBySeverityAndRetry) {
  EXPECT_EQ(completionFeedback(0, false), rriFEEDBACK_CHANNEL_ENDED);
  EXPECT_EQ(completionFeedback(rrcI_CHANNEL_CLOSED, true), rriFEEDBACK_CHANNEL_ENDED);
  EXPECT_EQ(completionFeedback(rrcI_DISCINTERVAL_EXPIRED, true), rriFEEDBACK_CHANNEL_ENDED);
  EXPECT_EQ(completionFeedback(rrcE_SEND_FAILED, true), rriFEEDBACK_CHANNEL_RETRY);
  EXPECT_EQ(completionFeedback(rrcE_SEND_FAILED, false), rriFEEDBACK_CHANNEL_FAILED);
  EXPECT_EQ(completionFeedback(0x40009000u, false), rriFEEDBACK_CHANNEL_FAILED);
  // Fixes the numbers themselves, since the comparisons above would still hold if the constants
  // changed.
  EXPECT_EQ(rriFEEDBACK_CHANNEL_ENDED, 262);
  EXPECT_EQ(rriFEEDBACK_CHANNEL_RETRY, 263);
  EXPECT_EQ(rriFEEDBACK_CHANNEL_FAILED, 264);
}

TEST(CompletionMessage, DescriptorAndDataBytes) {
  test::startServices();  // the agent's process id comes from the common services
  RERR block = test::emptyErrorBlock();
  block.reason = rrcE_SEND_FAILED;
  block.arith1 = 104;
  // Copies ten bytes to take the closing zero along, while the stated length of 9 leaves it out.
  std::memcpy(block.text1, "192.0.2.1", 10);
  block.text1Length = 9;
  XKMD md;
  RCOM data;
  // A non-zero fill, so that the zero closing the message id and the one ending the process id
  // must have been written by the build.
  std::memset(&data, 0x55, sizeof data);
  buildCompletionMessage(block, "TO.QM2              ", &md, &data);

  EXPECT_EQ(md.version, XKMD_VERSION_2);
  EXPECT_EQ(md.messageType, 4);
  EXPECT_EQ(md.expiry, 600);
  EXPECT_EQ(md.encoding, 546);
  EXPECT_EQ(md.characterSet, 0);
  EXPECT_EQ(std::string(md.format, 8), "XKCHCOM ");
  EXPECT_EQ(md.priority, -1);
  EXPECT_EQ(md.persistence, 0);
  EXPECT_EQ(md.putApplicationType, 6);

  // Checks the layout by raw offsets, not by member names: the channel name in bytes 0 to 19, the
  // message id in 20 to 27, the process id as zero-ended text from 28, and the whole error block
  // from 60. Reordering or widening a member of RCOM breaks this.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 20), "TO.QM2              ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 20), 8), std::string("VDX9206\0", 8));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 28)), std::to_string(getpid()));
  EXPECT_EQ(std::memcmp(bytes + 60, &block, sizeof block), 0);
}

// The id is "VDX" and the low four hex digits of the reason, each added to '0'. For 0x2000950A the
// last digit is 10, and '0' + 10 is ':', which gives "VDX950:". A zero reason and a normal close
// have no message, so their id is eight blanks.
TEST(CompletionMessage, MessageIdDigitsAndBlanks) {
  struct {
    uint32_t reason;
    const char* id;
  } const cases[] = {
      {rrcE_SEND_FAILED, "VDX9206"},
      {rrcE_BIND_FAILED, "VDX9503"},
      {0x2000950Au, "VDX950:"},  // each digit is '0' plus its value, letters included
      {0x4000ABCDu, "VDX:;<="},
      {0, "        "},
      {rrcI_CHANNEL_CLOSED, "        "},
  };
  for (const auto& c : cases) {
    RERR block = test::emptyErrorBlock();
    block.reason = c.reason;
    XKMD md;
    RCOM data;
    buildCompletionMessage(block, "CH                  ", &md, &data);
    // A seven-character id fills its eight bytes with a closing zero, while the blank id already
    // has all eight.
    const std::string want = std::strlen(c.id) == 7 ? std::string(c.id) + '\0' : c.id;
    EXPECT_EQ(std::string(data.messageId, 8), want) << std::hex << c.reason;
  }
}

// A channel's context, session and status entry as they stand at the end of a session.
class ChannelEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entry is a plain byte buffer that the session points into, so it must not be resized
    // once its address has been stored.
    entry_.assign(rriCLIENT_STATUS_ENTRY_LENGTH, 0);
    session_.statusEntry = entry_.data();
    context_.session = &session_;
    context_.errorBlock = test::emptyErrorBlock();
    // The configuration is marked as not loaded. Its other bytes are 0xFF, which a signed integer
    // field reads as -1.
    std::memset(&context_.config, 0xFF, sizeof context_.config);
    context_.config.loaded = 0;
  }
  RSTE& entry() { return *reinterpret_cast<RSTE*>(entry_.data()); }
  // Writes the parts of the definition that the retry decision depends on. The connection name is
  // padded with blanks and has no closing zero, so an empty argument leaves a field of blanks,
  // meaning no connection name.
  void define(int32_t type, int32_t shortCount, int32_t longCount, const char* connection) {
    uint8_t* d = entry().definition;
    def::setI32(d, def::kChannelType, type);
    def::setI32(d, def::kShortRetryCount, shortCount);
    def::setI32(d, def::kLongRetryCount, longCount);
    def::setI32(d, def::kShortRetryInterval, 60);
    def::setI32(d, def::kLongRetryInterval, 1200);
    std::memset(d + def::kConnectionName, ' ', def::kConnectionNameWidth);
    std::memcpy(d + def::kConnectionName, connection, std::strlen(connection));
  }
  // Ends the channel once with the given reason and starting state and returns the state left
  // behind. Only these two are set afresh, so whatever else an earlier call wrote in the entry is
  // still there on the next one.
  uint8_t end(uint32_t reason, uint8_t state) {
    context_.errorBlock.reason = reason;
    entry().state = state;
    // Starts at 7 to show that the call itself writes the zero.
    uint32_t due = 7;
    EXPECT_EQ(rriWriteCompMsg(&context_, "CH                  ", &due), 0u);
    EXPECT_EQ(due, 0u);  // no channel initiator runs here
    return entry().state;
  }
  std::vector<uint8_t> entry_;
  RSES session_ = {};
  RWRK context_ = {};
};

// A receiver is not retried for this reason, so STOPPING becomes STOPPED. The change depends on
// the state found: an entry in STARTING is left alone.
TEST_F(ChannelEnd, FailedChannelNotRetriedIsStopped) {
  define(XKCHT_RECEIVER, 10, 999, "");
  EXPECT_EQ(end(rrcE_INVALID_CCSID, rriSTATE_STOPPING), rriSTATE_STOPPED);
  EXPECT_EQ(end(rrcE_INVALID_CCSID, rriSTATE_STARTING), rriSTATE_STARTING);
}

// Reason 0 is a normal end, so STOPPING is not turned into STOPPED. The entry began with zero
// counts, so the 10 and 999 can only have been taken from the definition during the call.
TEST_F(ChannelEnd, ReceiverEndingNormallyKeepsStoppingAndReloadsRetries) {
  define(XKCHT_RECEIVER, 10, 999, "");
  EXPECT_EQ(end(0, rriSTATE_STOPPING), rriSTATE_STOPPING);
  EXPECT_EQ(entry().shortRetriesLeft, 10u);
  EXPECT_EQ(entry().longRetriesLeft, 999u);
}

TEST_F(ChannelEnd, RetriedSenderWithoutAnInitiatorFallsBackToStopping) {
  // State 4 is chosen, but with no initiation queue due nobody would retry it.
  define(XKCHT_SENDER, 10, 999, "host(1414)");
  EXPECT_EQ(end(rrcE_SEND_FAILED, rriSTATE_STOPPING), rriSTATE_STOPPING);
  // The retry count is loaded from the definition even though the state falls back.
  EXPECT_EQ(entry().shortRetriesLeft, 10u);
}

// Takes away one condition for a retry at a time: the connection name, then the counts, then the
// permission of the session.
TEST_F(ChannelEnd, RetryNeedsCountsAStartingTypeAndNoNoRetryFlag) {
  // A server without a connection name cannot start its partner: a plain stop.
  define(XKCHT_SERVER, 10, 999, "");
  EXPECT_EQ(end(rrcE_SEND_FAILED, rriSTATE_STOPPING), rriSTATE_STOPPING);
  // Without retry counts the retried channel stays as it was.
  define(XKCHT_SENDER, 0, 0, "host");
  EXPECT_EQ(end(rrcE_SEND_FAILED, rriSTATE_STOPPED), rriSTATE_STOPPED);
  define(XKCHT_SENDER, 10, 999, "host");
  // Counts and connection name are in place again, so of the three conditions only the flag stands
  // against a retry.
  session_.sessionFlags = rriSESSION_NO_RETRY;
  EXPECT_EQ(end(rrcE_SEND_FAILED, rriSTATE_STOPPED), rriSTATE_STOPPED);
}

// A session may end before it has an entry. The call must then succeed without touching one and
// still set the due value to zero.
TEST_F(ChannelEnd, WithoutStatusEntryNothingIsDecided) {
  session_.statusEntry = nullptr;
  uint32_t due = 7;
  EXPECT_EQ(rriWriteCompMsg(&context_, "CH                  ", &due), 0u);
  EXPECT_EQ(due, 0u);
}

}  // namespace
}  // namespace xk
