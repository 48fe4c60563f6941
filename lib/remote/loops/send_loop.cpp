// The sending loop: gets each message of the transmission queue inside the batch's unit of
// work, sends it in segments, and ends a batch when it is full, when the queue is empty or on
// the way out; sends heartbeats while idle and leaves on the disconnect interval, a stop or a
// failure.
#include <time.h>

#include <cstring>
#include <utility>
#include <vector>

#include "agent_services.h"
#include "batch.h"
#include "channel_context.h"
#include "channel_exits.h"
#include "definition_fields.h"
#include "initial_data.h"
#include "lists.h"
#include "loops.h"
#include "put.h"
#include "return_codes.h"
#include "segment_conversion.h"
#include "segment_header.h"
#include "status_access.h"
#include "status_entry_layout.h"
#include "sync_record.h"
#include "trace.h"
#include "transmission_header.h"
#include "xkm.h"

namespace xk::loops {
namespace {

constexpr int32_t kGetOptions = XKGMO_WAIT | XKGMO_SYNCPOINT | XKGMO_FAIL_IF_QUIESCING;
constexpr int32_t kFastGetOptions =
    XKGMO_WAIT | XKGMO_SYNCPOINT_IF_PERSISTENT | XKGMO_FAIL_IF_QUIESCING;
constexpr int32_t kFastSpeed = 2;
constexpr int32_t kNotXmitMessage = 271, kMessageTooBig = 2218;
constexpr int32_t kMaxWait = 999999999;
// A cluster sender's command messages: the command word's offset, and the command that says a
// queue manager on the channel went, so that the channel's state is written again.
constexpr char kCommandFormat[] = "XKADMIN ";
constexpr uint32_t kCommandWordOffset = 12;
constexpr int32_t kRefreshChannelState = 24;
constexpr int32_t kLookOptions = XKGMO_BROWSE_FIRST | XKGMO_ACCEPT_TRUNCATED_MSG;
// A long wait is waited in slices of this length, after each of which the loop looks for a
// stop request.
constexpr uint64_t kStopCheckMs = 500;

uint64_t nowMillis() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

class Sender {
 public:
  explicit Sender(RWRK* context)
      : c_(context),
        s_(context->session),
        e_(reinterpret_cast<RSTE*>(context->session->statusEntry)),
        d_(e_->definition),
        record_(batch::workingRecord(context)) {}

  xecReturnCode run() {
    if (xecReturnCode rc = rriInitDistList(c_, 0, 1)) return rc;
    const bool fast = def::i32(d_, def::kNonPersistentMsgSpeed) == kFastSpeed;
    getOptions_ = fast ? kFastGetOptions : kGetOptions;
    maxMessage_ = uint32_t(def::i32(d_, def::kMaxMsgLength)) + put::kTransmissionPrefix;
    segment_.assign(s_->transmissionSize, 0);
    area_ = s_->transmissionSize - kMessageDataOffset;
    message_.assign(area_, 0);
    s_->batchGot = s_->sentUnconfirmed = s_->commitNeeded = 0;
    lastMessage_ = nowMillis();
    bool leave = false;
    while (!leave && running()) leave = pass();
    if (s_->batchGot > 0 && !failed()) endBatch(false);
    return failed() ? c_->errorBlock.reason : 0;
  }

 private:
  bool failed() const {
    return rrxIsSevere(c_->errorBlock.reason);
  }
  bool running() const {
    if (e_->stopRequested) batch::setStopping(c_);
    return e_->state != rriSTATE_STOPPING && e_->state != rriSTATE_STOPPED && !failed();
  }
  int32_t field(size_t offset) const { return def::i32(d_, offset); }

  // How long this get may wait, in milliseconds; -1 without limit.
  int32_t waitInterval() const {
    const int64_t idle = int64_t(nowMillis() - lastMessage_);
    const int64_t heartbeat = int64_t(field(def::kHeartbeatInterval)) * 1000;
    const int64_t disconnect = int64_t(field(offsetof(def::Record, DiscInterval))) * 1000;
    int64_t wait;
    if (s_->batchGot > 0) {
      const int64_t interval = field(offsetof(def::Record, BatchInterval));
      wait = interval > 0 ? std::max<int64_t>(0, interval - int64_t(nowMillis() - batchStart_)) : 0;
    } else if (heartbeat > 0) {
      wait = disconnect > 0 ? std::min(heartbeat, std::max<int64_t>(0, disconnect - idle)) : heartbeat;
    } else if (disconnect > 0) {
      wait = std::max<int64_t>(0, disconnect - idle);
    } else {
      return -1;
    }
    return int32_t(std::min<int64_t>(wait, kMaxWait));
  }

