// Sync records: open and close of the sync index, and the read, write, resolve and delete of a
// channel's record in its scratch pad.
#include <algorithm>
#include <cstring>

#include "agent_services.h"
#include "byte_codec.h"
#include "channel_context.h"
#include "function_ids.h"
#include "qm_services.h"
#include "return_codes.h"
#include "storage.h"
#include "sync.h"
#include "sync_convert.h"
#include "sync_handle.h"
#include "trace.h"
#include "xkrc.h"

using namespace xk;
using namespace xk::sync;

namespace {

// Keeps sync records in scratch pads and finds them through the index: a key leads to a pad
// number, the number to a pad, and the pad's bytes land in the handle's buffer, where records are
// built, converted and corrected. A read goes through getKey, openPad, queryPad and deliver; a
// write opens or creates the pad, updates it and, for an in-doubt batch, prepares the unit of
// work. A resolve compares the stored record with the partner's before it settles that unit. The
// steps share the handle's open index, open pad and buffer, so each depends on the one before it.
SyncRecord recordOf(const uint8_t* bytes) {
  SyncRecord r;
  std::memcpy(&r, bytes, sizeof r);
  return r;
}

bool luwEqual(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 8) == 0; }

// The stored record behind the pad header of the last query; false when the pad holds fewer
// bytes than a record.
bool storedRecord(const RSYN* h, SyncRecord& r) {
  // padLength belongs to the last query, so queryPad has to run on the open pad before this is
  // called.
  if (h->padLength < kPadHeaderLength + kRecordLength) return false;
  r = recordOf(h->buffer + kPadHeaderLength);
  return true;
}

// The resolve of an in-doubt record to the state that the partner reports in `next`: commit
// when its last committed batch is the one in doubt, back out when it is the one committed
// before. Equal sequence numbers (after a wrap or a reset) leave the choice to the LUW
// identifiers; what fits neither, or both, is not settled.
xecReturnCode resolveAction(const SyncRecord& next, const SyncRecord& stored, int32_t& action) {
  // With batch 8 in doubt and 7 committed, a partner that reports 8 gives commit, 7 gives back
  // out, and 6 matches neither and fails.
  const bool asIndoubt = next.committedSequence == stored.batchSequence;
  const bool asCommitted = next.committedSequence == stored.committedSequence;
  if (asIndoubt && asCommitted) {
    const bool luwIndoubt = luwEqual(next.committedLuw, stored.batchLuw);
    const bool luwCommitted = luwEqual(next.committedLuw, stored.committedLuw);
    // Identifiers that match both sides or neither decide nothing. The error keeps resolveRecord
    // from calling resolvePad, so the unit stays in doubt.
    if (luwIndoubt == luwCommitted) return rrcE_RESOLVE_SCRATCHPAD_FAILED;
    action = luwIndoubt ? kResolveCommit : kResolveBackout;
    return 0;
  }
  if (!asIndoubt && !asCommitted) return rrcE_RESOLVE_SCRATCHPAD_FAILED;
  action = asIndoubt ? kResolveCommit : kResolveBackout;
  return 0;
}

// Called only after openPad, because the error carries the pad name held in the handle.
xecReturnCode unresolvable(RWRK* context, RSYN* h) {
  rrxError(&context->errorBlock, rrcE_RESOLVE_SCRATCHPAD_FAILED, XKRC_UNEXPECTED_ERROR, 0, 48,
           h->padName, 48, context->qmgrName, 0, nullptr);
  return rrcE_RESOLVE_SCRATCHPAD_FAILED;
}

