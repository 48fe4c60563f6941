// Channel events: the command-format bytes of each event, decoded again; the reason map and
// the trimming of texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "channel_context.h"
#include "channel_event.h"
#include "channel_event_message.h"
#include "client/conversation/transport_fixture.h"
#include "conversation.h"
#include "definition_fields.h"
#include "pcf_writer.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "xkc.h"

namespace xk {
namespace {

// Writes channel events into a buffer and reads them back with a decoder of its own, so that the
// expected layout does not come from the writer. raise is the path for most tests: it calls
// writeChannelEvent with the fixture's context and an optional status entry, then passes the
// written bytes to decode. Which parameters an event carries depends on its reason, the entry and
// the context's error block, so these are set before raise. The remaining tests call the
// descriptor, rriEvent and the text and reason helpers directly.
struct Parameter {
  int32_t id;
  std::variant<int32_t, std::string> value;
};

// Holds a decoded message: nine 32-bit header words, the last of which counts the parameters, and
// the parameters in the order they were written.
struct Event {
  int32_t header[9];
  std::vector<Parameter> parameters;
};

// Copied with memcpy because the bytes need not be aligned for an int32_t; the value is read in
// the machine's own byte order.
int32_t word(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Reads the message back, checking each structure's length against what is left.
Event decode(const uint8_t* bytes, size_t length) {
  Event e{};
  // The checks here are EXPECT and not ASSERT, because a fatal assertion needs a function that
  // returns void. A failed check therefore does not stop the decoding.
  EXPECT_GE(length, 36u);
  for (int i = 0; i < 9; ++i) e.header[i] = word(bytes + 4 * i);
  size_t at = 36;
  while (at < length) {
    const int32_t type = word(bytes + at);
    const int32_t size = word(bytes + at + 4);
    EXPECT_LE(at + size_t(size), length);
    EXPECT_EQ(size % 4, 0);
    // An integer structure is four words: type, length, id and value.
    if (type == XKCFT_INTEGER) {
      EXPECT_EQ(size, 16);
      e.parameters.push_back({word(bytes + at + 8), word(bytes + at + 12)});
    } else {
      EXPECT_EQ(type, XKCFT_STRING);
      EXPECT_EQ(word(bytes + at + 12), 0);  // CCSID
      const int32_t n = word(bytes + at + 16);
      // A string has 20 fixed bytes, then its text rounded up to a multiple of 4. "QM1" has n = 3,
      // so its size is 20 + 4 = 24 with one padding byte, which must be zero.
      EXPECT_EQ(size, 20 + (n + 3) / 4 * 4);
      for (int32_t pad = n; pad < size - 20; ++pad) EXPECT_EQ(bytes[at + 20 + pad], 0);
      e.parameters.push_back(
          {word(bytes + at + 8), std::string(reinterpret_cast<const char*>(bytes + at + 20), n)});
    }
    at += size_t(size);
  }
  // The lengths must add up to exactly the end of the message, with nothing left over.
  EXPECT_EQ(at, length);
  EXPECT_EQ(size_t(e.header[8]), e.parameters.size());
  return e;
}

std::vector<int32_t> ids(const Event& e) {
  std::vector<int32_t> out;
  for (const Parameter& p : e.parameters) out.push_back(p.id);
  return out;
}

// Fills the field with blanks before the text goes in, without a terminator. The text must not be
// longer than the width; an empty text leaves the field blank.
void setText(uint8_t* record, size_t offset, size_t width, const char* text) {
  std::memset(record + offset, ' ', width);
  std::memcpy(record + offset, text, std::strlen(text));
}

class ChannelEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entry is a plain byte block of the client's length, which entry() views through the RSTE
    // layout. Assigning zeros leaves every field that a test does not set at 0.
    entry_.assign(rriCLIENT_STATUS_ENTRY_LENGTH, 0);
    uint8_t* d = entry().definition;
    setText(d, def::kTransmissionQueueName, def::kTransmissionQueueNameWidth, "QM2.XMIT");
    setText(d, def::kConnectionName, def::kConnectionNameWidth, "host2(1414)");
    context_.errorBlock = test::emptyErrorBlock();
    setText(reinterpret_cast<uint8_t*>(context_.qmgrName), 0, 48, "QM1");
  }
  RSTE& entry() { return *reinterpret_cast<RSTE*>(entry_.data()); }
  // A null entry stands for an event raised without a status entry. The channel name is passed
  // padded to 20 characters, so the tests also see whether it is trimmed.
  Event raise(int32_t reason, int32_t qualifier, const RSTE* entry, const char* format = "") {
    uint8_t message[kChannelEventMaxLength];
    pcf::Writer w(message, sizeof message);
    writeChannelEvent(w, {reason, qualifier, "TO.QM2              ", format, &context_, entry});
    EXPECT_TRUE(w.ok());
    // The buffer is local to this call; decode copies the texts into strings, so the returned
    // event does not point into it.
    return decode(message, w.length());
  }
  std::vector<uint8_t> entry_;
  RSES session_ = {};
  RWRK context_ = {};
};

TEST_F(ChannelEvent, StoppedAfterAFailureCarriesTheWholeErrorBlock) {
  rrxError(&context_.errorBlock, rrcE_SEND_FAILED, 104, 7, -1, "send", -1, "host2", 0, nullptr);
  entry().state = rriSTATE_STOPPING;
  const Event e = raise(rriEVENT_STOPPED, 0, &entry());
  // header[6] is the completion code 2 that follows from the recorded error, header[7] the event's
  // reason and header[8] the count of the 11 parameters listed below.
  const int32_t header[] = {7, 36, 1, 46, 1, 1, 2, 2283, 11};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(e.header[i], header[i]) << i;
  EXPECT_EQ(ids(e), (std::vector<int32_t>{2015, 3501, 3505, 3506, 1020, 1013, 1070, 1071, 3026,
                                          3027, 3028}));
  EXPECT_EQ(std::get<std::string>(e.parameters[0].value), "QM1");
  EXPECT_EQ(std::get<std::string>(e.parameters[1].value), "TO.QM2");
  EXPECT_EQ(std::get<std::string>(e.parameters[2].value), "QM2.XMIT");
  EXPECT_EQ(std::get<std::string>(e.parameters[3].value), "host2(1414)");
  // No qualifier was given, so it is derived: a stopping channel with a recorded error gives 8.
  EXPECT_EQ(std::get<int32_t>(e.parameters[4].value), 8);
  EXPECT_EQ(uint32_t(std::get<int32_t>(e.parameters[5].value)), rrcE_SEND_FAILED);
  EXPECT_EQ(std::get<int32_t>(e.parameters[6].value), 104);
  EXPECT_EQ(std::get<int32_t>(e.parameters[7].value), 7);
  EXPECT_EQ(std::get<std::string>(e.parameters[8].value), "send");
  EXPECT_EQ(std::get<std::string>(e.parameters[9].value), "host2");
  // The third text was null with length 0. It still gets its place as an empty string, so the
  // parameter count does not depend on which texts are set.
  EXPECT_EQ(std::get<std::string>(e.parameters[10].value), "");
}

TEST_F(ChannelEvent, StopQualifierFromStateAndSeverity) {
  struct {
    uint8_t state;
    uint32_t reason;
    int32_t given;
    int32_t want;
  } const cases[] = {
      {rriSTATE_STOPPED, rrcE_SEND_FAILED, 0, 10}, {rriSTATE_RETRYING, rrcE_SEND_FAILED, 0, 9},
      {rriSTATE_STOPPING, rrcE_SEND_FAILED, 0, 8}, {rriSTATE_STOPPING, 0, 0, 7},
      {rriSTATE_STOPPING, rrcI_CHANNEL_CLOSED, 0, 7}, {rriSTATE_STOPPED, 0, 12, 12},
  };
  // A qualifier other than 0 is used as given, as the 12 shows. Otherwise a stopped channel gives
  // 10 and a retrying one 9, while a stopping one gives 8 after an error and 7 after none or an
  // informational code.
  for (const auto& c : cases) {
    context_.errorBlock = test::emptyErrorBlock();
    context_.errorBlock.reason = c.reason;
    entry().state = c.state;
    for (int32_t reason : {rriEVENT_STOPPED, rriEVENT_STOPPED_BY_USER}) {
      const Event e = raise(reason, c.given, &entry());
      ASSERT_GE(e.parameters.size(), 5u);
      EXPECT_EQ(e.parameters[4].id, 1020);
      EXPECT_EQ(std::get<int32_t>(e.parameters[4].value), c.want) << int(c.state) << " " << reason;
    }
  }
  // The qualifier is the fifth and last parameter of this event; the error block holds reason 0
  // from the last case.
  EXPECT_EQ(raise(rriEVENT_STOPPED_BY_USER, 0, &entry()).parameters.size(), 5u);
}

TEST_F(ChannelEvent, CompletionCodeFollowsTheRecordedSeverity) {
  const std::pair<uint32_t, int32_t> cases[] = {
      {0, 0}, {rrcI_CHANNEL_CLOSED, 1}, {rrcE_SEND_FAILED, 2}, {0x40009000u, 2}};
  // An informational code gives 1 and an error 2. The higher severity of 0x40009000 gives 2 as
  // well, so the code does not rise further.
  for (const auto& [reason, cc] : cases) {
    context_.errorBlock.reason = reason;
    EXPECT_EQ(raise(rriEVENT_STARTED, 0, nullptr).header[6], cc) << std::hex << reason;
  }
}

TEST_F(ChannelEvent, StartedWithoutEntryCarriesTwoNames) {
  for (int32_t reason : {rriEVENT_STARTED, rriEVENT_ACTIVATED, rriEVENT_NOT_ACTIVATED}) {
    EXPECT_EQ(ids(raise(reason, 0, nullptr)), (std::vector<int32_t>{2015, 3501})) << reason;
  }
  // Blank names of the definition are left out.
  setText(entry().definition, def::kTransmissionQueueName, def::kTransmissionQueueNameWidth, "");
  // The blank queue name drops 3505, while the connection name set by SetUp still brings 3506.
  EXPECT_EQ(ids(raise(rriEVENT_STARTED, 0, &entry())), (std::vector<int32_t>{2015, 3501, 3506}));
}

TEST_F(ChannelEvent, AutomaticDefinitionEventsCarryTypeAndPartner) {
  CONV conversation = {};
  std::strcpy(conversation.partnerAddress, "192.0.2.7");
  // There is no status entry in this test, so the partner's address under 3506 comes from the
  // conversation, reached through the context's session. The conversation is local and has to
  // outlive the raise calls.
  session_.conversation = &conversation;
  context_.session = &session_;
  Event ok = raise(rriEVENT_AUTO_DEF_OK, XKCHT_RECEIVER, nullptr);
  EXPECT_EQ(ids(ok), (std::vector<int32_t>{2015, 3501, 1511, 3506}));
  EXPECT_EQ(std::get<int32_t>(ok.parameters[2].value), XKCHT_RECEIVER);
  EXPECT_EQ(std::get<std::string>(ok.parameters[3].value), "192.0.2.7");

  context_.errorBlock.reason = 0x20009403;  // suppressed by the exit
  context_.errorBlock.arith1 = 5;
  // The veto's code is mapped to 4085, and arith1 goes along as parameter 1070.
  Event vetoed = raise(rriEVENT_AUTO_DEF_ERROR, XKCHT_SVRCONN, nullptr);
  EXPECT_EQ(ids(vetoed), (std::vector<int32_t>{2015, 3501, 1013, 1070, 1511, 3506}));
  EXPECT_EQ(std::get<int32_t>(vetoed.parameters[2].value), 4085);
  EXPECT_EQ(std::get<int32_t>(vetoed.parameters[3].value), 5);

  // arith1 still holds 5 from the veto, yet 1070 is left out for this failure. The file error is
  // reported as 2195.
  context_.errorBlock.reason = rrcE_FILE_ERROR;
  Event failed = raise(rriEVENT_AUTO_DEF_ERROR, XKCHT_SVRCONN, nullptr);
  EXPECT_EQ(ids(failed), (std::vector<int32_t>{2015, 3501, 1013, 1511, 3506}));
  EXPECT_EQ(std::get<int32_t>(failed.parameters[2].value), 2195);
}

TEST_F(ChannelEvent, ConversionErrorCarriesReasonAndFormat) {
  // For this event the second argument is the conversion's reason and becomes 1072; the format
  // loses its trailing blanks.
  const Event e = raise(rriEVENT_CONVERSION_ERROR, 2119, nullptr, "XKSTR   ");
  EXPECT_EQ(ids(e), (std::vector<int32_t>{2015, 3501, 1072, 3533}));
  EXPECT_EQ(std::get<int32_t>(e.parameters[2].value), 2119);
  EXPECT_EQ(std::get<std::string>(e.parameters[3].value), "XKSTR");
}

TEST_F(ChannelEvent, DescriptorOfAnEvent) {
  // Left uninitialised on purpose of the check: the values compared below have to be set by
  // fillEventDescriptor itself.
  XKMD md;
  fillEventDescriptor(&md);
  EXPECT_EQ(md.version, XKMD_VERSION_2);
  EXPECT_EQ(md.messageType, 8);
  EXPECT_EQ(md.expiry, -1);
  EXPECT_EQ(md.encoding, 546);
  EXPECT_EQ(md.characterSet, 0);
  EXPECT_EQ(std::string(md.format, 8), "XKEVENT ");
  EXPECT_EQ(md.priority, -1);
  EXPECT_EQ(md.persistence, 2);
  EXPECT_EQ(md.putApplicationType, 7);
}

TEST_F(ChannelEvent, UnknownEventIsRecordedAndNotSent) {
  test::startServices();  // the first-failure report
  // With a handle of -1 rriEvent would return 0 before it looks at the reason, so the refusal
  // needs a handle that counts as connected.
  context_.connectionHandle = 1;
  EXPECT_FALSE(knownChannelEvent(2200));
  EXPECT_EQ(rriEvent(2200, 0, "TO.QM2              ", nullptr, &context_, nullptr),
            rrcE_BAD_PARAMETER);
  EXPECT_EQ(context_.errorBlock.reason, rrcE_BAD_PARAMETER);
}

TEST_F(ChannelEvent, NothingWithoutAQueueManagerConnection) {
  context_.connectionHandle = -1;
  // The reason is the same unknown 2200 as in the test above, but without a connection it is
  // neither refused nor recorded.
  EXPECT_EQ(rriEvent(2200, 0, "TO.QM2              ", nullptr, &context_, nullptr), 0u);
  EXPECT_EQ(context_.errorBlock.reason, 0u);
}

TEST(ChannelEventTexts, GetLenAndReasonMap) {
  // Trailing blanks do not count but inner ones do: "a b" keeps its length of 3, and an all-blank
  // field gives 0.
  EXPECT_EQ(GetLen(20, "CHAN1               "), 5u);
  EXPECT_EQ(GetLen(4, "    "), 0u);
  EXPECT_EQ(GetLen(3, "a b"), 3u);
  EXPECT_EQ(GetLen(0, ""), 0u);
  const std::pair<uint32_t, int32_t> map[] = {
      {0x20009201, 4009}, {0x20009206, 4014}, {0x20009217, 4020}, {0x20009403, 4085},
      {0x20009502, 3034}, {0x20009532, 4063}, {0x20009541, 3049}, {0x20809901, 4032},
      {0x10009533, 4064}, {0x10809904, 4043}, {0x20006026, int32_t(0x20006026)},
      {0x20009504, 2195}, {0, 2195}};
  // Not every code has a number of its own: 0x20006026 comes back unchanged, and 0 gives 2195.
  for (const auto& [internal, administration] : map) {
    EXPECT_EQ(MapChannelReason(internal), administration) << std::hex << internal;
  }
}

}  // namespace
}  // namespace xk
