// The receiving loop: rebuilds each message from its segments, checks its sequence number,
// puts it (inside the batch's unit of work when it needs syncpoint), and at each end of batch
// commits and confirms; answers resynchronisation, heartbeat and echo segments.
#include <time.h>

#include <algorithm>
#include <cstring>

#include "batch.h"
#include "channel_context.h"
#include "channel_exits.h"
#include "conversation.h"
#include "definition_fields.h"
#include "error_segment.h"
#include "lists.h"
#include "loops.h"
#include "message_assembly.h"
#include "put.h"
#include "put_context.h"
#include "return_codes.h"
#include "segment_conversion.h"
#include "segment_header.h"
#include "session.h"
#include "status_entry_layout.h"
#include "sync_record.h"
#include "trace.h"
#include "transmission_header.h"
#include "xkm.h"

namespace xk::loops {
namespace {

constexpr int32_t kFastSpeed = 2;
constexpr int32_t kClusterReceiver = 8;
constexpr uint8_t kClose = 0x04;
// The lengths end with the last field read: resync() takes 4 bytes at 32 and 8 at 36, so 44; a
// reset takes 4 bytes at 32, so 36.
constexpr uint32_t kResyncLength = 44, kResetLength = 36;
// The smaller of the two sizes, so that a copy neither reads past the embedded descriptor nor
// writes past the XKMD.
constexpr size_t kEmbeddedMdBytes = std::min(sizeof(XKMD), size_t(put::kEmbeddedMdLength));

// Serves one session. Errors travel through the context's error block: the handlers leave them
// there, and run() moves them to saved_ after each segment, until a confirmation or the closing
// segment carries them.
class Receiver {
 public:
  explicit Receiver(RWRK* context)
      : c_(context),
        s_(context->session),
        e_(reinterpret_cast<RSTE*>(context->session->statusEntry)),
        d_(e_->definition),
        record_(batch::workingRecord(context)) {
    saved_ = RERR{};
  }

  xecReturnCode run() {
    if (xecReturnCode rc = rriInitDistList(c_, 0, 0)) return rc;
    fast_ = def::i32(d_, def::kNonPersistentMsgSpeed) == kFastSpeed;
    // A reset stored for this channel numbers the first message it expects.
    if (const uint32_t stored = batch::pendingReset(c_)) {
      pendingReset_ = stored;
      resetPending_ = true;
    }
    bool leave = false;
    while (!leave) {
      uint8_t* buffer = nullptr;
      uint8_t* seg = nullptr;
      uint32_t length = 0;
      xecReturnCode rc = batch::receiveFlow(c_, &buffer, &seg, &length);
      if (rc != 0) {
        // A failed receive can still hand over a buffer. A protocol error is kept and the loop
        // reads on; any other failure leaves the loop with its error in the context.
        if (buffer != nullptr) ccxFreeMem(s_->conversation, buffer);
        if (c_->errorBlock.reason == rrcE_PROTOCOL_ERROR) keepError();
        else break;
        continue;
      }
      // Reset for every segment, so a request for an answer counts only if no message is left
      // unfinished after the segment that carries it.
      endOfBatch_ = false;
      // security() takes over the buffer and frees it, hence the continue past the free at the
      // loop's end. Inside a message the segment goes to take(), which refuses its type.
      if (seg[rriTSH_OFFSET_TYPE] == rriSEG_SECURITY && !assembly_.inMessage()) {
        security(buffer, seg, length);
        keepError();
        continue;
      }
      take(seg, length);
      keepError();
      // The control byte is read after take(), which may have rewritten it for an answer. A ping's
      // is set to 0 there, so finished_ ends the loop for it.
      if (finished_ || (seg[rriTSH_OFFSET_CONTROL] & rriCTL_ENDING)) {
        if (seg[rriTSH_OFFSET_CONTROL] & rriCTL_ENDING) rriAnalyseErrorSegment(c_, length, seg);
        // An error kept for a confirmation that will not come ends the channel: the closing
        // segment carries it to the partner.
        if (saved_.reason != 0 && !rrxIsSevere(c_->errorBlock.reason)) c_->errorBlock = saved_;
        leave = true;
      } else if (endOfBatch_ && !assembly_.inMessage()) {
        // The kept error goes back into the context before the confirmation is made. The loop then
        // ends even if the call itself returns 0.
        if (saved_.reason != 0) c_->errorBlock = saved_;
        if (rriConfirmAccept(c_, seg) != 0 || saved_.reason != 0) leave = true;
        saved_.reason = 0;
      }
      ccxFreeMem(s_->conversation, buffer);
    }
    return rrxIsSevere(c_->errorBlock.reason) ? c_->errorBlock.reason : 0;
  }