  void startWait() {
    const int32_t wait = waitInterval();
    waiting_ = wait != 0;
    waitEnd_ = wait < 0 ? UINT64_MAX : nowMillis() + uint64_t(wait);
  }
  int32_t nextSlice() const {
    const uint64_t now = nowMillis();
    return now >= waitEnd_ ? 0 : int32_t(std::min(waitEnd_ - now, kStopCheckMs));
  }

  bool pass() {
    if (!waiting_) startWait();
    XKMD md = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.version = XKGMO_VERSION_2;
    gmo.options = getOptions_;
    if (!waiting_) gmo.options &= ~XKGMO_WAIT;
    gmo.waitInterval = waiting_ ? nextSlice() : 0;
    matchThisChannel(md, gmo);
    int32_t cc = 0, reason = 0, length = 0;
    XKGET(c_->connectionHandle, s_->transmissionQueue, &md, &gmo, int32_t(message_.size()),
          message_.data(), &length, &cc, &reason);
    if (cc == XKCC_WARNING && reason == XKRC_TRUNCATED_MSG_FAILED) {
      // Whole pages with room beyond the message, for the message exits.
      message_.assign(size_t((uint64_t(length) + 4096) / 4096 * 4096), 0);
      XKGET(c_->connectionHandle, s_->transmissionQueue, &md, &gmo, int32_t(message_.size()),
            message_.data(), &length, &cc, &reason);
    }
    // A slice of the wait passed: the loop looks for a stop request and waits on.
    if (cc == XKCC_FAILED && reason == XKRC_NO_MSG_AVAILABLE && waiting_ && nowMillis() < waitEnd_)
      return false;
    const bool noWait = !waiting_;
    waiting_ = false;
    if (cc == XKCC_OK) return gotMessage(md, uint32_t(length), noWait);
    if (cc == XKCC_WARNING) {
      rrxError(&c_->errorBlock, rrcE_XKGET_FAILED, reason, 0, 48, def::text(d_, def::kTransmissionQueueName),
               48, c_->qmgrName, 0, nullptr);
      return true;
    }
    return getFailed(reason, noWait);
  }

  bool clusterSender() const { return field(def::kChannelType) == XKCHT_CLUSSDR; }

  // A cluster sender takes only the messages chosen for it: its name is their correlation
  // identifier.
  void matchThisChannel(XKMD& md, XKGMO& gmo) const {
    if (!clusterSender()) {
      gmo.matchOptions = XKMO_NONE;
      return;
    }
    gmo.matchOptions = XKMO_MATCH_CORREL_ID;
    std::memset(md.correlationId, ' ', sizeof md.correlationId);
    std::memcpy(md.correlationId, d_ + def::kChannelName, def::kChannelNameWidth);
  }

  // A cluster sender's state change, told to the cache record its session keeps.
  void setState(uint8_t state) {
    {
      status::EntryChange change(*e_);
      e_->state = state;
    }
    status::tellCache(c_, *e_, state);
  }

  // Before a cluster sender leaves on its disconnect interval it shows itself stopping, so that
  // no more messages are chosen for it, and looks once more: one chosen meanwhile keeps it.
  bool messageArrivedMeanwhile() {
    if (e_->state == rriSTATE_STOPPED) return false;
    setState(rriSTATE_STOPPING);
    XKMD md = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.version = XKGMO_VERSION_2;
    gmo.options = kLookOptions;
    matchThisChannel(md, gmo);
    int32_t cc = 0, reason = 0, length = 0;
    XKGET(c_->connectionHandle, s_->transmissionQueue, &md, &gmo, 0, nullptr, &length, &cc,
          &reason);
    if (cc == XKCC_FAILED) return false;
    setState(rriSTATE_RUNNING);
    return true;
  }

  // A cluster sender's command message does not travel: it leaves the queue with the batch.
  bool commandMessage(uint32_t length) {
    int32_t command = 0;
    if (length >= kCommandWordOffset + sizeof command)
      std::memcpy(&command, message_.data() + kCommandWordOffset, sizeof command);
    if (command == kRefreshChannelState &&
        rriUpdateCacheChannel(c_, e_->channelName, e_->state) != 0) {
      // A refresh that fails leaves the cache as it was; the channel goes on.
      rrxReportError(c_->subpool, &c_->errorBlock, rrxDEST_ERROR_LOG);
      c_->errorBlock.reason = 0;
    }
    return failed();
  }

