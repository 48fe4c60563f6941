// The retry decision at the end of a channel, and the completion message that tells the
// channel initiator about it.
#include "completion_message.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>

#include "agent_services.h"
#include "channel_context.h"
#include "definition_fields.h"
#include "process_query.h"
#include "return_codes.h"
#include "session.h"
#include "status_entry_layout.h"
#include "subpool_handles.h"
#include "trace.h"
#include "xkc.h"

namespace xk {
namespace {

// The first three constants fill the message descriptor in buildCompletionMessage; the expiry is
// in tenths of a second, so 600 lets an unread message live for 60 seconds.
constexpr int32_t kMessageTypeReport = 4;
constexpr int32_t kExpiryTenths = 600;
constexpr int32_t kPutApplicationChannelInitiator = 6;
// Stands for "no try planned": rriWriteCompMsg starts from it, and scheduleRetry replaces it only
// when a retry counter is above zero. It lies 255 below the largest signed 32-bit value.
constexpr uint32_t kNoRetryTime = 0x7FFFFF00;
// Layout of the initiator slot that rriCheckInitiators hands back: the queue name fills the first
// 48 bytes, and two 32-bit fields follow at offsets 56 and 60.
constexpr uint32_t kSlotQueueNameWidth = 48;
constexpr size_t kSlotWakeTime = 56;
constexpr size_t kSlotWakeCount = 60;
constexpr uint32_t kMaxPidDigits = 30;

// Reasons after which a channel is worth starting again.
constexpr uint32_t kRetriedReasons[] = {
    rrcE_BIND_FAILED, rrcE_PROTOCOL_ERROR, rrcE_NOT_CONFIRMED, rrcE_CHANNEL_INDOUBT,
    rrcE_CHANNEL_IN_USE, rrcE_REMOTE_CHANNEL_NOT_FOUND, rrcE_STATUS_TABLE_ERROR,
    rrcE_REMOTE_PROTOCOL_ERROR, rrcE_REMOTE_QM_UNAVAILABLE, rrcE_REMOTE_QM_TERMINATING,
    rrcE_MSG_NOT_RECEIVED, rrcE_COMMIT_CONTROL_ERROR, rrcE_CHANNEL_NOT_AVAILABLE,
    rrcE_COMMIT_FAILED, rrcE_STATUS_TABLE_CORRUPT, rrcE_UNEXPECTED_RETURN_CODE,
    rrcE_TRANS_Q_INHIBITED, rrcE_REMOTE_CHANNEL_UNAVAILABLE, rrcE_MAX_ACTIVE_CHANNELS,
    rrcI_CHANNEL_CLOSED, rrcI_QM_TERMINATING, rrcI_MSGS_PUT_TO_DLQ, rrcI_MSG_PUT_TO_DLQ,
    rrcI_DISCINTERVAL_EXPIRED};

// Failed queuing calls, retried only when the queue manager's reason is a passing one.
constexpr uint32_t kQueuingCallReasons[] = {rrcE_XKCONN_FAILED, rrcE_XKOPEN_FAILED,
                                            rrcE_XKGET_FAILED,  rrcE_XKPUT_FAILED,
                                            rrcE_XKINC_FAILED,  rrcE_XKSET_FAILED};
// Compared with the error block's arith1, which rriWriteCompMsg passes on as the queuing reason.
constexpr int32_t kPassingQueuingReasons[] = {2009, 2016, 2017, 2025, 2042,
                                              2053, 2056, 2059, 2071, 2161};

// T is deduced from both arguments, so the list and the value must have exactly the same type;
// this is why reasons are uint32_t and queuing reasons int32_t throughout.
template <typename T, size_t N>
bool among(const T (&list)[N], T value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// A reason in the first list is enough by itself. One in the second list also needs a passing
// queuing reason: rrcE_XKGET_FAILED with 2009 gives true, with 2010 false.
bool reasonIsRetried(uint32_t reason, int32_t queuingReason) {
  if (among(kRetriedReasons, reason)) return true;
  return among(kQueuingCallReasons, reason) && among(kPassingQueuingReasons, queuingReason);
}

bool isClusterSender(const RSTE* entry) {
  return def::i32(entry->definition, def::kChannelType) == XKCHT_CLUSSDR;
}

// Sets the entry's state; a cluster sender's state is also the cluster cache's.
void setState(RWRK* context, RSTE* entry, uint8_t state) {
  // Each state change in this file goes through here, so that the entry and the cluster cache do
  // not drift apart; do not assign entry->state directly.
  entry->state = state;
  if (isClusterSender(entry)) {
    rriUpdateCacheChannel(context, entry->channelName, state);
  }
}

int32_t defField(const RSTE* entry, size_t offset) { return def::i32(entry->definition, offset); }

// Whether this kind of channel starts its partner, and so can be retried from this end.
bool startsItsPartner(const RSTE* entry) {
  const int32_t type = def::i32(entry->definition, def::kChannelType);
  if (type == XKCHT_SENDER || type == XKCHT_CLUSSDR) return true;
  // A server counts only when its definition names a connection; a field that starts with a blank
  // or a NUL means there is no partner address to start.
  const char* connection = def::text(entry->definition, def::kConnectionName);
  return type == XKCHT_SERVER && connection[0] != ' ' && connection[0] != '\0';
}

// Sets state 4 and the time of the next try when retries remain.
void scheduleRetry(RWRK* context, RSTE* entry, uint32_t& retryTime) {
  const RSES* s = context->session;
  // This tests the counts configured in the definition, not the tries left in the entry. A channel
  // with configured retries that are used up therefore still passes.
  const bool haveRetries = defField(entry, def::kShortRetryCount) != 0 ||
                           defField(entry, def::kLongRetryCount) != 0;
  // A stopped or starting entry keeps its state, and retryTime then stays at the caller's initial
  // value.
  if ((s->sessionFlags & rriSESSION_NO_RETRY) || !haveRetries || !startsItsPartner(entry) ||
      entry->state == rriSTATE_STOPPED || entry->state == rriSTATE_STARTING) {
    return;
  }
  // The state is set before the counters are looked at. With both at zero the entry is retrying
  // without a time, and rriWriteCompMsg turns that into stopped or stopping.
  setState(context, entry, rriSTATE_RETRYING);
  // Short retries are used up before long ones. With changeTime 1000000 and a short interval of 60
  // the next try is due at 1000060. The counters are only read here, not lowered.
  if (entry->shortRetriesLeft > 0) {
    retryTime = entry->changeTime + uint32_t(defField(entry, def::kShortRetryInterval));
  } else if (entry->longRetriesLeft > 0) {
    retryTime = entry->changeTime + uint32_t(defField(entry, def::kLongRetryInterval));
  }
}

void putCompletionMessage(RWRK* context, const char* channelName, bool retry, uint8_t* slot) {
  XKMD descriptor = XKMD_DEFAULT;
  RCOM data;
  buildCompletionMessage(context->errorBlock, channelName, &descriptor, &data);
  // Set after the build, which resets the whole descriptor to its defaults and knows nothing of
  // the retry decision.
  descriptor.feedback = completionFeedback(context->errorBlock.reason, retry);
  // One byte longer than the slot's field and zero-filled, so a name that uses all 48 characters
  // still ends in a NUL.
  char queue[kSlotQueueNameWidth + 1] = {};
  std::memcpy(queue, slot, kSlotQueueNameWidth);
  if (rriPutToQueue(context, queue, &descriptor, 0, sizeof data, &data) == 0) {
    // The wake time is stamped only after a successful put; after a failed one the slot keeps its
    // earlier time.
    const uint32_t now = uint32_t(std::time(nullptr));
    std::memcpy(slot + kSlotWakeTime, &now, sizeof now);
  }
}

}  // namespace

bool channelFailed(uint32_t reason) {
  // The severity is the top byte of the reason: 0x20001234 gives 0x20 and counts as failed, while
  // reason 0 gives severity 0 and does not.
  const uint32_t severity = reason >> 24;
  return severity == 0x20 || severity == 0x40;
}

RetryChoice chooseRetry(uint32_t reason, int32_t queuingReason, bool retryAll,
                        int32_t channelType) {
  // Reason 0 and a full status table are left out of retryAll. A channel that does not send and
  // ended with reason 0 thus gets no retry, whatever retryAll says.
  RetryChoice choice{retryAll && reason != 0 && reason != rrcE_STATUS_TABLE_FULL, false};
  if (channelType == XKCHT_SENDER || channelType == XKCHT_SERVER ||
      channelType == XKCHT_CLUSSDR) {
    // A sending channel is retried even after reason 0. The flag also lets rriWriteCompMsg change
    // the state of a channel that did not fail.
    choice.sendingChannel = true;
    if (reason != rrcI_DISCINTERVAL_EXPIRED) choice.retry = true;
  }
  if (reason != 0 && !choice.retry) choice.retry = reasonIsRetried(reason, queuingReason);
  return choice;
}

int32_t completionFeedback(uint32_t reason, bool retry) {
  // The retry flag matters only after a failure: a sender that ended with reason 0 has retry set,
  // yet reports 262.
  if (!channelFailed(reason)) return rriFEEDBACK_CHANNEL_ENDED;
  return retry ? rriFEEDBACK_CHANNEL_RETRY : rriFEEDBACK_CHANNEL_FAILED;
}

void buildCompletionMessage(const RERR& errorBlock, const char* channelName, XKMD* descriptor,
                            RCOM* data) {
  *descriptor = XKMD_DEFAULT;
  descriptor->version = XKMD_VERSION_2;
  descriptor->messageType = kMessageTypeReport;
  descriptor->expiry = kExpiryTenths;
  descriptor->encoding = XKENC_NATIVE;
  descriptor->characterSet = 0;
  // Exactly the eight characters of the format are copied, without the literal's NUL.
  std::memcpy(descriptor->format, "XKCHCOM ", sizeof descriptor->format);
  descriptor->priority = -1;
  descriptor->persistence = 0;
  descriptor->putApplicationType = kPutApplicationChannelInitiator;

  // Clearing first leaves the unused rest of the process id field as zeros.
  std::memset(data, 0, sizeof *data);
  // Copies a fixed 20 bytes, so the caller's name must be a full-width field and not a shorter
  // string.
  std::memcpy(data->channelName, channelName, sizeof data->channelName);
  if (channelFailed(errorBlock.reason)) {
    // Each hexadecimal digit of the low half as '0' plus its value, as the initiator reads it.
    std::memcpy(data->messageId, "VDX", 3);
    for (int i = 0; i < 4; ++i) {
      // Works from the highest digit down: a low half of 0x9207 gives "VDX9207". A digit above 9
      // becomes the character after '9' and onwards, so 0xA gives ':'.
      data->messageId[3 + i] = char('0' + ((errorBlock.reason >> (12 - 4 * i)) & 0xF));
    }
    data->messageId[7] = '\0';
  } else {
    std::memset(data->messageId, ' ', sizeof data->messageId);
  }
  // Two less than the 32-byte field; it is passed by address because the query takes the length
  // through a pointer.
  uint16_t length = kMaxPidDigits;
  xcsQueryValueForSubpool(xcsIC_SYSTEM_SUBPOOL, xcsQV_PID, data->agentPid, &length);
  data->errorBlock = errorBlock;
}

}  // namespace xk

using namespace xk;

XCS_BEGIN_C

xecReturnCode rriWriteCompMsg(RWRK* context, const char* channelName, uint32_t* initiatorDue) {
  FunctionTrace trace(xk::fn::rriWriteCompMsg);
  *initiatorDue = 0;
  // A context may have no session, or a session no status entry; the channel type is then taken as
  // 0.
  RSES* s = context->session;
  RSTE* entry = s ? reinterpret_cast<RSTE*>(s->statusEntry) : nullptr;
  const uint32_t reason = context->errorBlock.reason;
  const int32_t type = entry ? def::i32(entry->definition, def::kChannelType) : 0;
  const RetryChoice choice =
      chooseRetry(reason, context->errorBlock.arith1, context->config.retryAll == 0, type);

  uint32_t retryTime = kNoRetryTime;
  // A channel that neither sends nor failed keeps its state here, but still goes through the
  // initiator check below.
  if (entry != nullptr && (choice.sendingChannel || channelFailed(reason))) {
    if (!choice.retry) {
      if (entry->state != rriSTATE_STARTING) setState(context, entry, rriSTATE_STOPPED);
    } else {
      scheduleRetry(context, entry, retryTime);
    }
  }
  // Without an entry there is no state to keep and no initiator is looked for, so *initiatorDue
  // stays 0.
  if (entry == nullptr) return trace.exit(0);

  uint8_t* slot = nullptr;
  uint32_t wake = 0;
  // Must follow the retry decision, because it takes the time that scheduleRetry worked out.
  rriCheckInitiators(&slot, retryTime, &wake, context);
  if (slot == nullptr) {
    // No slot means no initiator to make the next try, so the channel does not stay in retrying;
    // the stopping state also makes the counters below start afresh.
    if (entry->state == rriSTATE_RETRYING) setState(context, entry, rriSTATE_STOPPING);
  } else {
    uint32_t count;
    // The slot is plain bytes, so the count is copied out, raised and copied back.
    std::memcpy(&count, slot + kSlotWakeCount, sizeof count);
    ++count;
    std::memcpy(slot + kSlotWakeCount, &count, sizeof count);
    *initiatorDue = 1;
    // The last try has been used: the channel stops for good instead of waiting for a time that
    // was never set.
    if (entry->state == rriSTATE_RETRYING && entry->shortRetriesLeft == 0 &&
        entry->longRetriesLeft == 0) {
      setState(context, entry, rriSTATE_STOPPED);
    }
  }
  if (entry->state == rriSTATE_STOPPING) {
    // A stopping channel gets its full number of tries back from the definition, so its next run
    // does not inherit the tries already spent.
    entry->shortRetriesLeft = uint32_t(defField(entry, def::kShortRetryCount));
    entry->longRetriesLeft = uint32_t(defField(entry, def::kLongRetryCount));
  }
  // A slot alone sets *initiatorDue; the message also needs wake, so the caller can see 1 although
  // nothing was put.
  if (slot != nullptr && wake) putCompletionMessage(context, channelName, choice.retry, slot);
  // Comes last because it depends on the final state, after the changes made above for a missing
  // slot or used-up retries.
  if (isClusterSender(entry) &&
      (entry->state == rriSTATE_RETRYING || entry->state == rriSTATE_STOPPED)) {
    rriWriteChannelCommand(channelName, "SYSTEM.CLUSTER.COMMAND.QUEUE", 1006, context);
  }
  return trace.exit(0);
}

XCS_END_C