 private:
  // An error of a segment is kept for the batch's confirmation, which refuses the batch and
  // stops the channel; the loop goes on until then.
  void keepError() {
    RERR& now = c_->errorBlock;
    if (!rrxIsSevere(now.reason)) return;
    // The first error wins, as later ones are often its consequences. Clearing the reason lets the
    // next segment start without it.
    if (saved_.reason == 0) saved_ = now;
    now.reason = 0;
    batch::setStopping(c_);
  }

  void take(uint8_t* seg, uint32_t length) {
    const uint8_t type = seg[rriTSH_OFFSET_TYPE];
    // Segments of one message may not be mixed with other types. The part received so far is
    // dropped.
    if (assembly_.inMessage() && type != rriSEG_MESSAGE) {
      assembly_.abandon();
      batch::protocolError(c_, kUnexpectedType, type);
      return;
    }
    switch (type) {
      case rriSEG_RESYNC: return resync(seg, length);
      case rriSEG_RESET:
        if (length < kResetLength) return void(batch::protocolError(c_, kLengthError, length));
        // Only noted here: complete() uses it as the expected number of the next whole message, in
        // place of the one counted on.
        pendingReset_ = load_le32(seg + 32);
        resetPending_ = true;
        return;
      case rriSEG_MESSAGE: return messageSegment(seg, length);
      case rriSEG_STATUS:
        if (seg[rriTSH_OFFSET_CONTROL] & rriCTL_ANSWER_REQUESTED) endOfBatch_ = true;
        return;
      case rriSEG_PING:
        seg[rriTSH_OFFSET_CONTROL] = 0;
        answer(seg, length);
        finished_ = true;
        return;
      case rriSEG_HEARTBEAT: return heartbeat(seg);
      default: batch::protocolError(c_, kUnexpectedType, type);
    }
  }

  // The partner's security exit speaks again: the exchange takes the segment over (in the
  // conversation's buffer it was received in) and answers it, through this side's exit or with
  // the status that ends the exchange.
  void security(uint8_t* buffer, const uint8_t* seg, uint32_t length) {
    // The exchange needs a buffer that begins with the segment, so one lying further inside is
    // copied to an area of its own. The old buffer is freed whether or not the allocation worked.
    if (seg != buffer) {
      void* area = nullptr;
      xecReturnCode rc = ccxAllocMem(s_->conversation, 1, length, &area);
      if (rc == 0) std::memcpy(area, seg, length);
      ccxFreeMem(s_->conversation, buffer);
      if (rc != 0) return void(rriCommsError(c_));
      buffer = static_cast<uint8_t*>(area);
    }
    const xecReturnCode rc = rriAcceptSecurity(c_, length, &buffer, length);
    // The call may have changed the pointer, so what is freed is the buffer it left, if there is
    // one.
    if (buffer != nullptr) ccxFreeMem(s_->conversation, buffer);
    // The completed exchange is reported as a reason code too. It is cleared so that it is not
    // taken for an error of the segment.
    if (rc == rrcW_BIND_COMPLETE && c_->errorBlock.reason == rrcW_BIND_COMPLETE) c_->errorBlock.reason = 0;
  }

  void answer(uint8_t* seg, uint32_t length) {
    batch::sendFlow(c_, &seg, s_->conversation->maxSegmentLength, length);
  }

  void resync(uint8_t* seg, uint32_t length) {
    if (length < kResyncLength) return void(batch::protocolError(c_, kLengthError, length));
    // Both the sequence number and the unit of work must equal those last committed here. The
    // answer carries this side's committed identifier whether they match or not.
    const bool match = load_le32(seg + 32) == record_.committedSequence &&
                       std::memcmp(seg + 36, record_.committedLuw, 8) == 0;
    fillSegmentHeader(seg, rriSEG_STATUS, match ? 0 : rriCTL_ERROR, s_->ccsid);
    std::memcpy(seg + rriTSH_OFFSET_IDENTIFIER, record_.committedLuw, 8);
    answer(seg, rriTSH_LENGTH);
  }