  bool getFailed(int32_t reason, bool noWait) {
    switch (reason) {
      case XKRC_GET_INHIBITED:
        if (!e_->stopRequested)
          rrxError(&c_->errorBlock, rrcE_TRANS_Q_INHIBITED, 0, 0, 48,
                   def::text(d_, def::kTransmissionQueueName), 0, nullptr, 0, nullptr);
        batch::setStopping(c_);
        return true;
      case XKRC_Q_MGR_QUIESCING:
        rrxError(&c_->errorBlock, rrcI_QM_TERMINATING, 0, 0, int32_t(def::kChannelNameWidth),
                 def::text(d_, def::kChannelName), 0, nullptr, 0, nullptr);
        if (s_->batchGot > 0) endBatch(false);
        return true;
      case XKRC_NO_MSG_AVAILABLE:
        return queueEmpty(noWait);
      case XKRC_HOBJ_ERROR:
      case XKRC_OBJECT_CHANGED:
        // The queue changed or its handle went: the loop gets on through a new handle.
        return rriReopenTransmissionQueue(c_, d_) != 0;
      default:
        rrxError(&c_->errorBlock, rrcE_XKGET_FAILED, reason, 0, 48,
                 def::text(d_, def::kTransmissionQueueName), 48, c_->qmgrName, 0, nullptr);
        return true;
    }
  }

  bool queueEmpty(bool noWait) {
    if (noWait && s_->batchGot > 0) {
      endBatch(false);
      return failed();
    }
    const int64_t disconnect = int64_t(field(offsetof(def::Record, DiscInterval))) * 1000;
    if (disconnect > 0 && int64_t(nowMillis() - lastMessage_) >= disconnect) {
      if (clusterSender() && messageArrivedMeanwhile()) {
        lastMessage_ = nowMillis();
        return false;
      }
      rrxError(&c_->errorBlock, rrcI_DISCINTERVAL_EXPIRED, 0, 0, int32_t(def::kChannelNameWidth),
               def::text(d_, def::kChannelName), 0, nullptr, 0, nullptr);
      return true;
    }
    if (s_->batchGot == 0 && field(def::kHeartbeatInterval) > 0) {
      fillSegmentHeader(segment_.data(), rriSEG_HEARTBEAT, 0, s_->ccsid);
      rriConfirm(c_, segment_.data(), rriTSH_LENGTH, 1, 1);
      return failed();
    }
    if (s_->batchGot > 0) endBatch(false);
    return failed();
  }

  // The batch's end: a held-back last segment, or a status segment of its own, asks for the
  // partner's confirmation.
  void endBatch(bool heldBack) {
    if (heldBack) rriConfirm(c_, segment_.data(), heldLength_, 0, 0);
    else rriConfirm(c_, segment_.data(), rriTSH_LENGTH, 1, 0);
    s_->batchGot = 0;
  }

  bool gotMessage(const XKMD& md, uint32_t length, bool /*noWait*/) {
    lastMessage_ = nowMillis();
    if (s_->batchGot++ == 0) batchStart_ = lastMessage_;
    const bool syncpoint = getOptions_ == kGetOptions || md.persistence == XKPER_PERSISTENT;
    if (syncpoint) s_->commitNeeded = 1;
    if (length < put::kTransmissionPrefix || std::memcmp(message_.data(), "XQH ", 4) != 0 ||
        std::memcmp(message_.data() + put::kXqhLength, "MD  ", 4) != 0) {
      if (clusterSender() && std::memcmp(md.format, kCommandFormat, sizeof md.format) == 0)
        return commandMessage(length);
      return deadLetter(md, length, kNotXmitMessage, syncpoint);
    }
    if (lists::isListMessage(message_.data(), length) &&
        !(s_->capabilities & kCapDistributionLists)) {
      // A partner without lists gets one message per destination, from later batches.
      XKMD copy = md;
      rriExpandMsgList(c_, &copy, message_.data(), length);
      if (!failed()) endBatch(false);
      return failed();
    }
    if (length > maxMessage_) return deadLetter(md, length, kMessageTooBig, syncpoint);
    if (hasMessageExits(s_)) {
      int32_t feedback = 0;
      if (!callMessageExits(length, feedback)) return true;
      if (feedback != 0) return deadLetter(md, length, feedback, syncpoint);
      if (length > maxMessage_) return deadLetter(md, length, kMessageTooBig, syncpoint);
    } else {
      // Without message exits the user identifier travels upper case.
      cccUpper(reinterpret_cast<char*>(message_.data() + put::kXqhLength + offsetof(XKMD, userId)),
               XK_USER_ID_LENGTH);
    }
    if (s_->thisSideConverts) conv::convertEmbeddedHeaders(c_, message_.data(), length);
    if (syncpoint) noteForRecord(md);
    ++s_->sentUnconfirmed;
    nextSequence();
    return sendSegments(length);
  }

  // The message exits may change the message in place or hand back one of their own, which
  // then takes the place of the message got; false when an exit failed or ended the channel.
  bool callMessageExits(uint32_t& length, int32_t& feedback) {
    uint8_t* out = nullptr;
    int32_t putAuthority = 0;
    if (rriCallMsgExit(c_, uint32_t(message_.size()), &length, message_.data(), &out, &feedback,
                       &putAuthority) != 0)
      return false;
    if (out != message_.data()) {
      if (length > message_.size()) message_.resize(length);
      std::memmove(message_.data(), out, length);
    }
    return true;
  }

