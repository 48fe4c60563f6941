// Defaults of the channel definition record and the conversion of older stored forms.
#include "channel_def_record.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "channel_context.h"
#include "channel_def.h"
#include "field_protection.h"
#include "return_codes.h"

namespace xk {
namespace {

using wire::ChannelDefinition;

// Length of the public part of each older form.
constexpr uint32_t kVersion1Length = XKCD_WIRE_LENGTH_1;
constexpr uint32_t kVersion2Length = XKCD_WIRE_LENGTH_2;
constexpr uint32_t kVersion3Length = XKCD_WIRE_LENGTH_3;

// Sets only the numeric fields, so the caller must zero or blank the record first; whatever it
// held in other fields stays.
void setNumericDefaults(ChannelDefinition& d) {
  d.Version = XKCD_CURRENT_VERSION;
  d.ChannelType = XKCHT_SENDER;
  d.TransportType = XKXPT_LU62;
  d.BatchSize = 50;
  d.DiscInterval = 6000;
  d.ShortRetryCount = 10;
  d.ShortRetryInterval = 60;
  d.LongRetryCount = 999999999;
  d.LongRetryInterval = 1200;
  d.SeqNumberWrap = 999999999;
  d.MaxMsgLength = 4194304;
  d.PutAuthority = XKPA_DEFAULT;
  d.DataConversion = 0;
  d.MCAType = XKMCAT_PROCESS;
  d.MsgRetryCount = 10;
  d.MsgRetryInterval = 1000;
  d.HeartbeatInterval = 300;
  d.BatchInterval = 0;
  d.NonPersistentMsgSpeed = XKNPMS_FAST;
  // States the public part alone; the internal part and the exit lists that follow it are not
  // counted.
  d.StructLength = int32_t(kChannelDefPublicLength);
  d.ExitNameLength = XK_EXIT_NAME_LENGTH;
  d.ExitDataLength = XK_EXIT_DATA_LENGTH;
}

// Relies on a local named d and on each field being an array, since sizeof supplies the width to
// fill.
#define XK_BLANK(field) std::memset(d.field, ' ', sizeof d.field)
void blankTextFields(ChannelDefinition& d) {
  XK_BLANK(ChannelName); XK_BLANK(Description); XK_BLANK(QueueManagerName);
  XK_BLANK(TransmissionQueueName); XK_BLANK(ConnectionNamePrefix); XK_BLANK(AgentName);
  XK_BLANK(LU62ModeName); XK_BLANK(TransactionProgramName); XK_BLANK(SecurityExitName);
  XK_BLANK(MsgExitName); XK_BLANK(SendExitName); XK_BLANK(ReceiveExitName);
  XK_BLANK(SecurityExitData); XK_BLANK(MsgExitData); XK_BLANK(SendExitData);
  XK_BLANK(ReceiveExitData); XK_BLANK(UserId); XK_BLANK(UserPassword); XK_BLANK(AgentUserId);
  XK_BLANK(ConnectionName); XK_BLANK(RemoteUserId); XK_BLANK(RemotePassword);
  XK_BLANK(MsgRetryExitName); XK_BLANK(MsgRetryExitData); XK_BLANK(ClusterName);
  XK_BLANK(LongAgentUserId);
}
#undef XK_BLANK

// Copies rather than casts, because the byte buffer need not be aligned for the structure. The
// exit lists behind the fixed part are not included.
ChannelDefinition load(const uint8_t* p) {
  ChannelDefinition d;
  std::memcpy(&d, p, sizeof d);
  return d;
}
void store(uint8_t* p, const ChannelDefinition& d) { std::memcpy(p, &d, sizeof d); }

int32_t wordAt(const uint8_t* p, uint32_t offset) {
  int32_t v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

// Public length of a stored record by its version; 0 when the record cannot say.
uint32_t publicLengthOf(const uint8_t* work, uint32_t recordLength) {
  // Versions 1 to 3 have one length each. From version 4 the record states its own in
  // StructLength, which is believed only within bounds.
  int32_t version = wordAt(work, offsetof(ChannelDefinition, Version));
  if (version < 1) return 0;
  if (version == 1) return kVersion1Length;
  if (version == 2) return kVersion2Length;
  if (version == 3) return kVersion3Length;
  if (recordLength < offsetof(ChannelDefinition, StructLength) + 4) return 0;
  int32_t length = wordAt(work, offsetof(ChannelDefinition, StructLength));
  // A form after version 3 has at least one more word than version 3, no more than the current
  // public part, and whole words only.
  if (length < int32_t(kVersion3Length) + 4 || length > int32_t(kChannelDefPublicLength) ||
      length % 4 != 0)
    return 0;
  return uint32_t(length);
}

// The six exit lists built from the single exit fields of the forms before version 4.
uint32_t buildExitLists(const ChannelDefinition& d, uint8_t* out) {
  struct Field {
    const char* text;
    uint32_t width;
  } fields[] = {{d.MsgExitName, 128},     {d.MsgExitData, 32},  {d.SendExitName, 128},
                {d.SendExitData, 32},     {d.ReceiveExitName, 128}, {d.ReceiveExitData, 32}};
  // Each list gets at most one item. With a message exit name of "ABC" and the other five fields
  // blank, the result is 3 characters, an item end and a list end, then five list ends: 10 bytes.
  // At most it is 3 * 130 + 3 * 34 = 492 bytes.
  uint32_t at = 0;
  for (const Field& f : fields) {
    uint32_t n = strippedLength(f.text, f.width);
    if (n != 0) {
      std::memcpy(out + at, f.text, n);
      at += n;
      out[at++] = kExitListItemEnd;
    }
    // Written for an empty field too, so that the six lists can be told apart by counting their
    // ends.
    out[at++] = kExitListEnd;
  }
  return at;
}

// The start of the record is recorded as the channel name whatever its version, so work must hold
// at least that many bytes.
xecReturnCode formatError(const uint8_t* work, uint32_t recordLength, RWRK* context) {
  rrxError(&context->errorBlock, rrcE_FILE_FORMAT_ERROR, int32_t(recordLength), 0,
           kChannelNameLength, reinterpret_cast<const char*>(work), -1, rrxCHANNEL_DEF_FILE_NAME,
           0, nullptr);
  return rrcE_FILE_FORMAT_ERROR;
}

}  // namespace

void defaultDefinition(ChannelDefinition& d) {
  std::memset(&d, 0, sizeof d);
  setNumericDefaults(d);
}

void autoDefinitionRecord(uint8_t* buffer) {
  ChannelDefinition d;
  std::memset(&d, 0, sizeof d);
  blankTextFields(d);
  setNumericDefaults(d);
  std::memset(d.ChannelName + 1, 0, sizeof d.ChannelName - 1);  // a blank, then NULs
  // Replaces the sender type from setNumericDefaults, so it has to follow that call, as does the
  // transport type.
  d.ChannelType = 0;
  d.TransportType = XKXPT_TCP;
  // Must agree with the number of list ends written behind the fixed part below.
  d.ExitListsLength = kEmptyExitListsLength;
  std::memset(buffer, 0, kChannelDefBufferLength);
  store(buffer, d);
  std::memset(buffer + kChannelDefFixedLength, kExitListEnd, kEmptyExitListsLength);
}

// Only trailing padding is cut: "A B  " of width 5 gives 3, and a field of nothing but blanks and
// NULs gives 0. No terminator is needed.
uint32_t strippedLength(const char* field, uint32_t width) {
  while (width > 0 && (field[width - 1] == ' ' || field[width - 1] == '\0')) --width;
  return width;
}

// Checks the lengths, moves the parts to their current places, fills in what the older version
// lacked, and unscrambles last. `reported` is set only once the length checks have passed.
xecReturnCode convertChannel(uint8_t* work, uint32_t recordLength, uint32_t& reported,
                             RWRK* context) {
  // The upper bound also keeps the subtraction in the next step from wrapping: at least 8 bytes of
  // work remain behind the longest record.
  if (recordLength < kVersion1Length || recordLength > kChannelDefFixedLength + kMaxExitListsLength)
    return formatError(work, recordLength, context);
  // Clears leftovers behind the record, so that a word read past its end is zero.
  std::memset(work + recordLength, 0, kChannelDefWorkLength - recordLength);
  int32_t version = wordAt(work, offsetof(ChannelDefinition, Version));
  uint32_t publicLength = publicLengthOf(work, recordLength);
  if (publicLength == 0 || publicLength > recordLength)
    return formatError(work, recordLength, context);
  uint32_t exitListsLength;
  // The public length decides, not the version: any record with a public part of the current size
  // is already laid out in the current form.
  if (publicLength == kChannelDefPublicLength) {
    if (recordLength < kChannelDefFixedLength) return formatError(work, recordLength, context);
    // The cast turns a negative length into a huge one, which the comparison below refuses.
    exitListsLength = uint32_t(wordAt(work, offsetof(ChannelDefinition, ExitListsLength)));
    if (exitListsLength > recordLength - kChannelDefFixedLength)
      return formatError(work, recordLength, context);
    reported = recordLength;
  } else {
    // Older form: public part, internal part, exit lists, each as long as the record says.
    uint32_t rest = recordLength - publicLength;
    // From version 4 the third word of the internal part holds the length of the exit lists. An
    // internal part too short for it, or an earlier version, has none.
    exitListsLength = version >= 4 && rest >= 12 ? uint32_t(wordAt(work, publicLength + 8)) : 0;
    if (exitListsLength > rest || exitListsLength > kMaxExitListsLength)
      return formatError(work, recordLength, context);
    // Rounding down to whole words drops the spare bytes at the end. With 48 bytes left and 6 of
    // lists, 42 becomes 40: the lists start 40 bytes in and the last two bytes are ignored.
    uint32_t internalLength = (rest - exitListsLength) & ~3u;
    // Both parts are copied out first, because their new places overlap the old ones. An internal
    // part longer than the current one is cut.
    std::vector<uint8_t> internal(work + publicLength,
                                  work + publicLength + std::min(internalLength,
                                                                 kChannelDefInternalLength));
    // Starts after the full stored internal length, not the cut one, or the lists would be read
    // from the wrong place.
    std::vector<uint8_t> lists(work + publicLength + internalLength,
                               work + publicLength + internalLength + exitListsLength);
    ChannelDefinition defaults;
    defaultDefinition(defaults);
    // Public fields that the older form did not have take their default values.
    std::memcpy(work + publicLength, reinterpret_cast<const uint8_t*>(&defaults) + publicLength,
                kChannelDefPublicLength - publicLength);
    // Leaves zeros wherever a shorter internal part does not reach.
    std::memset(work + kChannelDefPublicLength, 0, kChannelDefWorkLength - kChannelDefPublicLength);
    std::copy(internal.begin(), internal.end(), work + kChannelDefPublicLength);
    std::copy(lists.begin(), lists.end(), work + kChannelDefFixedLength);
    ChannelDefinition d = load(work);
    d.ExitListsLength = exitListsLength;
    // Records before version 5 that have an internal part are stamped with the time of conversion.
    if (!internal.empty() && version < 5) d.TimeStamp = int32_t(time(nullptr));
    store(work, d);
    reported = reportedLength(exitListsLength);
  }
  ChannelDefinition d = load(work);
  // Before version 6 the long user id is filled from the short one, and the length leaves out
  // trailing padding.
  if (version < 6) {
    std::memcpy(d.LongAgentUserId, d.AgentUserId, sizeof d.AgentUserId);
    d.AgentUserIdLength = int32_t(strippedLength(d.AgentUserId, sizeof d.AgentUserId));
  }
  if (version < 4) {
    // The single exit fields are read from the copy d while the lists are written to work, so
    // source and target do not overlap. The reported length then has to be worked out again.
    d.ExitListsLength = buildExitLists(d, work + kChannelDefFixedLength);
    reported = reportedLength(d.ExitListsLength);
  }
  d.Version = XKCD_CURRENT_VERSION;
  d.StructLength = int32_t(kChannelDefPublicLength);
  // Pointers from a file mean nothing in this process. With the counts at zero, rrxValidateChannel
  // skips the pointer checks as well.
  d.MsgExitsDefined = d.SendExitsDefined = d.ReceiveExitsDefined = 0;
  d.MsgExitPtr = d.MsgUserDataPtr = d.SendExitPtr = d.SendUserDataPtr = 0;
  d.ReceiveExitPtr = d.ReceiveUserDataPtr = 0;
  // Must come before the unscrambling, which changes the bytes of work; d is out of date
  // afterwards.
  store(work, d);
  return protectDefinitionFields(work, d.ProtectedFields, false, context);
}

// The definition itself is left alone. The length must reach past the protected fields, since the
// masking writes at fixed offsets without knowing the size of the copy.
std::vector<uint8_t> maskedDefinition(const uint8_t* definition, uint32_t length) {
  std::vector<uint8_t> copy(definition, definition + length);
  maskProtectedFields(copy.data());
  return copy;
}

}  // namespace xk