  void heartbeat(uint8_t* seg) {
    // take() refuses a heartbeat inside a message, so no half-built message is lost here.
    assembly_.release();
    if (batch::qmgrStopping(c_)) e_->stopRequested = 1;
    if (e_->stopRequested) batch::setStopping(c_);
    // Read after setStopping(), so that a stop noticed just now is already told in this answer,
    // which then carries an error segment as well.
    const bool stopping = e_->state == rriSTATE_STOPPING || e_->state == rriSTATE_STOPPED;
    fillSegmentHeader(seg, rriSEG_HEARTBEAT, stopping ? kClose : 0, s_->ccsid);
    uint32_t length = rriTSH_LENGTH;
    if (stopping) rriMakeErrorSegment(c_, &length, seg);
    answer(seg, length);
  }

  void messageSegment(const uint8_t* seg, uint32_t length) {
    c_->errorBlock.reason = 0;
    // Set before the segment is checked: a faulty segment that asks for an answer still ends the
    // batch, and the refusal goes out.
    if (seg[rriTSH_OFFSET_CONTROL] & rriCTL_ANSWER_REQUESTED) endOfBatch_ = true;
    const SegmentResult got =
        assembly_.take(seg, length, uint32_t(def::i32(d_, def::kMaxMsgLength)));
    if (got.faultCode != 0) return void(batch::protocolError(c_, got.faultCode, got.faultValue));
    if (got.whole) complete();
  }

  // The partner's user, once the session's security exchange authenticated it, is the one
  // that the messages are put under, from the session's first message on.
  bool adoptPartner() {
    if (adoptionTried_) return true;
    adoptionTried_ = true;
    // Without an authenticated user there is nothing to adopt, and the message goes on.
    if (!s_->partnerAuthenticated || s_->partnerUserIdLength == 0) return true;
    char user[XK_USER_ID_LENGTH];
    put::userOfLongId(s_->partnerUserId,
                      std::min<uint32_t>(s_->partnerUserIdLength, sizeof s_->partnerUserId), user);
    uint8_t token[XK_ACCOUNTING_TOKEN_LENGTH] = {};
    int32_t options = XKADOPT_AS_USER;
    // The token is used only if the security block yields one; otherwise the option stays off and
    // the token zero.
    if (put::tokenFromSecurityBlock(s_->partnerSecurityBlock, token)) options |= XKADOPT_ACCOUNTING;
    char application[XK_PUT_APPL_NAME_LENGTH];
    put::programName(application, sizeof application);
    int32_t cc = 0, reason = 0;
    lpiSPIAdoptUser(c_->connectionHandle, options, user, application, XKAT_UNIX, token, -1, &cc,
                    &reason);
    if (cc == XKCC_FAILED) {
      rrxError(&c_->errorBlock, rrcE_QM_USER_INIT_ERROR, cc, reason, 0, nullptr, 0, nullptr, 0,
               nullptr);
      return false;
    }
    c_->agentFlags |= rriAGENT_ADOPTED;
    return true;
  }

