// The end of a batch: the sender makes its unit of work in doubt, asks for confirmation and
// commits on a good answer; the receiver commits and answers.
#include <cstring>

#include "agent_services.h"
#include "batch.h"
#include "channel_context.h"
#include "conversation.h"
#include "definition_fields.h"
#include "error_segment.h"
#include "process_query.h"
#include "return_codes.h"
#include "segment_header.h"
#include "status_entry_layout.h"
#include "subpool_handles.h"
#include "sync.h"
#include "trace.h"
#include "unique_tag.h"

namespace xk::batch {
namespace {

// Settles a batch with one request and one answer. On the asking side, rriConfirm prepares the
// unit of work, sends the request, checks the answer and only then commits; rriConfirmAccept, on
// the other side, commits or backs out before it answers. Both use the working record, whose
// batchMessages count tells whether there is a batch to record, and both learn of failures through
// the context's error block. A stop is passed back to the asking side as a flag on the answer.
constexpr uint8_t kClose = 0x04;
constexpr uint8_t kDeadLettered = 0x80;
// The error bit is what makes checkAnswer fail the confirmation. The close bit on its own does
// not, so a side that is merely stopping can still confirm a batch.
constexpr uint8_t kRefused = rriCTL_ERROR | kClose;
constexpr uint32_t kReplyBuffer = rriTSH_LENGTH + sizeof(rriErrorData);
constexpr size_t kPidWidth = 30;

RSTE* entryOf(RWRK* context) { return reinterpret_cast<RSTE*>(context->session->statusEntry); }

const char* channelName(RWRK* context) { return def::text(entryOf(context)->definition, def::kChannelName); }

bool holdsError(const RWRK* context) {
  return context->errorBlock.reason != 0 && !rrxIsWarning(context->errorBlock.reason);
}

// Message 0x10009544: messages of the batch went to a dead-letter queue (1 this side, 2 the
// partner's).
void logDeadLettered(RWRK* context, int32_t side) {
  char pid[kPidWidth + 1] = {};
  uint16_t length = kPidWidth;
  xcsQueryValueForSubpool(xcsIC_SYSTEM_SUBPOOL, xcsQV_PID, pid, &length);
  size_t nameLength = 0;
  while (nameLength < def::kChannelNameWidth && channelName(context)[nameLength] != ' ' &&
         channelName(context)[nameLength] != '\0')
    ++nameLength;
  RERR block = {};
  std::memcpy(block.eyeCatcher, RERR_EYECATCHER, 4);
  rrxError(&block, rrcI_MSGS_PUT_TO_DLQ, side, 0, int32_t(nameLength), channelName(context),
           int32_t(kPidWidth), pid, 0, nullptr);
  rrxReportError(context->subpool, &block, rrxDEST_ERROR_LOG);
}

void newBatchIdentifier(RWRK* context) {
  xcsGetUniqueTag(workingRecord(context).batchLuw, context->subpool);
}

xecReturnCode commitBatch(RWRK* context, const char* program, const uint8_t luw[8]) {
  char insert[80];
  commitInsert(context, program, luw, insert);
  return rriCommit(context, insert);
}

// Leaves the type, control flags and length alone, because the segment may be a held-back message
// whose header was filled in earlier.
void stampSegment(RWRK* context, uint8_t* segment, const uint8_t luw[8]) {
  segment[rriTSH_OFFSET_BYTE_ORDER] = rriBYTE_ORDER_NATIVE;
  std::memcpy(segment + rriTSH_OFFSET_IDENTIFIER, luw, 8);
  store_le32(segment + rriTSH_OFFSET_ENCODING, rriENCODING_NATIVE);
  store_le16(segment + rriTSH_OFFSET_CCSID, context->session->ccsid);
}

// Makes the batch in doubt: its record, with the identifiers of its messages, joins the unit
// of work and the unit is prepared.
xecReturnCode prepareBatch(RWRK* context) {
  RSES* s = context->session;
  sync::SyncRecord& r = workingRecord(context);
  r.indoubt = 'Y';
  // With three messages the list is three identifiers long, and storedMessageCount divides by the
  // same width to get the three back at resynchronisation.
  r.msgidsLength = uint16_t(sync::kMsgIdLength * r.batchMessages);
  // Only the fields ahead of msgids are copied, so the identifiers already in the buffer stay and
  // are written with them. Without a buffer the working record itself is written.
  if (s->syncBuffer != nullptr) std::memcpy(s->syncBuffer, &r, offsetof(sync::SyncRecord, msgids));
  uint8_t* record = s->syncBuffer != nullptr ? s->syncBuffer : reinterpret_cast<uint8_t*>(&r);
  xecReturnCode rc = rrxWriteSync(static_cast<RSYN*>(s->syncHandle), record, rrxSYNC_INDOUBT, context);
  // Session end must leave the prepared unit in doubt for the next start to resolve.
  if (rc == 0) s->sessionFlags |= rriSESSION_NO_BACKOUT;
  return rc;
}

// The partner has the batch: the record says so, and the prepared unit commits.
xecReturnCode commitConfirmed(RWRK* context) {
  RSES* s = context->session;
  sync::SyncRecord& r = workingRecord(context);
  r.indoubt = 'N';
  r.length = sync::kRecordLength;
  r.committedSequence = r.batchSequence;
  // Saved before newBatchIdentifier overwrites it: this and the committed sequence are what a
  // later resynchronisation falls back to when the partner lacks the batch.
  std::memcpy(r.committedLuw, r.batchLuw, 8);
  r.batchMessages = 0;
  r.msgidsLength = 0;
  xecReturnCode rc = commitBatch(context, "runxkchl", r.batchLuw);
  s->sessionFlags &= ~uint32_t(rriSESSION_NO_BACKOUT);
  newBatchIdentifier(context);
  return rc;
}

xecReturnCode checkAnswer(RWRK* context, const uint8_t* answer, uint32_t length, bool heartbeat) {
  const uint8_t type = answer[rriTSH_OFFSET_TYPE];
  if (type != rriSEG_STATUS && type != rriSEG_HEARTBEAT) return protocolError(context, 10, type);
  if (!(answer[rriTSH_OFFSET_CONTROL] & rriCTL_ERROR)) return 0;
  rriAnalyseErrorSegment(context, length, answer);
  rrxReportError(context->subpool, &context->errorBlock, rrxDEST_ERROR_LOG);
  const xecReturnCode code = heartbeat ? rrcI_CHANNEL_CLOSED : rrcE_NOT_CONFIRMED;
  rrxError(&context->errorBlock, code, 0, 0, int32_t(def::kChannelNameWidth),
           channelName(context), 0, nullptr, 0, nullptr);
  return code;
}

// Either side can ask for the end: a stopping queue manager here sets stopRequested, a close flag
// from the partner records an error, and both set the channel stopping. With neither, nothing
// changes.
void stopCheck(RWRK* context, uint8_t answerFlags) {
  RSTE* e = entryOf(context);
  const bool stopping = qmgrStopping(context);
  if (stopping) e->stopRequested = 1;
  if (answerFlags & kClose)
    rrxError(&context->errorBlock, rrcE_REMOTE_CHANNEL_UNAVAILABLE, 0, 0,
             int32_t(def::kChannelNameWidth), channelName(context), 0, nullptr, 0, nullptr);
  if (stopping || (answerFlags & kClose)) setStopping(context);
}

}  // namespace
}  // namespace xk::batch