  bool deadLetter(const XKMD& md, uint32_t length, int32_t reason, bool syncpoint) {
    uint32_t isDlq = 0;
    rriIsQtheDlq(c_, def::text(d_, def::kTransmissionQueueName), &isDlq);
    if (isDlq) {
      rrxError(&c_->errorBlock, rrcE_INVALID_MESSAGE, 0, 0, int32_t(def::kChannelNameWidth),
               def::text(d_, def::kChannelName), 0, nullptr, 0, nullptr);
      return true;
    }
    if (lists::isListMessage(message_.data(), length) &&
        lists::deadLetterList(c_, message_.data(), length, reason))
      return failed();
    XKMD copy = md;
    rriAddDLQMessage(c_, nullptr, nullptr, &copy, message_.data(), length, reason, syncpoint);
    return failed();
  }

  // A syncpoint message is counted in the batch's record, with its identifier in the list
  // that the in-doubt write keeps.
  void noteForRecord(const XKMD& md) {
    const uint32_t index = record_.batchMessages++;
    const size_t at = offsetof(sync::SyncRecord, msgids) + size_t(index) * sync::kMsgIdLength;
    if (s_->syncBuffer != nullptr && at + sync::kMsgIdLength <= s_->syncBufferLength)
      std::memcpy(s_->syncBuffer + at, md.messageId, sync::kMsgIdLength);
  }

  void nextSequence() {
    const uint32_t wrap = uint32_t(field(def::kSeqNumberWrap));
    uint32_t next = record_.batchSequence + 1;
    // A reset is carried by the first message after it; its confirmation clears it.
    if (!resetUsed_ && batch::pendingReset(c_) != 0) next = batch::pendingReset(c_);
    resetUsed_ = true;
    if (wrap != 0 && next > wrap) next = 1;
    record_.batchSequence = next;
  }

  bool sendSegments(uint32_t length) {
    const uint32_t count = length <= area_ ? 1 : (length + area_ - 1) / area_;
    const uint32_t each = count == 1 ? length : std::min(area_, length / count + 1);
    const bool batchFull = s_->batchGot >= uint32_t(std::max(1, field(def::kBatchSize)));
    uint32_t sent = 0;
    for (uint32_t number = 0; sent < length; ++number) {
      const uint32_t bytes = std::min(each, length - sent);
      const bool last = sent + bytes == length;
      uint8_t control = (number == 0 ? rriCTL_FIRST : 0) | (last ? rriCTL_LAST : 0);
      uint8_t* seg = segment_.data();
      fillSegmentHeader(seg, rriSEG_MESSAGE, control, s_->ccsid);
      std::memcpy(seg + rriTSH_OFFSET_IDENTIFIER, record_.batchLuw, 8);
      std::memcpy(seg + kMshOffset, "MSH ", 4);
      store_le32(seg + kSequenceOffset, record_.batchSequence);
      store_le32(seg + kMessageLengthOffset, length - put::kTransmissionPrefix);
      store_le32(seg + kSegmentNumberOffset, number);
      store_le32(seg + kSegmentBytesOffset, bytes);
      std::memcpy(seg + kMessageDataOffset, message_.data() + sent, bytes);
      sent += bytes;
      const uint32_t segmentLength = kMessageDataOffset + bytes;
      if (last && batchFull) {
        heldLength_ = segmentLength;
        countMessage(length);
        endBatch(true);
        return failed();
      }
      if (batch::sendFlow(c_, &seg, s_->transmissionSize, segmentLength) != 0) return true;
    }
    countMessage(length);
    return false;
  }

  void countMessage(uint32_t length) {
    ++e_->messages;
    e_->bytesSent += length;
    e_->changeTime = uint32_t(time(nullptr));
  }

  RWRK* c_;
  RSES* s_;
  RSTE* e_;
  const uint8_t* d_;
  sync::SyncRecord& record_;
  int32_t getOptions_ = kGetOptions;
  uint32_t maxMessage_ = 0, area_ = 0, heldLength_ = 0;
  std::vector<uint8_t> segment_, message_;
  uint64_t lastMessage_ = 0, batchStart_ = 0;
  bool waiting_ = false;  // in a wait, whose end (UINT64_MAX: none) is waitEnd_
  uint64_t waitEnd_ = 0;
  bool resetUsed_ = false;
};

}  // namespace
}  // namespace xk::loops

XCS_BEGIN_C

xecReturnCode rriSendData(RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rriSendData);
  return trace.exit(xk::loops::Sender(context).run());
}

XCS_END_C
