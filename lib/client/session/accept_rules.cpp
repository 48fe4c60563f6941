// The responding side's judgement of a caller: name, role and each proposal.
#include "accept_rules.h"

#include <algorithm>
#include <cstring>

#include "channel_context.h"
#include "return_codes.h"
#include "xkcd.h"

namespace xk {
namespace {

// Decides how the responding side answers a caller. A channel name is completed with the queue
// manager's name, a definition type and the caller's flags are turned into a role, and a proposal
// is weighed against this side's own values. checkProposal works in place: `ours` enters with this
// side's limits and leaves as the answer, while the verdict gathers the error bits that make
// another exchange necessary. Only RememberedProposal keeps state from one call to the next.
constexpr char kQmgrToken[] = "+QMNAME+";
constexpr size_t kTokenLength = sizeof kQmgrToken - 1;
constexpr size_t kNameWidth = 20;
constexpr uint8_t kHighestLevel = 5;
constexpr int32_t kFastSpeed = 2;
constexpr uint8_t kKnownCapabilities = kCapDistributionLists | kCapFastMessages |
                                       kCapReceiverConverts;

}  // namespace

bool resolveQmgrName(char name[20], const char qmgrName[48]) {
  const char* begin = name;
  const char* end = begin + kNameWidth;
  const char* at = std::search(begin, end, kQmgrToken, kQmgrToken + kTokenLength);
  if (at == end) return false;
  // The result is built apart from `name` because `rest` still points into it. "TO.+QMNAME+.X"
  // with queue manager "QM1" gives "TO.QM1.X"; a name of 17 or more characters would fill the
  // field after "TO." and drop ".X".
  char out[kNameWidth];
  std::memset(out, ' ', sizeof out);
  size_t n = size_t(at - begin);
  std::memcpy(out, name, n);
  const size_t qmgrLength = size_t(std::find(qmgrName, qmgrName + 48, ' ') - qmgrName);
  const size_t qmgrPart = std::min(qmgrLength, kNameWidth - n);
  std::memcpy(out + n, qmgrName, qmgrPart);
  n += qmgrPart;
  const char* rest = at + kTokenLength;
  const size_t restLength = size_t(end - rest);
  const bool restBlank = std::all_of(rest, end, [](char c) { return c == ' '; });
  if (!restBlank && n < kNameWidth) std::memcpy(out + n, rest, std::min(restLength, kNameWidth - n));
  std::memcpy(name, out, sizeof out);
  return true;
}

uint8_t acceptedRole(int32_t definitionType, uint8_t callerFlags) {
  const bool requester = callerFlags & kIdFlagRequester;
  const bool client = callerFlags & kIdFlagClientConnection;
  // The client flag is judged first, so a client fits a server connection and nothing else,
  // whatever the requester flag says.
  if (client) return definitionType == XKCHT_SVRCONN ? rriROLE_SERVER_CONNECTION : rriROLE_NONE;
  switch (definitionType) {
    case XKCHT_SENDER:
    case XKCHT_CLUSSDR:
      return requester ? rriROLE_SENDER : rriROLE_NONE;
    case XKCHT_SERVER:
      return requester ? rriROLE_SERVER : rriROLE_NONE;
    case XKCHT_RECEIVER:
    case XKCHT_CLUSRCVR:
      return requester ? rriROLE_NONE : rriROLE_RECEIVER;
    case XKCHT_REQUESTER:
      return requester ? rriROLE_NONE : rriROLE_REQUESTER;
    default:
      return rriROLE_NONE;
  }
}

bool RememberedProposal::repeats(const uint8_t* initialData, size_t received) {
  const size_t n = std::min(received, kLength);
  // A stored length of 0 means nothing is remembered, so a first or empty proposal never counts as
  // a repeat. Bytes past kLength are not compared.
  if (length_ != 0 && n == length_ && std::memcmp(bytes_, initialData, n) == 0) return true;
  std::memcpy(bytes_, initialData, n);
  length_ = n;
  return false;
}

ProposalVerdict checkProposal(const InitialDataView& caller, SessionProposal& ours,
                              const ResponderSide& side) {
  ProposalVerdict v;
  const uint8_t flags = caller.flags.value_or(0);
  const uint8_t level = caller.level.value_or(0);
  v.startSecurity = flags & kIdFlagRequesterSecurity;

  // This must run before the message length check below, which has to compare with the limit
  // already lowered to one segment.
  if (flags & kIdFlagSpanSegments) {
    ours.flags |= kIdFlagSpanSegments;
  } else {
    ours.flags &= uint8_t(~kIdFlagSpanSegments);
    ours.maxMsgLength = std::min<int32_t>(ours.maxMsgLength,
                                          int32_t(ours.transmissionSize) - kSingleSegmentOverhead);
  }
  v.thisSideConverts = !(flags & kIdFlagCallerConverts) && side.conversionTarget;

  const uint32_t theirSize = caller.transmissionSize.value_or(0);
  // The pattern for upper limits: with ours at 32768, a proposal of 40000 sets the error bit and
  // the answer stays 32768, while 16384 is simply adopted.
  if (theirSize > ours.transmissionSize) v.errorFlags2 |= kIdErr2TransmissionSize;
  else ours.transmissionSize = theirSize;

  // Level 7 is answered with 5 and an error bit; level 3 against our 5 settles on 3 without one.
  // The later level tests use the caller's level, not the settled one.
  if (level > kHighestLevel) {
    v.errorFlags2 |= kIdErr2Level;
    ours.level = kHighestLevel;
  } else {
    ours.level = std::min(ours.level, level);
  }
  v.sessionLevel = ours.level;

  const uint32_t theirMax = caller.maxMsgLength.value_or(0);
  if (theirMax > uint32_t(ours.maxMsgLength)) v.errorFlags2 |= kIdErr2MaxMsgLength;
  else ours.maxMsgLength = int32_t(theirMax);

  if (side.serverConnection) {
    if (side.securityExitNamed && !(flags & kIdFlagSecurityExit)) {
      v.errorFlags1 |= kIdErr1SecurityExit;
      ours.flags |= kIdFlagSecurityExit;
    }
  } else {
    if (!(flags & kIdFlagAlways)) {
      v.errorFlags1 |= kIdErr1FlagMissing;
      ours.flags |= kIdFlagAlways;
    }
    const int32_t theirBatch = caller.batchSize.value_or(0);
    if (theirBatch > ours.batchSize) v.errorFlags2 |= kIdErr2BatchSize;
    else ours.batchSize = theirBatch;
    // A differing wrap value is not negotiated: the check ends here with a reason, askAgain stays
    // false and `ours` is only partly worked out.
    if (int32_t(caller.seqNumberWrap.value_or(0)) != ours.seqNumberWrap) {
      v.reason = rrcE_MSGWRAP_DIFFERENT;
      v.arith1 = ours.seqNumberWrap;
      return v;
    }
  }

  const uint8_t theirCaps = caller.capabilities.value_or(0);
  if (level < 3) {
    ours.capabilities = 0;
    ours.nonPersistentMsgSpeed = 1;
  } else {
    v.partnerCcsid = caller.ccsid.value_or(0);
    ours.capabilities = theirCaps;
    // Fast messages need speed 2 on this side; otherwise the bit is taken out of the answer and
    // reported as a capability error.
    if ((theirCaps & kCapFastMessages) && ours.nonPersistentMsgSpeed != kFastSpeed) {
      ours.capabilities &= uint8_t(~kCapFastMessages);
      v.capabilityErrors |= kCapFastMessages;
    }
    if (!(theirCaps & kCapFastMessages)) ours.nonPersistentMsgSpeed = 1;
    if (theirCaps & ~kKnownCapabilities) {
      ours.capabilities &= kKnownCapabilities;
      v.capabilityErrors |= uint8_t(theirCaps & ~kKnownCapabilities);
    }
  }
  if (level < 4) {
    ours.capabilities &= kCapFastMessages;
    ours.heartbeatInterval = 0;
  } else {
    v.partnerQMgrName = caller.qmgrName;
    const int32_t theirBeat = int32_t(caller.heartbeatInterval.value_or(0));
    // The longer interval wins. With ours at 300, 60 is refused and 300 stays, 600 is adopted, and
    // 0 is adopted too.
    if (theirBeat != 0 && (ours.heartbeatInterval == 0 || theirBeat < ours.heartbeatInterval)) {
      v.errorFlags2 |= kIdErr2Heartbeat;
    } else {
      ours.heartbeatInterval = theirBeat;
    }
    if ((theirCaps & kCapDistributionLists) && !side.distributionLists) {
      ours.capabilities &= uint8_t(~kCapDistributionLists);
      v.capabilityErrors |= kCapDistributionLists;
    }
    if (theirCaps & kCapReceiverConverts) {
      if (side.conversionTarget) v.thisSideConverts = true;
      ours.capabilities |= kCapReceiverConverts;
    } else {
      ours.capabilities &= uint8_t(~kCapReceiverConverts);
    }
  }
  // Even a proposal without errors is answered once more in this case.
  const bool forced = side.firstExchange && side.serverConnection && side.securityExitNamed;
  v.askAgain = v.errorFlags1 != 0 || v.errorFlags2 != 0 || v.capabilityErrors != 0 || forced;
  return v;
}

}  // namespace xk
