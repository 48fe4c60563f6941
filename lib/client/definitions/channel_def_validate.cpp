// Validation of a channel definition: text fields normalised, then each value checked in a
// fixed order; the first field out of range is named in the recorded error.
#include <cstdio>
#include <cstring>

#include "channel_context.h"
#include "channel_def.h"
#include "channel_def_layout.h"
#include "return_codes.h"

namespace {

using xk::wire::ChannelDefinition;

// Also a marker: the check loop compares with this exact value to apply a check whatever the
// channel type.
constexpr uint32_t kAll = 0xFFFFFFFF;
// The type must lie in 0 to 31, or the shift is undefined; type 3, for instance, gives 8.
constexpr uint32_t typeBit(int32_t type) { return 1u << type; }
constexpr uint32_t kNotClientOrServerConnection =
    kAll & ~typeBit(XKCHT_CLNTCONN) & ~typeBit(XKCHT_SVRCONN);
constexpr uint32_t kReceivers = typeBit(XKCHT_RECEIVER) | typeBit(XKCHT_CLUSRCVR);
constexpr uint32_t kClusterSender = typeBit(XKCHT_CLUSSDR);
constexpr uint32_t kClusterChannels = typeBit(XKCHT_CLUSRCVR) | typeBit(XKCHT_CLUSSDR);

// One 32-bit field and its limits, both of them allowed values. Equal limits demand one exact
// value, as for the exit name and data lengths.
struct RangeCheck {
  const char* name;
  size_t offset;
  int32_t low, high;
  uint32_t types;  // bits of the channel types the check applies to
};

// Takes the reported name and the offset from the same token, so an error cannot name a different
// field from the one checked.
#define XK_CHECK(field, low, high, types) \
  RangeCheck { #field, offsetof(ChannelDefinition, field), low, high, types }
// In the order they are made, with the channel-name check between the first two.
constexpr RangeCheck kChecks[] = {
    XK_CHECK(SeqNumberWrap, 100, 999999999, kNotClientOrServerConnection),
    XK_CHECK(BatchSize, 1, 9999, kNotClientOrServerConnection),
    XK_CHECK(MaxMsgLength, 0, 104857600, kAll),
    XK_CHECK(PutAuthority, 1, 2, kReceivers),
    XK_CHECK(NonPersistentMsgSpeed, 1, 2, kReceivers),
    XK_CHECK(MsgRetryCount, 0, 999999999, kReceivers),
    XK_CHECK(MsgRetryInterval, 0, 999999999, kReceivers),
    XK_CHECK(DataConversion, 0, 1, kClusterSender),
    XK_CHECK(ShortRetryCount, 0, 999999999, kClusterSender),
    XK_CHECK(ShortRetryInterval, 0, 999999999, kClusterSender),
    XK_CHECK(LongRetryCount, 0, 999999999, kClusterSender),
    XK_CHECK(LongRetryInterval, 0, 999999999, kClusterSender),
    XK_CHECK(DiscInterval, 0, 999999, kClusterSender),
    XK_CHECK(MCAType, 1, 2, kClusterSender),
    XK_CHECK(NonPersistentMsgSpeed, 1, 2, kClusterSender),
    XK_CHECK(BatchInterval, 0, 999999999, kClusterSender),
    XK_CHECK(NetworkPriority, 0, 9, kClusterChannels),
    XK_CHECK(HeartbeatInterval, 0, 999999, kAll),
    XK_CHECK(ExitNameLength, XK_EXIT_NAME_LENGTH, XK_EXIT_NAME_LENGTH, kAll),
    XK_CHECK(ExitDataLength, XK_EXIT_DATA_LENGTH, XK_EXIT_DATA_LENGTH, kAll),
    XK_CHECK(MsgExitsDefined, 0, 100, kAll),
    XK_CHECK(SendExitsDefined, 0, 100, kAll),
    XK_CHECK(ReceiveExitsDefined, 0, 100, kAll),
};
#undef XK_CHECK

// Offsets of an exit count and of the two pointers that must be set when it is not zero, with the
// pointer names for the error.
struct ExitArrays {
  size_t count;
  const char *namesField, *dataField;
  size_t names, data;
};
constexpr ExitArrays kExitArrays[] = {
    {offsetof(ChannelDefinition, MsgExitsDefined), "MsgExitPtr", "MsgUserDataPtr",
     offsetof(ChannelDefinition, MsgExitPtr), offsetof(ChannelDefinition, MsgUserDataPtr)},
    {offsetof(ChannelDefinition, SendExitsDefined), "SendExitPtr", "SendUserDataPtr",
     offsetof(ChannelDefinition, SendExitPtr), offsetof(ChannelDefinition, SendUserDataPtr)},
    {offsetof(ChannelDefinition, ReceiveExitsDefined), "ReceiveExitPtr", "ReceiveUserDataPtr",
     offsetof(ChannelDefinition, ReceiveExitPtr), offsetof(ChannelDefinition, ReceiveUserDataPtr)},
};

#define XK_TEXT(field) \
  { offsetof(ChannelDefinition, field), sizeof(ChannelDefinition::field) }
// The fields whose padding is normalised. The message, send and receive exit fields, the cluster
// name and the long user id are not among them, so NULs in those stay.
constexpr struct {
  size_t offset, width;
} kTextFields[] = {
    XK_TEXT(ChannelName),      XK_TEXT(Description),      XK_TEXT(QueueManagerName),
    XK_TEXT(TransmissionQueueName), XK_TEXT(AgentName),   XK_TEXT(LU62ModeName),
    XK_TEXT(TransactionProgramName), XK_TEXT(ConnectionNamePrefix), XK_TEXT(SecurityExitName),
    XK_TEXT(SecurityExitData), XK_TEXT(UserId),           XK_TEXT(UserPassword),
    XK_TEXT(AgentUserId),      XK_TEXT(ConnectionName),   XK_TEXT(RemoteUserId),
    XK_TEXT(RemotePassword),   XK_TEXT(MsgRetryExitName), XK_TEXT(MsgRetryExitData),
};
#undef XK_TEXT

int32_t wordAt(const uint8_t* d, size_t offset) {
  int32_t v;
  std::memcpy(&v, d + offset, sizeof v);
  return v;
}

xecReturnCode invalid(RWRK* context, const char* field, long value) {
  // Room for any 64-bit value: at most 20 characters and the NUL.
  char text[24];
  std::snprintf(text, sizeof text, "%ld", value);
  rrxError(&context->errorBlock, rrcE_INVALID_XKCD, 0, 0, -1, field, -1, text, 0, nullptr);
  return rrcE_INVALID_XKCD;
}

}  // namespace

// Changes the definition even when it is then refused, because the text is normalised before the
// first check. The first failure is recorded and returned, and later fields are not looked at.
extern "C" xecReturnCode rrxValidateChannel(uint8_t* definition, RWRK* context) {
  for (const auto& f : kTextFields) {
    char* text = reinterpret_cast<char*>(definition + f.offset);
    // Everything from the first NUL on becomes blank, including characters behind it: "AB", NUL,
    // "CD" in a field of 5 becomes "AB" and three blanks. A field without a NUL is left as it is.
    if (char* nul = static_cast<char*>(std::memchr(text, '\0', f.width)))
      std::memset(nul, ' ', size_t(text + f.width - nul));
  }
  int32_t transport = wordAt(definition, offsetof(ChannelDefinition, TransportType));
  if (transport < 0 || transport > 6) return invalid(context, "TransportType", transport);
  // A name that began with a NUL is blank by now, so one comparison covers both kinds of empty
  // name.
  if (definition[0] == ' ') return invalid(context, "ChannelName", 0);
  int32_t type = wordAt(definition, offsetof(ChannelDefinition, ChannelType));
  // A type outside 0 to 31 gets no bit, which avoids an undefined shift; only the checks marked
  // kAll then apply.
  uint32_t bit = type >= 0 && type < 32 ? typeBit(type) : 0;
  for (const RangeCheck& c : kChecks) {
    // The second condition is needed because a zero bit matches no mask, not even kAll.
    if (!(c.types & bit) && c.types != kAll) continue;
    int32_t value = wordAt(definition, c.offset);
    if (value < c.low || value > c.high) return invalid(context, c.name, value);
  }
  // An exit count other than zero needs both pointers. They are only compared with zero here and
  // nothing is read through them. Definitions from convertChannel have zero counts and pass.
  for (const ExitArrays& e : kExitArrays) {
    if (wordAt(definition, e.count) == 0) continue;
    if (wordAt(definition, e.names) == 0) return invalid(context, e.namesField, 0);
    if (wordAt(definition, e.data) == 0) return invalid(context, e.dataField, 0);
  }
  return 0;
}
