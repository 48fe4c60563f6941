// The sync check at a channel's start: its sync record under the right key, a transmission
// queue that another channel left in doubt, and the resynchronisation of its own batch left in
// doubt with the partner (taking a committed migrated batch's messages off the queue).
#include <cstdlib>
#include <cstring>

#include "agent_services.h"
#include "batch.h"
#include "channel_context.h"
#include "conversation.h"
#include "definition_fields.h"
#include "error_segment.h"
#include "return_codes.h"
#include "segment_header.h"
#include "status_entry_layout.h"
#include "status_table.h"
#include "sync.h"
#include "trace.h"
#include "unique_tag.h"

namespace xk::batch {
namespace {

using sync::SyncKey;
using sync::SyncRecord;

constexpr uint32_t kResyncLength = 44, kResyncBody = 16, kResetLength = 36, kResetBody = 8;
constexpr size_t kCountersOffset = offsetof(RSTE, messages);

RSTE* entryOf(RWRK* context) { return reinterpret_cast<RSTE*>(context->session->statusEntry); }
const uint8_t* definitionOf(RWRK* context) { return entryOf(context)->definition; }
RSYN* handleOf(RWRK* context) { return static_cast<RSYN*>(context->session->syncHandle); }

xecReturnCode openIndex(RWRK* context) {
  if (context->session->syncHandle != nullptr) return 0;
  RSYN* h = nullptr;
  xecReturnCode rc = rrxOpenSync(rrxSYNC_OPEN_UPDATE, &h, context);
  if (rc == 0) context->session->syncHandle = h;
  return rc;
}

xecReturnCode readKey(RWRK* context, SyncKey& key, uint32_t* length, uint8_t* record) {
  return rrxReadSync(handleOf(context), rrxSYNC_READ_KEY, sync::kKeyLength,
                     reinterpret_cast<uint8_t*>(&key), nullptr, 0, length, record, context);
}

// Steps through the index from the start; visit gets each record and says whether to go on.
template <typename Visit>
xecReturnCode eachRecord(RWRK* context, const char* channelFilter, Visit visit) {
  SyncKey key;
  std::memset(&key, 0, sizeof key);
  for (;;) {
    SyncRecord r;
    uint32_t length = sizeof r;
    xecReturnCode rc = rrxReadSync(handleOf(context), rrxSYNC_READ_NEXT, sync::kKeyLength,
                                   reinterpret_cast<uint8_t*>(&key), channelFilter, 1, &length,
                                   reinterpret_cast<uint8_t*>(&r), context);
    if (rc == rrcE_NOT_FOUND) {
      context->errorBlock.reason = 0;
      return 0;
    }
    if (rc != 0 && rc != rrcW_TRUNCATED) return rc;
    if (!visit(r)) return 0;
  }
}

// A batch of this transmission queue left in doubt by another channel, or toward another
// partner, must be resolved first.
xecReturnCode checkQueueNotInDoubt(RWRK* context, const SyncKey& own) {
  const char* partner = context->session->partnerQMgrName;
  xecReturnCode found = 0;
  xecReturnCode rc = eachRecord(context, nullptr, [&](const SyncRecord& r) {
    if (r.indoubt != 'Y' || std::memcmp(r.key.transmissionQueue, own.transmissionQueue, 48) != 0)
      return true;
    const bool sameChannel = std::memcmp(r.key.channelName, own.channelName, 20) == 0;
    const bool sameConnection =
        def::sameText(r.key.connectionName, def::text(definitionOf(context), def::kConnectionName),
                      def::kConnectionNameWidth) ||
        def::sameText(r.key.connectionName, partner, sizeof context->session->partnerQMgrName);
    if (sameChannel && sameConnection) return true;
    rrxError(&context->errorBlock, rrcE_CHANNEL_INDOUBT, 0, 0, 20, r.key.channelName, 264,
             r.key.connectionName, 0, nullptr);
    found = rrcE_CHANNEL_INDOUBT;
    return false;
  });
  return rc != 0 ? rc : found;
}

// A channel without a record under its key drops what it kept under another, except a batch
// left in doubt there: that one is still to be resolved with the partner, so its key is handed
// back in *indoubt (found set) and the record kept.
xecReturnCode settleOtherKeys(RWRK* context, const SyncKey& own, SyncKey& indoubt, bool& found) {
  char name[20];
  std::memcpy(name, own.channelName, sizeof name);
  found = false;
  xecReturnCode failure = 0;
  xecReturnCode rc = eachRecord(context, name, [&](SyncRecord& r) {
    if (std::memcmp(&r.key, &own, sync::kIndexKeyLength) == 0) return true;
    if (r.indoubt == 'Y' && !found) {
      indoubt = r.key;
      found = true;
      return true;
    }
    failure = rriDeleteSync(handleOf(context), reinterpret_cast<uint8_t*>(&r), context);
    return failure == 0;
  });
  return rc != 0 ? rc : failure;
}

xecReturnCode ensureSyncBuffer(RSES* s, uint32_t length) {
  if (s->syncBufferLength >= length) return 0;
  auto* grown = static_cast<uint8_t*>(std::realloc(s->syncBuffer, length));
  if (grown == nullptr) return rrcE_NO_STORAGE;
  std::memset(grown + s->syncBufferLength, 0, length - s->syncBufferLength);
  s->syncBuffer = grown;
  s->syncBufferLength = length;
  return 0;
}

// Reads the record of the key into the session's buffer, growing it once when it is short.
xecReturnCode readWhole(RWRK* context, SyncKey& key) {
  RSES* s = context->session;
  uint32_t length = s->syncBufferLength;
  xecReturnCode rc = readKey(context, key, &length, s->syncBuffer);
  if (rc != rrcW_TRUNCATED) return rc;
  context->errorBlock.reason = 0;
  rc = ensureSyncBuffer(s, length);
  if (rc == 0) rc = readKey(context, key, &length, s->syncBuffer);
  return rc;
}

// The partner's answer to the resynchronisation: 0 when it is a well-formed status segment.
xecReturnCode resyncAnswer(RWRK* context, const uint8_t* answer, uint32_t length) {
  if (answer[rriTSH_OFFSET_CONTROL] & rriCTL_ENDING) {
    rriAnalyseErrorSegment(context, length, answer);
    rrxReportError(context->subpool, &context->errorBlock, rrxDEST_ERROR_LOG);
    rrxError(&context->errorBlock, rrcE_BIND_FAILED, 0, 0, int32_t(def::kChannelNameWidth),
             def::text(definitionOf(context), def::kChannelName), 0, nullptr, 0, nullptr);
    return rrcE_BIND_FAILED;
  }
  if (answer[rriTSH_OFFSET_TYPE] != rriSEG_STATUS)
    return protocolError(context, 10, answer[rriTSH_OFFSET_TYPE]);
  return 0;
}

// A reset waiting in the definition tells the partner the number that the next message carries.
xecReturnCode announceReset(RWRK* context, const uint8_t luw[8]) {
  const uint32_t reset = pendingReset(context);
  if (reset == 0) return 0;
  uint8_t segment[kResetLength];
  fillSegmentHeader(segment, rriSEG_RESET, 0, context->session->ccsid);
  std::memcpy(segment + rriTSH_OFFSET_IDENTIFIER, luw, 8);
  store_le32(segment + 28, kResetBody);
  store_le32(segment + 32, reset);
  uint8_t* out = segment;
  return sendFlow(context, &out, kResetLength, kResetLength);
}

// A migrated batch has no unit of work behind it: once the partner has it, its messages, listed
// in the record read into the session's buffer, are taken off the transmission queue here.
xecReturnCode removeMigratedBatch(RWRK* context) {
  RSES* s = context->session;
  const uint8_t* definition = definitionOf(context);
  const auto& read = *reinterpret_cast<const SyncRecord*>(s->syncBuffer);
  return removeBatchMessages(context, s->transmissionQueue,
                             def::text(definition, def::kTransmissionQueueName), read.msgids,
                             storedMessageCount(read, s->syncBufferLength),
                             [&] { return rriReopenTransmissionQueue(context, definition); });
}

}  // namespace
}  // namespace xk::batch

