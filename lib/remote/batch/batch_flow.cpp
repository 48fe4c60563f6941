// What the batch exchanges share: the working sync record and its key, a segment's way out
// through the send exits and in through the receive exits and conversion, and the stop check.
#include <cstdio>
#include <cstring>

#include "agent_services.h"
#include "batch.h"
#include "channel_context.h"
#include "channel_def_layout.h"
#include "channel_exits.h"
#include "conversation.h"
#include "definition_fields.h"
#include "process_query.h"
#include "return_codes.h"
#include "segment_header.h"
#include "session.h"
#include "status_entry_layout.h"

namespace xk::batch {
namespace {

// Gives the batch code its common tools: finding and keying the channel's sync record, moving
// segments between the session and the conversation, and handling stop states, pending resets and
// error inserts. The functions work on the status entry of the context's session, so a session
// with an entry must exist first. Outgoing segments pass the send exits before they leave;
// incoming ones pass the receive exits, then a length check, then conversion.
constexpr int kSendExits = 1, kReceiveExits = 2;
constexpr int32_t kClusterSender = XKCHT_CLUSSDR;
constexpr size_t kPendingResetOffset = offsetof(wire::ChannelDefinition, PendingResetSequence);

RSTE* entryOf(RWRK* context) { return reinterpret_cast<RSTE*>(context->session->statusEntry); }

bool receivingType(int32_t type) { return type == XKCHT_RECEIVER || type == XKCHT_REQUESTER; }

bool localQmgr(RWRK* context, const char* name) {
  return def::sameText(name, context->qmgrName, sizeof context->qmgrName);
}

bool blankText(const char* text, size_t width) {
  for (size_t i = 0; i < width; ++i)
    if (def::blankForNul(text[i]) != ' ') return false;
  return true;
}

}  // namespace

// A reference into the status entry, not a copy: writes change the entry at once. The assertion
// keeps the entry's tail exactly as long as a record, so a change to either layout fails to
// compile.
sync::SyncRecord& workingRecord(RWRK* context) {
  static_assert(rriSTATUS_ENTRY_LENGTH - offsetof(RSTE, syncRecordHead) == sync::kRecordLength);
  return *reinterpret_cast<sync::SyncRecord*>(entryOf(context)->syncRecordHead);
}

void buildKey(RWRK* context, sync::SyncKey& key) {
  const uint8_t* d = entryOf(context)->definition;
  // Starting from blanks leaves the queue name blank for a receiver or requester, and blanks
  // whatever the later copies do not reach. The number is then set to 0, as it must not hold
  // blanks.
  std::memset(&key, ' ', sizeof key);
  key.padNumber = 0;
  if (!receivingType(def::i32(d, def::kChannelType)))
    def::copyBlankPadded(key.transmissionQueue, def::text(d, def::kTransmissionQueueName),
                         sizeof key.transmissionQueue);
  def::copyBlankPadded(key.channelName, def::text(d, def::kChannelName), sizeof key.channelName);
  const char* partner = context->session->partnerQMgrName;
  // The partner's name is used when it is known and differs from this queue manager's. On QM1 with
  // partner QM2 the key holds QM2; with a blank partner or QM1 itself it holds the definition's
  // connection name. The choice decides which stored record is found.
  if (!blankText(partner, sizeof context->session->partnerQMgrName) && !localQmgr(context, partner))
    def::copyBlankPadded(key.connectionName, partner, sizeof context->session->partnerQMgrName);
  else
    def::copyBlankPadded(key.connectionName, def::text(d, def::kConnectionName),
                         sizeof key.connectionName);
}

void startRecord(sync::SyncRecord& record, const sync::SyncKey& key) {
  std::memset(&record, 0, sizeof record);
  record.key = key;
  record.version = sync::kSyncVersion;
  record.indoubt = 'N';
  record.length = sync::kRecordLength;
  record.savedState = sync::kNoSavedState;
}

xecReturnCode sendFlow(RWRK* context, uint8_t** segment, uint32_t bufferSize, uint32_t length) {
  RSES* s = context->session;
  // The length goes into the segment before the exits or the send see it.
  storeSegmentLength(*segment, length);
  if (s->exitCount[kSendExits] == 0) return sendSessionSegment(context, *segment, length);
  // The send chain may give its buffer back to the conversation for a larger one, and the
  // segment may lie in a loop's own buffer or a receive exit's: the chain runs on a
  // conversation buffer of bufferSize bytes of its own.
  void* area = nullptr;
  if (xecReturnCode rc = ccxAllocMem(s->conversation, 1, bufferSize, &area)) {
    rriCommsError(context);
    return rc;
  }
  auto* buffer = static_cast<uint8_t*>(area);
  // Requires length to be no more than bufferSize; nothing here checks it.
  std::memcpy(buffer, *segment, length);
  // The chain may change both the length and the buffer pointer, so the send and the free below
  // use the values it left.
  xecReturnCode rc = rriCallSndExit(context, bufferSize, &length, &buffer);
  if (rc == 0) rc = sendSessionSegment(context, buffer, length);
  if (buffer != nullptr) ccxFreeMem(s->conversation, buffer);
  return rc;
}

xecReturnCode receiveFlow(RWRK* context, uint8_t** buffer, uint8_t** data, uint32_t* length) {
  RSES* s = context->session;
  *buffer = *data = nullptr;
  // Once a buffer has been received it belongs to the caller, also when a later step here fails.
  xecReturnCode rc = ccxReceive(s->conversation, length, buffer, &s->retryFlag);
  if (rc != 0) {
    rriCommsError(context);
    return rc;
  }
  *data = *buffer;
  // Counts the length as it arrived, before an exit can change it.
  countSegmentReceived(s->statusEntry, *length);
  if (s->exitCount[kReceiveExits] > 0) {
    // The buffer holds the segment, and not always the longest one.
    rc = rriCallRcvExit(context, *length, length, *buffer, data);
    if (rc != 0) return rc;
  }
  // Checked after the exits, which may shorten the segment, and before the header fields are read.
  // A segment of 10 bytes, if shorter than the header, is recorded with code 18 and value 10.
  if (*length < rriTSH_LENGTH) return protocolError(context, 18, *length);
  uint8_t* seg = *data;
  // Either difference is enough to convert; a segment that matches in both is passed on unchanged.
  if (seg[rriTSH_OFFSET_BYTE_ORDER] != rriBYTE_ORDER_NATIVE ||
      load_le16(seg + rriTSH_OFFSET_CCSID) != s->ccsid) {
    uint8_t order;
    uint16_t ccsid;
    rc = rriConvert(context, seg, *length, rriBYTE_ORDER_NATIVE, s->ccsid, &order, &ccsid);
  }
  return rc;
}

bool qmgrStopping(RWRK* context) {
  uint32_t value = 0;
  uint16_t length = sizeof value;
  // A failed query counts as not stopping, so the channel carries on.
  if (xcsQueryValueForSubpool(context->subpool, xcsQV_NOTHING, &value, &length) != 0) return false;
  return value != 0;
}

void setStopping(RWRK* context) {
  RSTE* e = entryOf(context);
  // Stopped is final here: going back to stopping would undo a completed stop.
  if (e->state == rriSTATE_STOPPED) return;
  e->state = rriSTATE_STOPPING;
  if (def::i32(e->definition, def::kChannelType) == kClusterSender)
    rriUpdateCacheChannel(context, e->channelName, e->state);
}

void commitInsert(RWRK* context, const char* program, const uint8_t luw[8], char out[80]) {
  const uint8_t* d = entryOf(context)->definition;
  // The longest insert is 8 + 20 + 20 characters, 16 hex digits and 3 blanks, 67 in all, so it
  // fits the 80 bytes with its NUL. Bytes 01 AB print as 01AB.
  std::snprintf(out, 80, "%-8.8s %.20s %.20s %02X%02X%02X%02X%02X%02X%02X%02X", program,
                def::text(d, def::kChannelName), def::text(d, def::kConnectionName), luw[0],
                luw[1], luw[2], luw[3], luw[4], luw[5], luw[6], luw[7]);
}

uint32_t pendingReset(RWRK* context) {
  return uint32_t(def::i32(entryOf(context)->definition, kPendingResetOffset));
}

void clearPendingReset(RWRK* context) {
  uint8_t* d = entryOf(context)->definition;
  // Without a pending reset the definition file is not touched.
  if (def::i32(d, kPendingResetOffset) == 0) return;
  def::setI32(d, kPendingResetOffset, 0);
  // The reset may record its own error in the context, so the block is saved and put back: a
  // failed file update is logged but does not change the batch's outcome.
  const RERR kept = context->errorBlock;
  if (rrxResetChannel(def::text(d, def::kChannelName), 0, context) != 0)
    rrxReportError(context->subpool, &context->errorBlock, rrxDEST_ERROR_LOG);
  context->errorBlock = kept;
}

// Returns the code it records, so a caller can return the call directly.
xecReturnCode protocolError(RWRK* context, uint32_t code, uint32_t value) {
  const uint8_t* d = entryOf(context)->definition;
  rrxError(&context->errorBlock, rrcE_PROTOCOL_ERROR, int32_t(code), int32_t(value),
           int32_t(def::kChannelNameWidth), def::text(d, def::kChannelName), 0, nullptr, 0,
           nullptr);
  return rrcE_PROTOCOL_ERROR;
}

}  // namespace xk::batch
