/* Internal header of the channel code: the fields of the channel definition record that the
 * session code reads and writes, by their offsets in the record's byte image (integers in the
 * machine's byte order, text blank padded). The offsets are those of the checked record in
 * channel_def_layout.h. */
#ifndef XK_CLIENT_DEFINITION_FIELDS_H
#define XK_CLIENT_DEFINITION_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channel_def_layout.h"

namespace xk::def {

using Record = wire::ChannelDefinition;

// Offsets and widths are computed from the structure, so they follow a change of layout when the
// code is rebuilt. They are meant for the byte-image helpers below, i32, setI32 and text.
inline constexpr size_t kChannelName = offsetof(Record, ChannelName);
inline constexpr size_t kChannelNameWidth = sizeof Record::ChannelName;
inline constexpr size_t kChannelType = offsetof(Record, ChannelType);
inline constexpr size_t kTransportType = offsetof(Record, TransportType);
inline constexpr size_t kQueueManagerName = offsetof(Record, QueueManagerName);
inline constexpr size_t kTransmissionQueueName = offsetof(Record, TransmissionQueueName);
inline constexpr size_t kTransmissionQueueNameWidth = sizeof Record::TransmissionQueueName;
inline constexpr size_t kBatchSize = offsetof(Record, BatchSize);
inline constexpr size_t kShortRetryCount = offsetof(Record, ShortRetryCount);
inline constexpr size_t kShortRetryInterval = offsetof(Record, ShortRetryInterval);
inline constexpr size_t kLongRetryCount = offsetof(Record, LongRetryCount);
inline constexpr size_t kLongRetryInterval = offsetof(Record, LongRetryInterval);
inline constexpr size_t kSecurityExitName = offsetof(Record, SecurityExitName);
// Measured on the security exit's name; using it for the message, send or receive exit names
// relies on those fields being equally wide.
inline constexpr size_t kExitNameWidth = sizeof Record::SecurityExitName;
inline constexpr size_t kMsgExitName = offsetof(Record, MsgExitName);
inline constexpr size_t kSendExitName = offsetof(Record, SendExitName);
inline constexpr size_t kReceiveExitName = offsetof(Record, ReceiveExitName);
inline constexpr size_t kSeqNumberWrap = offsetof(Record, SeqNumberWrap);
inline constexpr size_t kPendingResetSequence = offsetof(Record, PendingResetSequence);
inline constexpr size_t kMaxMsgLength = offsetof(Record, MaxMsgLength);
inline constexpr size_t kSecurityExitData = offsetof(Record, SecurityExitData);
// Taken from the security exit's data field, with the same reliance on equal widths.
inline constexpr size_t kExitDataWidth = sizeof Record::SecurityExitData;
inline constexpr size_t kMsgExitData = offsetof(Record, MsgExitData);
inline constexpr size_t kSendExitData = offsetof(Record, SendExitData);
inline constexpr size_t kReceiveExitData = offsetof(Record, ReceiveExitData);
inline constexpr size_t kConnectionName = offsetof(Record, ConnectionName);
inline constexpr size_t kConnectionNameWidth = sizeof Record::ConnectionName;
// Refers to the short AgentUserId field, not to LongAgentUserId, which convertChannel fills
// separately.
inline constexpr size_t kMcaUserId = offsetof(Record, AgentUserId);
inline constexpr size_t kMcaUserIdWidth = sizeof Record::AgentUserId;
inline constexpr size_t kRemoteUserId = offsetof(Record, RemoteUserId);
inline constexpr size_t kHeartbeatInterval = offsetof(Record, HeartbeatInterval);
inline constexpr size_t kNonPersistentMsgSpeed = offsetof(Record, NonPersistentMsgSpeed);
inline constexpr size_t kExitListsLength = offsetof(Record, ExitListsLength);
// The lists are no member of the structure: they start right behind the fixed part, and the word
// at kExitListsLength says how many bytes they take.
inline constexpr size_t kExitLists = kChannelDefFixedLength;
// The qualification is needed, since the bare name would mean the constant being declared.
inline constexpr uint32_t kMaxExitListsLength = xk::kMaxExitListsLength;

inline constexpr int32_t kTypeRequester = XKCHT_REQUESTER;
inline constexpr int32_t kTypeClientConnection = XKCHT_CLNTCONN;

// Copies the bytes because the record may not be aligned for an integer. The offset is not
// checked, so four bytes must exist there.
inline int32_t i32(const uint8_t* record, size_t offset) {
  int32_t v;
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}
inline void setI32(uint8_t* record, size_t offset, int32_t v) {
  std::memcpy(record + offset, &v, sizeof v);
}
// Points into the record and lasts only as long as it does. A full field has no terminator, so the
// width has to be passed along.
inline const char* text(const uint8_t* record, size_t offset) {
  return reinterpret_cast<const char*>(record + offset);
}

// Stored text fields may be NUL padded; they mean the same as blank padded.
inline char blankForNul(char c) { return c == '\0' ? ' ' : c; }
// Both texts must have `width` readable bytes, because a NUL does not end the comparison. "AB"
// padded with NULs equals "AB" padded with blanks; case matters.
inline bool sameText(const char* a, const char* b, size_t width) {
  for (size_t i = 0; i < width; ++i)
    if (blankForNul(a[i]) != blankForNul(b[i])) return false;
  return true;
}
// Replaces each NUL on its own and keeps what follows: "AB", NUL, "C" becomes "AB C", whereas
// rrxValidateChannel would blank the "C". No terminator is written.
inline void copyBlankPadded(char* out, const char* text, size_t width) {
  for (size_t i = 0; i < width; ++i) out[i] = blankForNul(text[i]);
}

}  // namespace xk::def

#endif
