// Initial data: building the proposal, reading an answer within what was received, and the
// caller's reaction to an answer that asks for changes.
#include "initial_data.h"

#include <cstring>

#include "return_codes.h"
#include "segment_header.h"

namespace xk {
namespace {

// Turns a session proposal into an initial data segment, reads the partner's answer and adjusts
// the proposal to it. The protocol level governs which fields are written, read and kept, so the
// length, encoding, decoding and fitting steps must use the same thresholds. The caller decodes an
// answer into optional fields and passes them to applyAnswer, which either reports a reason for
// giving up or leaves a reduced proposal that can be encoded again. Outgoing numbers are
// little-endian, while an answer is read in the byte order given by the caller.
constexpr Order kNative = Order::little;

// Level from which a field of the initial data is carried.
constexpr uint8_t kLevelCapabilities = 3;
constexpr uint8_t kLevelQMgrAndHeartbeat = 4;

// Yields nothing when the field does not lie wholly within the received length: a four-byte field
// at offset 28 of a 30-byte segment is absent. The width follows from T, which must be an unsigned
// type of 1, 2 or 4 bytes.
template <typename T>
std::optional<T> field(const uint8_t* segment, size_t length, size_t offset, Order order) {
  Reader r(segment, length);
  if (!r.skip(offset)) return std::nullopt;
  if constexpr (sizeof(T) == 1) {
    uint8_t v;
    if (!r.u8(v)) return std::nullopt;
    return v;
  } else if constexpr (sizeof(T) == 2) {
    uint16_t v;
    if (!r.u16(v, order)) return std::nullopt;
    return v;
  } else {
    uint32_t v;
    if (!r.u32(v, order)) return std::nullopt;
    return v;
  }
}

}  // namespace

// Must match what encodeInitialData writes for a level: below 3 the data end where the
// capabilities would start, at 3 behind the two-byte ccsid, and from 4 on at the full length.
size_t initialDataLength(uint8_t level) {
  if (level >= kLevelQMgrAndHeartbeat) return kIdMaxLength;
  if (level >= kLevelCapabilities) return kIdCcsid + 2;
  return kIdCapabilities;
}

size_t encodeInitialData(const SessionProposal& p, const uint8_t identifier[8], uint8_t* out,
                         size_t room) {
  const size_t length = initialDataLength(p.level);
  // A result of 0 means that the room was too small and nothing was written.
  if (room < length) return 0;
  std::memset(out, 0, length);
  fillSegmentHeader(out, rriSEG_INITIAL_DATA, rriCTL_ANSWER_REQUESTED, p.ccsid);
  std::memcpy(out + rriTSH_OFFSET_IDENTIFIER, identifier, sizeof TSH::identifier);
  // The writer fills the fields one after another without offsets, so the order of these calls is
  // the wire layout.
  Writer w(out + rriTSH_LENGTH, length - rriTSH_LENGTH);
  w.bytes("ID  ", 4);
  w.u8(p.level);
  w.u8(p.flags);
  w.u8(0);
  w.u8(0);
  w.u16(0, kNative);
  w.u16(uint16_t(p.batchSize), kNative);
  w.u32(p.transmissionSize, kNative);
  w.u32(uint32_t(p.maxMsgLength), kNative);
  w.u32(uint32_t(p.seqNumberWrap), kNative);
  w.bytes(p.channelName, sizeof p.channelName);
  if (p.level >= kLevelCapabilities) {
    w.u8(p.capabilities);
    w.u8(0);
    w.u16(p.ccsid, kNative);
  }
  if (p.level >= kLevelQMgrAndHeartbeat) {
    w.bytes(p.qmgrName, sizeof p.qmgrName);
    w.u32(uint32_t(p.heartbeatInterval), kNative);
    w.fill(0, 4);
  }
  return length;
}

InitialDataView decodeInitialData(const uint8_t* s, size_t length, Order order) {
  InitialDataView v;
  v.level = field<uint8_t>(s, length, kIdLevel, order);
  v.flags = field<uint8_t>(s, length, kIdFlags, order);
  v.errorFlags1 = field<uint8_t>(s, length, kIdErrorFlags1, order);
  v.errorFlags2 = field<uint8_t>(s, length, kIdErrorFlags2, order);
  v.batchSize = field<uint16_t>(s, length, kIdBatchSize, order);
  v.transmissionSize = field<uint32_t>(s, length, kIdTransmissionSize, order);
  v.maxMsgLength = field<uint32_t>(s, length, kIdMaxMsgLength, order);
  v.seqNumberWrap = field<uint32_t>(s, length, kIdSeqNumberWrap, order);
  // A missing level counts as 0, so the later fields stay absent even if bytes for them were
  // received.
  const uint8_t level = v.level.value_or(0);
  if (level >= kLevelCapabilities) {
    v.capabilities = field<uint8_t>(s, length, kIdCapabilities, order);
    v.capabilityErrors = field<uint8_t>(s, length, kIdCapabilityErrors, order);
    v.ccsid = field<uint16_t>(s, length, kIdCcsid, order);
  }
  if (level >= kLevelQMgrAndHeartbeat) {
    // This points into the segment instead of copying, so the view must not outlive it. The name
    // is 48 characters without a terminator, and is set only when all of them were received.
    if (length >= kIdQMgrName + 48) v.qmgrName = reinterpret_cast<const char*>(s + kIdQMgrName);
    v.heartbeatInterval = field<uint32_t>(s, length, kIdHeartbeat, order);
  }
  return v;
}

// Level 3 keeps only the fast-message capability and loses the heartbeat; below 3 both blocks
// apply and no capability remains.
void fitProposalToLevel(SessionProposal& p) {
  if (p.level < kLevelQMgrAndHeartbeat) {
    p.capabilities &= kCapFastMessages;
    p.heartbeatInterval = 0;
  }
  if (p.level < kLevelCapabilities) {
    p.nonPersistentMsgSpeed = 1;
    p.capabilities = 0;
  }
}

AnswerOutcome applyAnswer(SessionProposal& p, const InitialDataView& a, bool mayConvert,
                          bool clientConnection) {
  AnswerOutcome out;
  const uint8_t err1 = a.errorFlags1.value_or(0);
  const uint8_t err2 = a.errorFlags2.value_or(0);
  const uint8_t level = a.level.value_or(0);

  // Handled before anything else, and it ends the evaluation: other complaints in the same answer
  // are not applied, and the proposal changes only in its conversion capability.
  if (err2 & kIdErr2CannotConvert) {
    if (!mayConvert) {
      out.reason = rrcE_BIND_FAILED;
      return out;
    }
    out.convert = true;
    p.capabilities &= uint8_t(~kCapReceiverConverts);
    return out;
  }
  // The partner can only lower the size: 32768 against an answer of 4096 becomes 4096, while a
  // larger or missing value changes nothing.
  if ((err2 & kIdErr2TransmissionSize) && a.transmissionSize &&
      *a.transmissionSize < p.transmissionSize) {
    p.transmissionSize = *a.transmissionSize;
  }
  // Has to follow the transmission size, because the longest unspanned message is derived from the
  // size just settled.
  if (err1 & kIdErr1NoSpanning) {
    p.flags &= uint8_t(~kIdFlagSpanSegments);
    p.maxMsgLength = int32_t(p.transmissionSize) - kSingleSegmentOverhead;
  }
  if (err1 & kIdErr1SecurityExit) {
    p.flags |= kIdFlagSecurityExit;
    out.partnerSecurityExit = true;
  }
  if ((err2 & kIdErr2Level) && a.level) {
    if (clientConnection && level < 2) {
      out.reason = rrcE_PROTOCOL_NOT_SUPPORTED;
      return out;
    }
    // The new level is followed at once by the fitting, so that the proposal holds no capability
    // or heartbeat which the level cannot carry.
    p.level = level;
    fitProposalToLevel(p);
  }
  // Compared with the limit that the no-spanning step may already have lowered, so the smaller of
  // the two remains.
  if ((err2 & kIdErr2MaxMsgLength) && a.maxMsgLength &&
      int32_t(*a.maxMsgLength) < p.maxMsgLength) {
    p.maxMsgLength = int32_t(*a.maxMsgLength);
  }
  if ((err2 & kIdErr2BatchSize) && a.batchSize && int32_t(*a.batchSize) < p.batchSize) {
    p.batchSize = *a.batchSize;
  }
  // The wrap value is not negotiated: a complaint ends the bind, and both values are returned for
  // the error message, with 0 for a missing one.
  if (err2 & kIdErr2SeqNumberWrap) {
    out.reason = rrcE_MSGWRAP_DIFFERENT;
    out.arith1 = p.seqNumberWrap;
    out.arith2 = int32_t(a.seqNumberWrap.value_or(0));
    return out;
  }
  const uint8_t capErr = a.capabilityErrors.value_or(0);
  if (capErr & kCapFastMessages) {
    p.capabilities &= uint8_t(~kCapFastMessages);
    p.nonPersistentMsgSpeed = 1;
  }
  if (level >= kLevelQMgrAndHeartbeat) {
    if ((err2 & kIdErr2Heartbeat) && a.heartbeatInterval) {
      const int32_t theirs = int32_t(*a.heartbeatInterval);
      // The longer interval wins, and 0 from the partner overrides any value: with 300 proposed,
      // 60 leaves 300, 600 gives 600 and 0 gives 0.
      if (theirs > p.heartbeatInterval || theirs == 0) p.heartbeatInterval = theirs;
    }
    if (capErr & kCapDistributionLists) p.capabilities &= uint8_t(~kCapDistributionLists);
    if (capErr & kCapReceiverConverts) p.capabilities &= uint8_t(~kCapReceiverConverts);
  }
  return out;
}

}  // namespace xk
