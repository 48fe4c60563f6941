/* Internal header of the channel code: the initial data that opens a channel session (segment
 * type 1), and the rules by which the calling side adjusts its proposal to the responder's
 * answer.
 *
 * The proposal is written in this platform's byte order; an answer is read through a bounded
 * view in the byte order its header states. A field of an answer counts as present only when
 * the bytes received hold it and the partner's protocol level carries it, so an answer that is
 * shorter than its level says changes nothing it does not hold. */
#ifndef XK_CLIENT_INITIAL_DATA_H
#define XK_CLIENT_INITIAL_DATA_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "byte_codec.h"

namespace xk {

// Offsets from the start of the segment.
inline constexpr size_t kIdEyeCatcher = 28;
inline constexpr size_t kIdLevel = 32;
inline constexpr size_t kIdFlags = 33;
inline constexpr size_t kIdErrorFlags1 = 34;
inline constexpr size_t kIdErrorFlags2 = 35;
inline constexpr size_t kIdBatchSize = 38;
inline constexpr size_t kIdTransmissionSize = 40;
inline constexpr size_t kIdMaxMsgLength = 44;
inline constexpr size_t kIdSeqNumberWrap = 48;
inline constexpr size_t kIdChannelName = 52;
inline constexpr size_t kIdCapabilities = 72;
inline constexpr size_t kIdCapabilityErrors = 73;
inline constexpr size_t kIdCcsid = 74;
inline constexpr size_t kIdQMgrName = 76;
inline constexpr size_t kIdHeartbeat = 124;
inline constexpr size_t kIdMaxLength = 132;

// Initial-data flags (offset 33).
enum : uint8_t {
  kIdFlagAlways = 0x01,
  kIdFlagCallerConverts = 0x02,
  kIdFlagSpanSegments = 0x04,
  kIdFlagRequester = 0x08,
  kIdFlagRequesterSecurity = 0x10,
  kIdFlagClientConnection = 0x20,
  kIdFlagSecurityExit = 0x40,
  kIdFlagConnectVariant = 0x80,
};
// Error flags of the first byte (offset 34).
enum : uint8_t { kIdErr1FlagMissing = 0x01, kIdErr1NoSpanning = 0x04, kIdErr1SecurityExit = 0x40 };
// Error flags of the second byte (offset 35).
enum : uint8_t {
  kIdErr2CannotConvert = 0x03,
  kIdErr2TransmissionSize = 0x04,
  kIdErr2Level = 0x08,
  kIdErr2MaxMsgLength = 0x10,
  kIdErr2BatchSize = 0x20,
  kIdErr2SeqNumberWrap = 0x40,
  kIdErr2Heartbeat = 0x80,
};
// Capabilities (offset 72) and capability errors (offset 73).
enum : uint8_t { kCapDistributionLists = 0x01, kCapFastMessages = 0x02, kCapReceiverConverts = 0x04 };

// Bytes of headers that share the one segment with a message that may not span segments.
inline constexpr int32_t kSingleSegmentOverhead = 476;

// Length of an initial data proposed at a protocol level.
size_t initialDataLength(uint8_t level);

// What this side proposes; the values the negotiation adjusts.
struct SessionProposal {
  uint8_t level = 5;
  uint8_t flags = 0;
  uint8_t capabilities = 0;
  uint16_t ccsid = 0;
  int32_t batchSize = 0;
  uint32_t transmissionSize = 0;
  int32_t maxMsgLength = 0;
  int32_t seqNumberWrap = 0;
  int32_t heartbeatInterval = 0;
  int32_t nonPersistentMsgSpeed = 0;
  char channelName[20] = {};
  char qmgrName[48] = {};
};

// Drops what the proposal's level cannot carry: below level 4 the heartbeat and every
// capability but fast messages, below level 3 all capabilities and fast messages.
void fitProposalToLevel(SessionProposal& proposal);

// Writes header and initial data of the proposal (the header's length is left to the sender).
// Returns the segment length, or 0 when the room is short.
size_t encodeInitialData(const SessionProposal& proposal, const uint8_t identifier[8],
                         uint8_t* out, size_t room);

// The fields of a received initial data that are present.
struct InitialDataView {
  std::optional<uint8_t> level, flags, errorFlags1, errorFlags2;
  std::optional<uint16_t> batchSize;
  std::optional<uint32_t> transmissionSize, maxMsgLength, seqNumberWrap;
  std::optional<uint8_t> capabilities, capabilityErrors;
  std::optional<uint16_t> ccsid;
  const char* qmgrName = nullptr;  // 48 characters inside the received segment
  std::optional<uint32_t> heartbeatInterval;
};

// Reads a received initial data of `length` bytes (header included) in the given byte order.
InitialDataView decodeInitialData(const uint8_t* segment, size_t length, Order order);

// Outcome of applying an answer that asks for changes.
struct AnswerOutcome {
  uint32_t reason = 0;        // 0: propose again
  int32_t arith1 = 0, arith2 = 0;
  bool convert = false;       // this side converts from now on
  bool partnerSecurityExit = false;
};

// Applies the error flags of an answer (control flag 0x02) to the proposal, in the order the
// protocol gives. mayConvert: the caller's conversion setting is on.
AnswerOutcome applyAnswer(SessionProposal& proposal, const InitialDataView& answer,
                          bool mayConvert, bool clientConnection);

}  // namespace xk

#endif