xecReturnCode writeRecord(RWRK* context, RSYN* h, SyncKey& key, const uint8_t* record,
                          uint32_t action) {
  bool missing = false;
  xecReturnCode rc = openPad(context, h, key.padNumber, &missing);
  // A missing pad is no error here: openPad returns 0 with the flag set, and the first write of a
  // key makes its pad.
  if (rc == 0 && missing) rc = createPad(context, h, key.padNumber, kRecordLength);
  if (rc != 0) return rc;
  std::memcpy(h->buffer + kPadHeaderLength, record, kRecordLength);
  // deliver compares these bytes with the key it looked up and answers rrcE_NOT_FOUND when they
  // differ.
  std::memcpy(h->buffer + kPadHeaderLength, &key, kKeyLength);
  // With the current version in place, deliver takes the record as it is and does not pass it to
  // convertSyncRecord.
  store_le32(h->buffer + kPadHeaderLength + offsetof(SyncRecord, version), kSyncVersion);
  h->buffer[kPadHeaderLength + offsetof(SyncRecord, migrated)] = 0;
  // The buffer serves every pad of the handle, so bytes of an earlier query, such as message
  // identifiers, could otherwise go out behind the record.
  std::memset(h->buffer + kPadHeaderLength + kRecordLength, 0, kPadTail);
  int32_t reason = 0;
  // Only rrxSYNC_WRITE_NOW takes effect at once. Other actions join the connection's unit of work,
  // which is what a later prepare or back out acts on.
  const int32_t options = action == rrxSYNC_WRITE_NOW ? kUpdateNow : kUpdateInUnit;
  rc = updatePad(context, h, options, kPadBufferLength, &reason);
  if (rc != 0) {
    // When a channel starts, a pad held by someone else means that the channel is in use; for
    // other actions the code from updatePad stands.
    if (action == rrxSYNC_WRITE_START && reason == XKRC_OBJECT_IN_USE) rc = rrcE_CHANNEL_IN_USE;
    rrxError(&context->errorBlock, rc, reason, 0, 48, h->padName, 48, context->qmgrName, 0,
             nullptr);
    return rc;
  }
  if (action != rrxSYNC_INDOUBT) return 0;
  int32_t compCode = 0;
  // The prepare names the connection and not the pad, so it covers the whole current unit of work
  // and must follow the update.
  lpiSPIPrepare(context->connectionHandle, &compCode, &reason);
  if (compCode == XKCC_FAILED) {
    rrxError(&context->errorBlock, rrcE_PREPARE_SCRATCHPAD_FAILED, reason, 0, 48,
             context->qmgrName, 0, nullptr, 0, nullptr);
    return rrcE_PREPARE_SCRATCHPAD_FAILED;
  }
  return 0;
}

xecReturnCode resolveRecord(RWRK* context, RSYN* h, SyncKey& key, const uint8_t* record,
                            uint32_t action) {
  bool missing = false;
  xecReturnCode rc = openPad(context, h, key.padNumber, &missing);
  if (rc == 0 && missing) return unresolvable(context, h);
  // Both storedRecord and padPrepared read the result of this query, so it comes before either
  // test.
  if (rc == 0) rc = queryPad(context, h);
  if (rc != 0) return rc;
  SyncRecord stored;
  if (!storedRecord(h, stored)) return unresolvable(context, h);
  if (stored.migrated) {
    // No unit of work stands behind a migrated record: the new state is written at once.
    std::memcpy(h->buffer + kPadHeaderLength, record, kRecordLength);
    std::memcpy(h->buffer + kPadHeaderLength, &key, kKeyLength);
    // Once the mark is cleared, the next resolve of this record goes through its unit of work, and
    // deliver returns the fixed-length record without a list.
    h->buffer[kPadHeaderLength + offsetof(SyncRecord, migrated)] = 0;
    std::memset(h->buffer + kPadHeaderLength + kRecordLength, 0, kPadTail);
    int32_t reason = 0;
    rc = updatePad(context, h, kUpdateNow, kPadBufferLength, &reason);
    if (rc != 0)
      rrxError(&context->errorBlock, rc, reason, 0, 48, h->padName, 48, context->qmgrName, 0,
               nullptr);
    return rc;
  }
  // Without a prepared unit there is nothing to commit or back out, and the request fails instead
  // of passing as done.
  if (!padPrepared(h)) return unresolvable(context, h);
  // rrxSYNC_BACKOUT keeps this value without looking at the sequence numbers; only rrxSYNC_RESOLVE
  // compares the two records.
  int32_t resolve = kResolveBackout;
  if (action == rrxSYNC_RESOLVE && resolveAction(recordOf(record), stored, resolve) != 0)
    return unresolvable(context, h);
  return resolvePad(context, h, resolve);
}

