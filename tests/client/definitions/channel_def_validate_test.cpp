// Validation: each field out of range, for the channel types it applies to, is named with its
// value; text fields are normalised first.
#include "client/definitions/channel_def_fixture.h"
#include "return_codes.h"

namespace {

using xk::wire::ChannelDefinition;
using xktest::ChannelDefTest;

// Feeds single wrong values to rrxValidateChannel and checks which field it names and which value
// it shows. Each case starts from a fresh valid definition of the given channel type and
// overwrites one 4-byte field at its offset, so an error can come only from that field. Cases
// without a field name show the other side: the same sort of value passes for a type the rule does
// not cover. The last test covers the text fields, which validation rewrites in the caller's
// buffer.
struct ValidationCase {
  const char* field;  // expected name in the error; null: the definition is valid
  int32_t type;
  size_t offset;
  int32_t value;
  const char* shown;
};

// Offsets let one table name fields anywhere in the structure, as long as each is 4 bytes wide.
#define XK_AT(f) offsetof(ChannelDefinition, f)

// BatchSize 0 is refused for a sender but passes for a client connection, and DiscInterval 1000000
// is refused for a cluster sender but passes for a plain sender. A change to the set of types a
// rule covers therefore breaks a case here, not just a change to its range.
TEST_F(ChannelDefTest, EachBadFieldIsNamedWithItsValue) {
  const ValidationCase cases[] = {
      {"TransportType", XKCHT_SENDER, XK_AT(TransportType), 7, "7"},
      {"SeqNumberWrap", XKCHT_SENDER, XK_AT(SeqNumberWrap), 99, "99"},
      {nullptr, XKCHT_CLNTCONN, XK_AT(SeqNumberWrap), 99, nullptr},
      {"BatchSize", XKCHT_SENDER, XK_AT(BatchSize), 0, "0"},
      {nullptr, XKCHT_CLNTCONN, XK_AT(BatchSize), 0, nullptr},
      {nullptr, XKCHT_SVRCONN, XK_AT(BatchSize), 10000, nullptr},
      {"MaxMsgLength", XKCHT_CLNTCONN, XK_AT(MaxMsgLength), 104857601, "104857601"},
      {"PutAuthority", XKCHT_RECEIVER, XK_AT(PutAuthority), 3, "3"},
      {nullptr, XKCHT_SENDER, XK_AT(PutAuthority), 3, nullptr},
      {"NonPersistentMsgSpeed", XKCHT_CLUSRCVR, XK_AT(NonPersistentMsgSpeed), 0, "0"},
      {"MsgRetryCount", XKCHT_RECEIVER, XK_AT(MsgRetryCount), -1, "-1"},
      {"MsgRetryInterval", XKCHT_RECEIVER, XK_AT(MsgRetryInterval), 1000000000, "1000000000"},
      {"DataConversion", XKCHT_CLUSSDR, XK_AT(DataConversion), 2, "2"},
      {"ShortRetryCount", XKCHT_CLUSSDR, XK_AT(ShortRetryCount), -5, "-5"},
      {"LongRetryInterval", XKCHT_CLUSSDR, XK_AT(LongRetryInterval), -1, "-1"},
      {"DiscInterval", XKCHT_CLUSSDR, XK_AT(DiscInterval), 1000000, "1000000"},
      {nullptr, XKCHT_SENDER, XK_AT(DiscInterval), 1000000, nullptr},
      {"MCAType", XKCHT_CLUSSDR, XK_AT(MCAType), 3, "3"},
      {"BatchInterval", XKCHT_CLUSSDR, XK_AT(BatchInterval), -1, "-1"},
      {"NetworkPriority", XKCHT_CLUSRCVR, XK_AT(NetworkPriority), 10, "10"},
      {nullptr, XKCHT_SENDER, XK_AT(NetworkPriority), 10, nullptr},
      {"HeartbeatInterval", XKCHT_CLNTCONN, XK_AT(HeartbeatInterval), 1000000, "1000000"},
      {"ExitNameLength", XKCHT_CLNTCONN, XK_AT(ExitNameLength), 127, "127"},
      {"ExitDataLength", XKCHT_CLNTCONN, XK_AT(ExitDataLength), 33, "33"},
      {"MsgExitsDefined", XKCHT_SENDER, XK_AT(MsgExitsDefined), 101, "101"},
      {"SendExitsDefined", XKCHT_SENDER, XK_AT(SendExitsDefined), -1, "-1"},
      {"ReceiveExitsDefined", XKCHT_SENDER, XK_AT(ReceiveExitsDefined), 101, "101"},
      {"MsgExitPtr", XKCHT_SENDER, XK_AT(MsgExitsDefined), 1, "0"},
      {"ReceiveExitPtr", XKCHT_SENDER, XK_AT(ReceiveExitsDefined), 2, "0"},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(std::string(c.field ? c.field : "valid") + " type " + std::to_string(c.type));
    // A refused case leaves its reason in the shared context, so it is cleared before the next
    // one.
    context_.errorBlock.reason = 0;
    auto def = Definition("VALID", c.type);
    std::memcpy(def.data() + c.offset, &c.value, 4);
    xecReturnCode rc = rrxValidateChannel(def.data(), &context_);
    if (c.field == nullptr) {
      EXPECT_EQ(rc, 0u);
      continue;
    }
    EXPECT_EQ(rc, rrcE_INVALID_XKCD);
    // In the two pointer cases the count is valid but no list is there: MsgExitsDefined 1 with a
    // null pointer is reported as MsgExitPtr with the value 0, not as the count.
    EXPECT_EQ(Text1(), c.field);
    EXPECT_EQ(Text2(), c.shown);
  }
}

TEST_F(ChannelDefTest, TextFieldsAreNormalisedAndABlankNameIsRefused) {
  auto def = Definition("NAME");
  auto d = Fields(def);
  std::memset(d.QueueManagerName, 0, sizeof d.QueueManagerName);
  std::memcpy(d.QueueManagerName, "QM1", 3);
  // A stray character behind the end of the text must not survive, or two equal names could differ
  // in their stored bytes.
  d.QueueManagerName[10] = 'x';  // after the first NUL: blanked as well
  SetFields(def, d);
  ASSERT_EQ(rrxValidateChannel(def.data(), &context_), 0u);
  // Read from the same buffer that was validated, since the padding is done in place.
  EXPECT_EQ(Text(Fields(def).QueueManagerName, 48), Padded("QM1", 48));
  d = Fields(def);
  // A name of only zeros becomes all blanks, which counts as no name. The error shows "0" as its
  // value.
  std::memset(d.ChannelName, 0, sizeof d.ChannelName);
  SetFields(def, d);
  EXPECT_EQ(rrxValidateChannel(def.data(), &context_), rrcE_INVALID_XKCD);
  EXPECT_EQ(Text1(), "ChannelName");
  EXPECT_EQ(Text2(), "0");
}

}  // namespace