using namespace xk;
using namespace xk::batch;

XCS_BEGIN_C

xecReturnCode rriConfirm(RWRK* context, uint8_t* segment, uint32_t length, uint32_t build,
                         uint32_t heartbeat) {
  FunctionTrace trace(fn::rriConfirm);
  if (holdsError(context)) return trace.exit(context->errorBlock.reason);
  RSES* s = context->session;
  RSTE* e = entryOf(context);
  sync::SyncRecord& r = workingRecord(context);
  if (s->deadLettered) {
    logDeadLettered(context, 1);
    s->deadLettered = 0;
  }
  uint8_t answerFlags = 0;
  // Nothing has been sent since the last confirmation, so the partner need not be asked and a
  // local commit is enough. A heartbeat goes out even then.
  if (s->sentUnconfirmed == 0 && !heartbeat) {
    commitBatch(context, "runxkchl", r.batchLuw);
    newBatchIdentifier(context);
  } else {
    const bool withMessages = r.batchMessages > 0;
    // The batch goes in doubt before the request is sent. In the other order, a lost answer could
    // leave no record for rriCheckSync to resolve with the partner at the next start.
    if (withMessages && prepareBatch(context) != 0) return trace.exit(context->errorBlock.reason);
    if (build) {
      fillSegmentHeader(segment, heartbeat ? rriSEG_HEARTBEAT : rriSEG_STATUS, 0, s->ccsid);
      length = rriTSH_LENGTH;
    }
    // A held-back message segment keeps its type and flags: it only asks for the answer.
    segment[rriTSH_OFFSET_CONTROL] |= rriCTL_ANSWER_REQUESTED;
    stampSegment(context, segment, r.batchLuw);
    const uint32_t bufferSize = build ? kReplyBuffer : s->transmissionSize;
    if (sendFlow(context, &segment, bufferSize, length) != 0) return trace.exit(context->errorBlock.reason);
    ++e->batches;

    uint8_t* buffer = nullptr;
    uint8_t* answer = nullptr;
    uint32_t answerLength = 0;
    xecReturnCode rc = receiveFlow(context, &buffer, &answer, &answerLength);
    if (rc == 0) rc = checkAnswer(context, answer, answerLength, heartbeat != 0);
    if (rc == 0) {
      answerFlags = answer[rriTSH_OFFSET_CONTROL];
      if (!(s->sessionFlags & rriSESSION_NO_RETRY)) {
        e->longRetriesLeft = uint32_t(def::i32(e->definition, def::kLongRetryCount));
        e->shortRetriesLeft = uint32_t(def::i32(e->definition, def::kShortRetryCount));
      }
      if (withMessages && (answerFlags & kDeadLettered)) logDeadLettered(context, 2);
      s->sentUnconfirmed = 0;
      if (withMessages) {
        clearPendingReset(context);
        // The result is not tested here: a failed commit is in the error block, and the return at
        // the end picks it up from there.
        commitConfirmed(context);
      } else if (s->commitNeeded) {
        commitBatch(context, "runxkchl", r.batchLuw);
        newBatchIdentifier(context);
      }
    }
    if (buffer != nullptr) ccxFreeMem(s->conversation, buffer);
    // After a bad or missing answer nothing is committed: a prepared batch stays in doubt and
    // rriSESSION_NO_BACKOUT stays set.
    if (rc != 0) return trace.exit(context->errorBlock.reason);
  }
  stopCheck(context, answerFlags);
  s->commitNeeded = 0;
  return trace.exit(holdsError(context) ? context->errorBlock.reason : 0);
}