using namespace xk;
using namespace xk::batch;

XCS_BEGIN_C

xecReturnCode rriAccessSync(RSES* session, uint32_t* length, uint8_t* record, uint8_t* key,
                            RWRK* context) {
  FunctionTrace trace(fn::rriAccessSync);
  // Every channel process shares the status table that the working record lies in.
  if (context->statusTable == nullptr) {
    if (xecReturnCode rc = rrxAccessStatusTable(0, context)) return trace.exit(rc);
  }
  status::TableLock lock(context);
  if (lock.result() != 0) return trace.exit(lock.result());
  uint8_t* entry = session->statusEntry;
  uint8_t counters[rriSTATUS_ENTRY_LENGTH - kCountersOffset];
  std::memcpy(counters, entry + kCountersOffset, sizeof counters);
  SyncKey& k = *reinterpret_cast<SyncKey*>(key);
  buildKey(context, k);
  xecReturnCode rc = readKey(context, k, length, record);
  if (rc == rrcE_NOT_FOUND) {
    // A record kept under the connection name moves to the partner's name when not in doubt.
    SyncKey old = k;
    std::memset(old.connectionName, ' ', sizeof old.connectionName);
    def::copyBlankPadded(old.connectionName, def::text(definitionOf(context), def::kConnectionName),
                         sizeof old.connectionName);
    if (std::memcmp(old.connectionName, k.connectionName, sizeof old.connectionName) != 0) {
      context->errorBlock.reason = 0;
      SyncRecord moved;
      uint32_t movedLength = sizeof moved;
      if (readKey(context, old, &movedLength, reinterpret_cast<uint8_t*>(&moved)) == 0 &&
          moved.indoubt == 'N') {
        SyncRecord fresh = moved;
        fresh.key = k;
        rc = rrxWriteSync(handleOf(context), reinterpret_cast<uint8_t*>(&fresh),
                          rrxSYNC_WRITE_STATUS, context);
        if (rc == 0) rc = rriCommit(context, "runxkchl");
        if (rc == 0) rc = rriDeleteSync(handleOf(context), reinterpret_cast<uint8_t*>(&moved), context);
        if (rc == 0) {
          k = fresh.key;
          rc = readKey(context, k, length, record);
        }
      } else {
        context->errorBlock.reason = 0;
        rc = rrcE_NOT_FOUND;
      }
    }
  }
  std::memcpy(entry + kCountersOffset, counters, sizeof counters);
  return trace.exit(rc);
}