  void complete() {
    if (!adoptPartner()) return;
    uint8_t* message = assembly_.data();
    auto* xqh = reinterpret_cast<put::XKXQH*>(message);
    XKMD md;
    std::memcpy(&md, message + put::kXqhLength, kEmbeddedMdBytes);
    // Only a non-persistent message on a fast channel is put outside the unit of work. The choice
    // is made before the exits run and is not made again.
    const bool syncpoint = !(fast_ && md.persistence != XKPER_PERSISTENT);
    const uint32_t wrap = uint32_t(def::i32(d_, def::kSeqNumberWrap));
    uint32_t expected = record_.batchSequence + 1;
    // With a wrap of 999, the number after 999 is 1000, which becomes 1. A wrap of 0 means no
    // wrapping here.
    if (wrap != 0 && expected > wrap) expected = 1;
    // A reset replaces the counted number once, for this message alone.
    if (resetPending_) {
      expected = pendingReset_;
      record_.committedSequence = 0;
      resetPending_ = false;
    }
    bool sequenceError = false;
    const uint32_t sequence = assembly_.sequence();
    // A cluster receiver accepts whatever number arrives.
    if (sequence != expected && def::i32(d_, def::kChannelType) != kClusterReceiver) {
      rrxError(&c_->errorBlock, rrcE_MSG_SEQUENCE_ERROR, int32_t(sequence), int32_t(expected),
               int32_t(def::kChannelNameWidth), def::text(d_, def::kChannelName), 0, nullptr, 0,
               nullptr);
      sequenceError = true;
    }
    // The received number is recorded even after an error: if 5 was expected and 7 came, the next
    // one expected is 8.
    record_.batchSequence = sequence;
    std::memcpy(record_.batchLuw, assembly_.unitOfWork(), 8);
    if (syncpoint) {
      ++record_.batchMessages;
      s_->commitNeeded = 1;
    }
    // The batch will be refused, so a message belonging to it is not put. One outside the unit of
    // work goes on to its put.
    if (syncpoint && (sequenceError || saved_.reason != 0)) return;
    uint32_t length = assembly_.size();
    conv::convertEmbeddedHeaders(c_, message, length);
    uint32_t putAuthority = uint32_t(def::i32(d_, offsetof(def::Record, PutAuthority)));
    int32_t feedback = 0;
    if (hasMessageExits(s_)) {
      int32_t chosen = 0;
      // The exits may use the buffer's room beyond the message or hand back another one, so length
      // and message are both updated. A nonzero choice overrides the channel's put authority.
      if (rriCallMsgExit(c_, assembly_.room(), &length, message, &message, &feedback, &chosen) != 0)
        return;
      if (chosen != 0) putAuthority = uint32_t(chosen);
      // The exits may have changed the headers too: the put follows what they handed back.
      xqh = reinterpret_cast<put::XKXQH*>(message);
    } else {
      // Without message exits the sending side sends the user identifier in upper case; here it is
      // turned to lower case.
      cccLower(reinterpret_cast<char*>(message + put::kXqhLength + offsetof(XKMD, userId)),
               XK_USER_ID_LENGTH);
    }
    // Copied again, because the conversion and the exits may have changed the descriptor since the
    // first copy.
    std::memcpy(&md, message + put::kXqhLength, kEmbeddedMdBytes);
    // An earlier error, such as a wrong sequence number on a fast message, is set aside so that
    // the put's own result can be seen. It comes back below only if the put left no error.
    RERR before = c_->errorBlock;
    c_->errorBlock.reason = 0;
    const uint32_t dataLength = length - put::kTransmissionPrefix;
    uint8_t* data = message + put::kTransmissionPrefix;
    const bool list = lists::isListMessage(message, length);
    // Feedback from an exit means the message is not delivered. A list gets a dead letter for each
    // destination, or a single one for the whole message when deadLetterList() returns false.
    if (feedback != 0) {
      if (!list || !lists::deadLetterList(c_, message, length, feedback))
        rriAddDLQMessage(c_, xqh->remoteQMgrName, xqh->remoteQName, &md, data, dataLength,
                         feedback, syncpoint ? 1 : 0);
    } else if (list) {
      rriAddMessageList(c_, message, length, putAuthority);
    } else {
      rriAddMessage(c_, 1, 1, xqh->remoteQMgrName, xqh->remoteQName, &md, data, dataLength,
                    putAuthority, syncpoint ? 1 : 0, message, 0, 0);
    }
    if (before.reason != 0 && c_->errorBlock.reason == 0) c_->errorBlock = before;
    ++e_->messages;
    // Counts the data without the transmission header, whereas the sending loop adds the full
    // length. A message whose put failed is counted too.
    e_->bytesReceived += dataLength;
    e_->changeTime = uint32_t(time(nullptr));
    // A failure outside the unit of work is logged at once. The reason stays set, so keepError()
    // still keeps a severe one for the confirmation.
    if (fast_ && !syncpoint && !sequenceError && c_->errorBlock.reason != 0) {
      rrxReportError(c_->subpool, &c_->errorBlock, rrxDEST_ERROR_LOG);
    }
  }

  RWRK* c_;
  RSES* s_;
  RSTE* e_;
  const uint8_t* d_;
  // A reference, so the sequence number, identifier and count set by complete() go straight into
  // the channel's working record.
  sync::SyncRecord& record_;
  // The first severe error not yet confirmed; reason 0 means none.
  RERR saved_;
  bool fast_ = false, finished_ = false, endOfBatch_ = false;
  // resetPending_ tells whether pendingReset_ holds a number still to be used.
  bool resetPending_ = false, adoptionTried_ = false;
  uint32_t pendingReset_ = 0;
  MessageAssembly assembly_;
};

}  // namespace
}  // namespace xk::loops

XCS_BEGIN_C

xecReturnCode rriReceiveData(RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rriReceiveData);
  return trace.exit(xk::loops::Receiver(context).run());
}

XCS_END_C
