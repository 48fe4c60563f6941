// The put of one arrived message to its target queue: the cached open, the put, message retry
// (by the message-retry exit or built in), the queue manager's quiescing, and the fallback to
// the dead-letter queue.
#include <cstdio>
#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "channel_def_layout.h"
#include "channel_exits.h"
#include "function_ids.h"
#include "put.h"
#include "put_cache.h"
#include "put_context.h"
#include "qm_services.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "trace.h"
#include "xkcxp.h"
#include "xki.h"
#include "xko.h"

using namespace xk;
using namespace xk::put;

namespace {

// Delivers one message by looping over lookup, open and put until the message is put, handed to
// the dead-letter queue or given up. MessagePut::run drives the loop and starts a new pass when
// the queue manager is quiescing, a cached handle has gone stale or a retry exit has changed the
// destination. Open handles outlive the call in the context's cache, while the object's own state
// lasts for one call. The dead-letter path comes back into rriAddMessage with target and fallback
// off, which ends the recursion.
constexpr int32_t kMaxRetryInterval = 999999999;

// Decides whether the built-in retry goes on. Any other reason ends it at once, even with retries
// left.
bool retriedWithoutExit(int32_t reason) {
  switch (reason) {
    case XKRC_PUT_INHIBITED:
    case XKRC_RESOURCE_PROBLEM:
    case XKRC_STORAGE_NOT_AVAILABLE:
    case XKRC_Q_SPACE_NOT_AVAILABLE:
    case XKRC_Q_FULL:
      return true;
    default:
      return false;
  }
}

// Reasons that condemn the handle rather than the message: a fresh open may succeed where
// repeating the put on the old handle would not.
bool reopens(int32_t reason) { return reason == XKRC_OBJECT_CHANGED || reason == XKRC_Q_DELETED; }

struct Result {
  // Only XKCC_FAILED counts as failure; a call that ends with a warning is taken as done.
  int32_t cc = XKCC_OK;
  int32_t reason = XKRC_NONE;
  bool failed() const { return cc == XKCC_FAILED; }
};

class MessagePut {
 public:
  MessagePut(RWRK* context, bool target, bool fallback, char* qmgrName, char* queueName,
             XKMD* md, uint8_t* data, uint32_t length, uint32_t putAuthority, bool syncpoint,
             uint8_t* transmission, Result preset)
      : c_(context), agent_(context), target_(target), fallback_(fallback), qmgr_(qmgrName),
        queue_(queueName), md_(md), data_(data), length_(length), syncpoint_(syncpoint),
        transmission_(transmission), preset_(preset) {
    byContext_ = agent_.putsByContext(putAuthority);
  }

  xecReturnCode run();

 private:
  // The value put means that the stage being retried succeeded, which may be just the open. The
  // value failed leads to a reopen or the dead-letter path, newDestination starts the loop again,
  // and error returns rc as it stands.
  enum class Retry { put, failed, newDestination, error };
  enum class Stage { open, put };

  xecReturnCode connect();
  xecReturnCode quiesce();
  Result open(CacheEntry& e);
  Result put(CacheEntry& e);
  Result attempt(Stage stage, CacheEntry& e) { return stage == Stage::open ? open(e) : put(e); }
  // The preset result stands for the first attempt of the call.
  bool takePreset(Result& r) {
    if (preset_.cc != XKCC_FAILED) return false;
    r = preset_;
    // Cleared so that the next attempt really calls the queue manager. On a cache miss the open
    // uses up the preset, on a hit the put does.
    preset_ = {};
    return true;
  }
  Retry retry(Stage stage, CacheEntry& e, Result& r, xecReturnCode& rc);
  Retry retryByExit(Stage stage, CacheEntry& e, Result& r, uint32_t interval,
                    xecReturnCode& rc, bool& handedOver);
  xecReturnCode deadLetter(Stage stage, int32_t reason);
  xecReturnCode failure(Stage stage, int32_t reason);
  const char* userIdForMessages() const {
    return byContext_ ? md_->userId : agent_.mcaUserId();
  }