// The stored record as a reader sees it; rrcE_NOT_FOUND when the pad holds no record of the key.
xecReturnCode deliver(RWRK* context, RSYN* h, const SyncKey& key, uint32_t* length,
                      uint8_t* out) {
  SyncRecord r;
  if (!storedRecord(h, r) || std::memcmp(&r.key, &key, kKeyLength) != 0) return rrcE_NOT_FOUND;
  uint8_t* stored = h->buffer + kPadHeaderLength;
  uint32_t present = h->padLength - kPadHeaderLength;
  uint32_t recordLength = kRecordLength;
  if (r.version != kSyncVersion) {
    auto lookup = [context](const char* name, int32_t& type) {
      return definedChannelType(context, name, type);
    };
    // The conversion changes the buffer and not the pad, so a record of another version is
    // converted again at each read until it is next written.
    xecReturnCode rc = convertSyncRecord(stored, present, sizeof h->buffer - kPadHeaderLength,
                                         &recordLength, lookup);
    if (rc == rrcE_CHANNEL_NOT_FOUND) {
      // The failed lookup is part of a normal outcome here, so its reason is cleared from the
      // error block before the leftover record is deleted.
      context->errorBlock.reason = 0;
      // The key in the buffer is still intact, since the conversion gives up on the lookup before
      // it writes there. rriDeleteSync copies the key out before its own query overwrites the
      // buffer.
      rriDeleteSync(h, stored, context);
      return rrcE_NOT_FOUND;
    }
    if (rc != 0) {
      rrxError(&context->errorBlock, rc, 0, 0, 48, h->padName, 0, nullptr, 0, nullptr);
      return rc;
    }
    r = recordOf(stored);
  }
  if (r.indoubt != 'Y' && r.indoubt != 'N') return rrcE_NOT_FOUND;
  if (r.migrated) {
    // Returned as stored, with the whole message-id list that was kept.
    recordLength = std::min<uint32_t>(r.length, present);
    // Raising the length to a whole record stays within the queried bytes, because storedRecord
    // has already required that many.
    recordLength = std::max(recordLength, kRecordLength);
  } else {
    recordLength = kRecordLength;
    // The pad header outranks the stored flag. A back out would have restored the earlier record,
    // so a 'Y' without a prepared unit can only come from a batch that was committed.
    if (padPrepared(h)) {
      r.indoubt = 'Y';
    } else if (r.indoubt == 'Y') {
      // The in-doubt batch was committed since it was written.
      r.indoubt = 'N';
      // A stored 'Y' with batch 8 and committed 7 thus reaches the reader as 'N' with committed 8,
      // no batch messages and no list.
      r.committedSequence = r.batchSequence;
      std::memcpy(r.committedLuw, r.batchLuw, sizeof r.committedLuw);
      r.batchMessages = 0;
      r.msgidsLength = 0;
      r.length = uint16_t(kRecordLength);
    }
    // The corrected record goes into the buffer, from which the caller's copy is taken; the pad
    // keeps the old state until the next write.
    std::memcpy(stored, &r, sizeof r);
  }
  // Nothing is copied when the room is too small. In a scan the caller's key has already moved to
  // this record, so a repeat with more room has to use rrxSYNC_READ_KEY.
  if (recordLength > *length) {
    *length = recordLength;
    return rrcW_TRUNCATED;
  }
  std::memcpy(out, stored, recordLength);
  *length = recordLength;
  return 0;
}