xecReturnCode rriResyncChannel(RWRK* context, uint8_t* record) {
  FunctionTrace trace(fn::rriResyncChannel);
  RSES* s = context->session;
  SyncRecord& r = *reinterpret_cast<SyncRecord*>(record);
  uint8_t segment[kResyncLength];
  fillSegmentHeader(segment, rriSEG_RESYNC, rriCTL_ANSWER_REQUESTED, s->ccsid);
  std::memcpy(segment + rriTSH_OFFSET_IDENTIFIER, r.batchLuw, 8);
  store_le32(segment + 28, kResyncBody);
  store_le32(segment + 32, r.batchSequence);
  std::memcpy(segment + 36, r.batchLuw, 8);
  uint8_t* out = segment;
  xecReturnCode rc = sendFlow(context, &out, kResyncLength, kResyncLength);
  if (rc != 0) return trace.exit(rc);
  uint8_t* buffer = nullptr;
  uint8_t* answer = nullptr;
  uint32_t length = 0;
  rc = receiveFlow(context, &buffer, &answer, &length);
  if (rc == 0) rc = resyncAnswer(context, answer, length);
  const bool partnerHasBatch = rc == 0 && !(answer[rriTSH_OFFSET_CONTROL] & rriCTL_ERROR);
  if (buffer != nullptr) ccxFreeMem(s->conversation, buffer);
  // Without a clear answer the batch stays in doubt and the channel ends.
  if (rc != 0) return trace.exit(rc);
  if (partnerHasBatch) {
    if (r.migrated) {
      if (xecReturnCode removed = removeMigratedBatch(context)) return trace.exit(removed);
    }
    r.committedSequence = r.batchSequence;
    std::memcpy(r.committedLuw, r.batchLuw, 8);
  } else {
    r.batchSequence = r.committedSequence;
    std::memcpy(r.batchLuw, r.committedLuw, 8);
  }
  SyncRecord stored;
  uint32_t storedLength = sizeof stored;
  SyncKey key = r.key;
  if (readKey(context, key, &storedLength, reinterpret_cast<uint8_t*>(&stored)) == rrcE_NOT_FOUND) {
    context->errorBlock.reason = 0;
    return trace.exit(0);
  }
  r.indoubt = 'N';
  r.length = sync::kRecordLength;
  r.batchMessages = 0;
  r.msgidsLength = 0;
  rc = rrxWriteSync(handleOf(context), record, rrxSYNC_RESOLVE, context);
  if (rc == 0) rc = rriCommit(context, "runxkchl");
  return trace.exit(rc);
}