xecReturnCode rriConfirmAccept(RWRK* context, uint8_t* segment) {
  FunctionTrace trace(fn::rriConfirmAccept);
  RSES* s = context->session;
  RSTE* e = entryOf(context);
  sync::SyncRecord& r = workingRecord(context);
  if (holdsError(context)) {
    // A refused batch is undone before the answer tells the sender so.
    rriRollback(context);
  } else if (r.batchMessages > 0) {
    // The sender's identifier is taken now, because the same segment is reused for the answer
    // below.
    std::memcpy(r.committedLuw, segment + rriTSH_OFFSET_IDENTIFIER, 8);
    r.committedSequence = r.batchSequence;
    r.batchMessages = 0;
    // The record is written ahead of the commit so that one commit covers both it and the
    // messages.
    if (rrxWriteSync(static_cast<RSYN*>(s->syncHandle), reinterpret_cast<uint8_t*>(&r),
                     rrxSYNC_WRITE, context) == 0) {
      commitBatch(context, "VDXRMRSA", r.committedLuw);
      clearPendingReset(context);
    }
  } else if (s->commitNeeded) {
    commitBatch(context, "VDXRMRSA", segment + rriTSH_OFFSET_IDENTIFIER);
  }
  s->commitNeeded = 0;
  // Tested again after the commit, since a commit that failed has just put its error in the block;
  // the sender is then refused and does not commit its side.
  uint8_t flags = holdsError(context) ? kRefused : 0;
  if (qmgrStopping(context)) {
    e->stopRequested = 1;
    setStopping(context);
  }
  if (e->state == rriSTATE_STOPPED || e->state == rriSTATE_STOPPING) flags |= kClose;
  fillSegmentHeader(segment, rriSEG_STATUS, flags, s->ccsid);
  // When the batch was rolled back or was empty, this is still the identifier of the last batch
  // committed.
  std::memcpy(segment + rriTSH_OFFSET_IDENTIFIER, r.committedLuw, 8);
  uint32_t length = rriTSH_LENGTH;
  if (flags != 0) rriMakeErrorSegment(context, &length, segment);
  if (s->deadLettered) {
    segment[rriTSH_OFFSET_CONTROL] |= kDeadLettered;
    logDeadLettered(context, 1);
    s->deadLettered = 0;
  }
  xecReturnCode rc = sendFlow(context, &segment, s->conversation->maxSegmentLength, length);
  if (rc == 0) ++e->batches;
  return trace.exit(rc);
}

XCS_END_C