  RWRK* c_;
  AgentView agent_;
  bool target_, fallback_;
  // The caller's buffers, not copies: a dead-letter put writes the queue name into them, and a new
  // destination from the exit replaces both names.
  char* qmgr_;
  char* queue_;
  XKMD* md_;
  uint8_t* data_;
  uint32_t length_;
  bool syncpoint_;
  uint8_t* transmission_;
  Result preset_;
  bool byContext_ = false;
  // Allows one reopen per call, whichever of the two places in run asks for it, so a queue that
  // keeps changing cannot hold the loop.
  bool reopened_ = false;
  uint8_t securityId_[40] = {};
};

xecReturnCode MessagePut::connect() {
  int32_t cc = 0, reason = 0;
  zrtXKCONN(qmgr_, &c_->connectionHandle, &cc, &reason);
  if (cc == XKCC_FAILED) {
    c_->connectionHandle = -1;
    rrxError(&c_->errorBlock, rrcE_XKCONN_FAILED, reason, 0, 48, qmgr_, 0, nullptr, 0, nullptr);
    return rrcE_XKCONN_FAILED;
  }
  // Marks the connection as made here only if there was none before, so that the agent's release
  // can tell its own connection from one it found.
  if (reason != XKRC_ALREADY_CONNECTED) c_->connectedHere = 1;
  return 0;
}

xecReturnCode MessagePut::quiesce() {
  agent_.quiescing();
  // From now on opens leave out XKOO_FAIL_IF_QUIESCING and putOptions is told as well, so the pass
  // that follows in run can still deliver the message. The returned code is not used there.
  c_->quiescingSeen = 1;
  rrxError(&c_->errorBlock, rrcI_QM_TERMINATING, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
  return rrcI_QM_TERMINATING;
}

Result MessagePut::open(CacheEntry& e) {
  Result r;
  if (takePreset(r)) return r;
  XKOD od = openDescriptor(queue_, qmgr_, byContext_ ? md_ : nullptr, securityId_);
  int32_t options = XKOO_OUTPUT | XKOO_BIND_NOT_FIXED | XKOO_SET_ALL_CONTEXT;
  if (byContext_) options |= XKOO_ALTERNATE_USER_AUTHORITY;
  if (!c_->quiescingSeen) options |= XKOO_FAIL_IF_QUIESCING;
  int32_t hobj = -1;
  XKOPEN(c_->connectionHandle, &od, options, &hobj, &r.cc, &r.reason);
  if (r.failed()) {
    // A model queue as a target would make a queue per message.
    if (r.reason == XKRC_DYNAMIC_Q_NAME_ERROR) r.reason = XKRC_Q_TYPE_ERROR;
    return r;
  }
  // The entry is filled only after a successful open. After a failure it stays cleared and counts
  // as free at the next lookup.
  e.inUse = 1;
  e.lastUse = cacheClock();
  std::memcpy(e.queueName, queue_, 48);
  std::memcpy(e.qmgrName, qmgr_, 48);
  // Stored at the entry's full field width, since the lookup compares that many bytes.
  std::memcpy(e.userId, byContext_ ? md_->userId : agent_.mcaUserId(), sizeof e.userId);
  std::memcpy(e.securityId, securityId_, sizeof e.securityId);
  e.hobj = hobj;
  e.retryInterval = 0;
  return r;
}

Result MessagePut::put(CacheEntry& e) {
  Result r;
  if (takePreset(r)) return r;
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.version = XKPMO_VERSION_2;
  pmo.options = putOptions(syncpoint_, c_->quiescingSeen != 0);
  XKPUT(c_->connectionHandle, e.hobj, md_, &pmo, int32_t(length_), data_, &r.cc, &r.reason);
  return r;
}

// Calls the exit first, then waits, then tries again, and gives the exit the reason of the latest
// failure each time round. There is no retry count here: the loop ends when an attempt succeeds,
// the exit answers with something other than OK, a call fails or the destination changes.
MessagePut::Retry MessagePut::retryByExit(Stage stage, CacheEntry& e, Result& r,
                                          uint32_t interval, xecReturnCode& rc,
                                          bool& handedOver) {
  RSES* s = c_->session;
  s->retryExit.callCount = 0;
  for (;;) {
    int32_t response = XKXCC_OK, next = int32_t(interval);
    uint32_t messageLength = kTransmissionHeaderLength + length_;
    uint8_t* out = transmission_;
    uint8_t destination[kDestinationLength];
    // Saved before the call because the exit may edit the buffer in place, which would leave
    // nothing to compare with.
    std::memcpy(destination, transmission_ + kDestinationOffset, sizeof destination);
    rc = rriCallMsgRetryExit(c_, messageLength, &messageLength, transmission_, &out, r.reason,
                             &response, &next);
    if (rc != 0) return Retry::error;
    // This answer hands the rest over to the built-in retry, whereas the other non-OK answers
    // below end retrying altogether.
    if (response == XKXCC_SUPPRESS_EXIT) {
      handedOver = true;
      return Retry::failed;
    }
    if (response != XKXCC_OK) return Retry::failed;
    // An interval below 0 or above 999999999 is replaced by the channel's own; 0 is accepted.
    if (next < 0 || next > kMaxRetryInterval) {
      std::printf("Interval = %d\n", next);
      std::fflush(stdout);
      next = agent_.msgRetryInterval();
    }
    e.retryInterval = uint32_t(next);
    interval = uint32_t(next);
    // A new length counts only together with a new buffer, and one too short for the transmission
    // header is ignored, which keeps the subtraction below from wrapping.
    if (out != transmission_ && messageLength >= kTransmissionHeaderLength) {
      transmission_ = out;
      data_ = out + kTransmissionHeaderLength;
      length_ = messageLength - kTransmissionHeaderLength;
    }
    if (std::memcmp(destination, transmission_ + kDestinationOffset, sizeof destination) != 0) {
      // The exit sent the message elsewhere: the call starts over for the new destination.
      std::memcpy(queue_, transmission_ + kDestinationOffset, 48);
      std::memcpy(qmgr_, transmission_ + kDestinationOffset + 48, 48);
      return Retry::newDestination;
    }
    milliSleep(interval);
    r = attempt(stage, e);
    if (!r.failed()) return Retry::put;
  }
}

MessagePut::Retry MessagePut::retry(Stage stage, CacheEntry& e, Result& r, xecReturnCode& rc) {
  uint32_t interval = stage == Stage::open && e.retryInterval != 0 ? e.retryInterval
                                                                   : agent_.msgRetryInterval();
  // Without an active exit or a transmission message to show it, the built-in retry runs from the
  // start.
  bool handedOver = !agent_.retryExitActive() || transmission_ == nullptr;
  if (!handedOver) {
    Retry outcome = retryByExit(stage, e, r, interval, rc, handedOver);
    if (!handedOver) return outcome;
  }
  // With a count of 3 and a full queue, each round waits and tries again. If the second attempt
  // reports XKRC_Q_DELETED, the loop stops with one retry left, and run can then reopen the queue.
  for (int32_t count = agent_.msgRetryCount(); count > 0 && retriedWithoutExit(r.reason);) {
    --count;
    {
      // The inner block ends the pause before the next attempt is made.
      AgentView::Pause pause(agent_);
      milliSleep(interval);
    }
    r = attempt(stage, e);
    if (!r.failed()) return Retry::put;
  }
  return Retry::failed;
}

xecReturnCode MessagePut::failure(Stage stage, int32_t reason) {
  if (stage == Stage::open) {
    const char* user = userIdForMessages();
    rrxError(&c_->errorBlock, rrcE_XKOPEN_FAILED_AUTH, reason, 0, 12, user, 48, queue_, 48,
             qmgr_);
    return rrcE_XKOPEN_FAILED_AUTH;
  }
  rrxError(&c_->errorBlock, rrcE_XKPUT_FAILED, reason, 0, 48, queue_, 48, qmgr_, 0, nullptr);
  return rrcE_XKPUT_FAILED;
}

xecReturnCode MessagePut::deadLetter(Stage stage, int32_t reason) {
  if (!fallback_) return failure(stage, reason);
  // A return of 0 makes the caller see the message as handled although its target never got it.
  // The reason passed on ends up in the dead-letter header and in the report's feedback.
  if (rriAddDLQMessage(c_, qmgr_, queue_, md_, data_, length_, reason, syncpoint_) == 0) return 0;
  // The dead-letter queue's own failure is logged now; the call reports its target.
  rrxReportError(c_->subpool, &c_->errorBlock, rrxDEST_ERROR_LOG);
  return failure(stage, reason);
}

xecReturnCode MessagePut::run() {
  xecReturnCode rc = 0;
  PutCache* cache = cacheOf(c_, rc);
  if (cache == nullptr) return rc;
  // Taken once, before any retry waits. An entry opened after them has a later lastUse, so
  // closeIdle sees a negative age and keeps it.
  const time_t now = cacheClock();
  // Must come before the lookup, which may close an old entry and needs the connection for that.
  if (c_->connectionHandle == -1 && (rc = connect()) != 0) return rc;
  for (;;) {
    if (!target_) {
      if ((rc = GetDLQName(c_, queue_)) != 0) return rc;
      // The fields are blank padded, so the first character is enough to tell that no dead-letter
      // queue is named.
      if (queue_[0] == ' ' || queue_[0] == '\0') {
        rrxError(&c_->errorBlock, rrcE_NO_DLQ, 0, 0, 48, c_->qmgrName, 0, nullptr, 0, nullptr);
        return rrcE_NO_DLQ;
      }
    }
    // Set before the lookup compares it and before open stores it in the entry.
    securityIdOf(byContext_ ? md_->accountingToken : nullptr, securityId_);
    bool hit = false;
    CacheEntry& e = lookUp(c_, *cache, queue_, qmgr_, byContext_,
                           byContext_ ? md_->userId : agent_.mcaUserId(), securityId_, now, hit);
    Stage stage = Stage::open;
    Result r;
    if (!hit) r = open(e);
    if (!r.failed()) {
      stage = Stage::put;
      r = put(e);
    }
    if (r.reason == XKRC_Q_MGR_QUIESCING) {
      // Clears the entry so that the next pass misses the cache and opens the queue afresh.
      if (stage == Stage::put) closeEntry(c_, e);
      quiesce();
      continue;
    }
    if (stage == Stage::put && r.failed() && reopens(r.reason) && !reopened_) {
      // The queue changed or went under the cached handle: open it again, once.
      closeEntry(c_, e);
      reopened_ = true;
      continue;
    }
    if (r.failed()) {
      // A dead-letter put gets no retries and no further fallback.
      if (!target_) return failure(stage, r.reason);
      Retry outcome = retry(stage, e, r, rc);
      if (outcome == Retry::error) return rc;
      if (outcome == Retry::newDestination) continue;
      // The retry only got the queue open; the message still has to be put, and a failure of that
      // put gets a retry sequence of its own.
      if (outcome == Retry::put && stage == Stage::open) {
        stage = Stage::put;
        r = put(e);
        if (r.failed()) outcome = retry(stage, e, r, rc);
        if (outcome == Retry::error) return rc;
        if (outcome == Retry::newDestination) continue;
      }
      if (outcome != Retry::put) {
        // The handle is dropped after a put that failed for good, so the next message for this
        // queue starts with a new open.
        if (stage == Stage::put) closeEntry(c_, e);
        if (stage == Stage::put && reopens(r.reason) && !reopened_) {
          reopened_ = true;
          continue;
        }
        // Carries the reason of the last attempt, not the first. The nested puts use the same
        // cache and may clear this entry, so e must not be used after this.
        return deadLetter(stage, r.reason);
      }
    }
    closeIdle(c_, *cache, now);
    return 0;
  }
}

}  // namespace

XCS_BEGIN_C

xecReturnCode rriAddMessage(RWRK* context, uint32_t target, uint32_t deadLetterFallback,
                            char* qmgrName, char* queueName, XKMD* descriptor, uint8_t* data,
                            uint32_t length, uint32_t putAuthority, uint32_t syncpoint,
                            uint8_t* transmissionMessage, int32_t presetCompCode,
                            int32_t presetReason) {
  FunctionTrace trace(xk::fn::rriAddMessage);
  // A preset completion code other than XKCC_FAILED has no effect, so callers without a preset
  // pass zeros.
  MessagePut put(context, target != 0, deadLetterFallback != 0, qmgrName, queueName, descriptor,
                 data, length, putAuthority, syncpoint != 0, transmissionMessage,
                 Result{presetCompCode, presetReason});
  return trace.exit(put.run());
}

XCS_END_C