xecReturnCode rriCheckSync(RWRK* context) {
  FunctionTrace trace(fn::rriCheckSync);
  RSES* s = context->session;
  xecReturnCode rc = openIndex(context);
  SyncKey key;
  buildKey(context, key);
  if (rc == 0 && !(context->agentFlags & rriAGENT_CLUSTER_CACHE))
    rc = checkQueueNotInDoubt(context, key);
  const uint32_t batchSize = uint32_t(def::i32(definitionOf(context), def::kBatchSize));
  uint32_t length = sync::kLegacyRecordSize + sync::kMsgIdLength * batchSize;
  if (rc == 0 && ensureSyncBuffer(s, length) != 0) {
    rrxError(&context->errorBlock, rrcE_NO_STORAGE, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    rc = rrcE_NO_STORAGE;
  }
  if (rc == 0) {
    rc = rriAccessSync(s, &length, s->syncBuffer, reinterpret_cast<uint8_t*>(&key), context);
    if (rc == rrcW_TRUNCATED) {
      context->errorBlock.reason = 0;
      rc = ensureSyncBuffer(s, length);
      if (rc == 0) rc = rriAccessSync(s, &length, s->syncBuffer, reinterpret_cast<uint8_t*>(&key), context);
    }
  }
  SyncRecord& working = workingRecord(context);
  if (rc == rrcE_NOT_FOUND) {
    context->errorBlock.reason = 0;
    SyncKey other;
    bool indoubt = false;
    rc = settleOtherKeys(context, key, other, indoubt);
    if (rc == 0 && indoubt) rc = readWhole(context, other);
    else if (rc == 0) startRecord(*reinterpret_cast<SyncRecord*>(s->syncBuffer), key);
  }
  if (rc != 0) return trace.exit(rc);
  auto* read = reinterpret_cast<SyncRecord*>(s->syncBuffer);
  read->channelType = def::i32(definitionOf(context), def::kChannelType);
  std::memcpy(&working, read, offsetof(SyncRecord, reserved1));
  if (working.indoubt == 'Y') rc = rriResyncChannel(context, reinterpret_cast<uint8_t*>(&working));
  if (rc == 0) xcsGetUniqueTag(working.batchLuw, context->subpool);
  if (rc == 0) rc = announceReset(context, working.batchLuw);
  return trace.exit(rc);
}

XCS_END_C