// A null filter lets every channel pass. The comparison covers the full field width, so a filter
// has to be padded like the name in the key.
bool otherChannel(const SyncKey& key, const char* filter) {
  return filter != nullptr && std::memcmp(key.channelName, filter, sizeof key.channelName) != 0;
}

}  // namespace

XCS_BEGIN_C

xecReturnCode rrxOpenSync(uint32_t mode, RSYN** handle, RWRK* context) {
  FunctionTrace trace(xk::fn::rrxOpenSync);
  *handle = nullptr;
  if (context->connectionHandle == -1) {
    rrxError(&context->errorBlock, XKRC_HCONN_ERROR, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return trace.exit(XKRC_HCONN_ERROR);
  }
  std::string path;
  if (xecReturnCode rc = indexPath(context, path)) return trace.exit(rc);
  void* storage = nullptr;
  xecReturnCode rc = xcsGetMem(xk::fn::rrxOpenSync, sizeof(RSYN), 0, &storage);
  if (rc != 0) {
    rrxError(&context->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return trace.exit(rc);
  }
  RSYN* h = static_cast<RSYN*>(storage);
  // The buffer is left uncleared: padLength 0 makes storedRecord refuse it until the first query.
  // The zeros also terminate the path and mark the index as closed.
  std::memset(h, 0, offsetof(RSYN, buffer));
  std::memcpy(h->eyeCatcher, RSYN_EYECATCHER, 4);
  std::strncpy(h->path, path.c_str(), sizeof h->path - 1);
  h->update = mode == rrxSYNC_OPEN_UPDATE;
  // The zero from the clearing above would pass for an open pad, so the closed value is set
  // explicitly.
  h->padHandle = -1;
  rc = openIndex(h, context);
  if (rc != 0) {
    xcsFreeMem(xk::component::kRemoteQueueProcessor, h);
    return trace.exit(rc);
  }
  *handle = h;
  return trace.exit(0);
}

xecReturnCode rrxCloseSync(void* handle, RWRK* context) {
  FunctionTrace trace(xk::fn::rrxCloseSync);
  RSYN* h = static_cast<RSYN*>(handle);
  if (!validHandle(h)) return trace.exit(badHandle(xk::fn::rrxCloseSync, context));
  closePad(context, h);
  closeIndex(h);
  // The mark has to be set while the block is still owned; validHandle no longer accepts these
  // bytes afterwards.
  h->eyeCatcher[0] = '?';
  return trace.exit(xcsFreeMem(xk::component::kRemoteQueueProcessor, h));
}

xecReturnCode rrxReadSync(RSYN* h, uint32_t mode, uint32_t keyLength, uint8_t* keyBytes,
                          const char* channelFilter, uint32_t keepOpen, uint32_t* length,
                          uint8_t* record, RWRK* context) {
  FunctionTrace trace(xk::fn::rrxReadSync);
  if (!validHandle(h) || keyLength < kKeyLength)
    return trace.exit(badHandle(xk::fn::rrxReadSync, context));
  SyncKey key;
  std::memcpy(&key, keyBytes, sizeof key);
  // In a scan, key is the cursor: each pass looks for the entry after the last one found, so
  // skipped entries cannot come up again, and the end of the index leaves through rrcE_NOT_FOUND.
  for (;;) {
    xecReturnCode rc = getKey(context, h, false, mode, keepOpen != 0, key);
    if (rc != 0) return trace.exit(rc);
    if (mode != rrxSYNC_READ_KEY) std::memcpy(keyBytes, &key, sizeof key);
    // The filter is applied before the pad is opened, so pads of other channels are not touched.
    if (mode != rrxSYNC_READ_KEY && otherChannel(key, channelFilter)) continue;
    bool missing = false;
    rc = openPad(context, h, key.padNumber, &missing);
    // A successful migration leaves the new pad open under the handle, so the query below works
    // for both cases.
    if (rc == 0 && missing) rc = migrateSyncQMsg(context, h, key);
    if (rc == 0) rc = queryPad(context, h);
    if (rc == 0) rc = deliver(context, h, key, length, record);
    // In a scan, a key without a usable record is passed over; any other result, truncation
    // included, ends the call.
    if (rc == rrcE_NOT_FOUND && mode != rrxSYNC_READ_KEY) continue;
    return trace.exit(rc);
  }
}

xecReturnCode rrxWriteSync(RSYN* h, uint8_t* record, uint32_t action, RWRK* context) {
  FunctionTrace trace(xk::fn::rrxWriteSync);
  if (!validHandle(h)) return trace.exit(badHandle(xk::fn::rrxWriteSync, context));
  store_le32(record + offsetof(SyncRecord, version), kSyncVersion);
  SyncKey key;
  std::memcpy(&key, record, sizeof key);
  // Number 0 means that the caller does not know the pad yet. The number found or newly assigned
  // goes back into the caller's record, so later writes with it skip the index.
  if (key.padNumber == 0) {
    if (xecReturnCode rc = getKey(context, h, true, rrxSYNC_READ_KEY, false, key))
      return trace.exit(rc);
    std::memcpy(record, &key, sizeof key);
  }
  if (action == rrxSYNC_BACKOUT || action == rrxSYNC_RESOLVE)
    return trace.exit(resolveRecord(context, h, key, record, action));
  return trace.exit(writeRecord(context, h, key, record, action));
}

xecReturnCode rriDeleteSync(RSYN* h, uint8_t* record, RWRK* context) {
  FunctionTrace trace(xk::fn::rriDeleteSync);
  if (!validHandle(h)) return trace.exit(badHandle(xk::fn::rriDeleteSync, context));
  SyncKey key;
  std::memcpy(&key, record, sizeof key);
  if (key.padNumber == 0) {
    xecReturnCode rc = getKey(context, h, false, rrxSYNC_READ_KEY, false, key);
    // A key that is not in the index has nothing to delete, which counts as success.
    if (rc == rrcE_NOT_FOUND) return trace.exit(0);
    if (rc != 0) return trace.exit(rc);
  }
  bool missing = false;
  xecReturnCode rc = openPad(context, h, key.padNumber, &missing);
  if (rc == 0 && !missing) {
    rc = queryPad(context, h);
    // A prepared unit is backed out and the pad closed before the delete. The index key goes last,
    // so after a failure the pad can still be found and the delete repeated.
    if (rc == 0 && padPrepared(h)) rc = resolvePad(context, h, kResolveBackout);
    if (rc == 0) rc = closePad(context, h);
    int32_t compCode = 0, reason = 0;
    if (rc == 0) lpiSPIDeleteScratchPad(context->connectionHandle, h->padName, &compCode, &reason);
    if (rc == 0 && compCode == XKCC_FAILED) {
      rrxError(&context->errorBlock, rrcE_DELETE_SCRATCHPAD_FAILED, reason, 0, 48, h->padName,
               48, context->qmgrName, 0, nullptr);
      rc = rrcE_DELETE_SCRATCHPAD_FAILED;
    }
  }
  if (rc != 0) return trace.exit(rc);
  if (h->update) return trace.exit(removeKey(context, h, key));
  // A handle opened for reading has its index open without update mode, so the key is removed
  // through a second, short-lived handle.
  RSYN* updater = nullptr;
  rc = rrxOpenSync(rrxSYNC_OPEN_UPDATE, &updater, context);
  if (rc != 0) return trace.exit(rc);
  // getKey overwrites the key that it is given, so the search works on a copy and the removal uses
  // the original.
  SyncKey probe = key;
  rc = getKey(context, updater, false, rrxSYNC_READ_KEY, true, probe);
  if (rc == 0) rc = removeKey(context, updater, key);
  else if (rc == rrcE_NOT_FOUND) rc = 0;
  rrxCloseSync(updater, context);
  return trace.exit(rc);
}

XCS_END_C
