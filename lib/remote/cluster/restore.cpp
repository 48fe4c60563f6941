// The restore of the cache from the repository queue: the checkpoint records, then the object
// records, replayed entry by entry. Every entry is checked against the bytes got before any
// of it is used; a bad one ends the restore with 0x20009421 and leaves the cache unready.
#include <cstring>
#include <vector>

#include "cache_internal.h"
#include "cluster_cache.h"
#include "return_codes.h"
#include "trace.h"

namespace xk::cache {

int32_t getMessage(RWRK* context, CacheHandle& h, const uint8_t* correl, const uint8_t* msgId,
                   int32_t getOptions, uint32_t bufferLength, int32_t* dataLength, uint8_t* gotId);

namespace {

// Both identifiers are padded with blanks to 24 characters, since they are passed as plain bytes
// without a length.
constexpr char kCheckpointCorrel[] = "CACHE_CHECKPOINT_RECORD ";
constexpr char kObjectCorrel[] = "CACHE_OBJECT_RECORD     ";
constexpr int32_t kNoMessage = 2033;
constexpr int32_t kTruncated = 2080;
constexpr uint32_t kTbdCommand = 1027;

// Shared exit for entries that fail a check: it reports at most the first 200 bytes, fewer when
// fewer are available, and records the error that the callers return.
xecReturnCode badEntry(RWRK* context, const uint8_t* entry, uint32_t available) {
  report(xk::fn::rfiRestoreObject, rrcE_INVALID_ACTION_CODE, "Invalid action code", entry,
         available < 200 ? available : 200);
  return recordError(context, rrcE_INVALID_ACTION_CODE);
}

// The record length an entry of this action must carry, from the bytes of the entry; 0 when
// they do not hold it.
uint32_t expectedRecordLength(char action, const uint8_t* record, uint32_t bytes) {
  switch (action) {
    case 'A':
    case 'B': {
      // The fixed part must be present before the length word and the exit list length are read
      // from it. The limit on exits also keeps the sum below from wrapping.
      if (bytes < kClqmgrFixedLength) return 0;
      auto* m = reinterpret_cast<const ClqmgrRecord*>(record);
      uint32_t exits;
      std::memcpy(&exits, record + kExitListsLengthAt, 4);
      if (m->lengthWord != kClqmgrLengthWord || exits > kMaxExitListsLength) return 0;
      return kClqmgrFixedLength + exits;
    }
    case 'C':
    case 'D':
      if (bytes < sizeof(ClqRecord)) return 0;
      return reinterpret_cast<const ClqRecord*>(record)->lengthWord == kClqLengthWord ? sizeof(ClqRecord) : 0;
    case 'E':
    case 'F': {
      if (bytes < sizeof(ClsubRecord)) return 0;
      uint32_t length = reinterpret_cast<const ClsubRecord*>(record)->length;
      // This length comes from the record itself and is only checked against the minimum here; the
      // caller compares it with the bytes of the entry.
      return length >= sizeof(ClsubRecord) ? length : 0;
    }
    default:
      return 0;
  }
}

}  // namespace

xecReturnCode replayEntries(RWRK* context, CacheHandle& h, uint32_t options, const uint8_t* data,
                            uint32_t length) {
  // Entries lie end to end: with 100 bytes and entries of 60 and 40, at goes 0, 60, 100. An empty
  // message replays nothing and returns 0.
  for (uint32_t at = 0; at < length;) {
    if (length - at < sizeof(EntryHeader)) return badEntry(context, data + at, length - at);
    uint16_t entry;
    std::memcpy(&entry, data + at, 2);
    // The lower bound makes at advance on each pass, and the upper one keeps an entry inside the
    // message.
    if (entry < sizeof(EntryHeader) || entry > length - at) return badEntry(context, data + at, length - at);
    // Entries replayed before a failing one stay in the cache; nothing here takes them back.
    xecReturnCode rc = rfiRestoreObject(context, &h, options, data + at, entry);
    if (rc != 0) return rc;
    at += entry;
  }
  return 0;
}

namespace {

// Browses the records of one kind in queue order and replays each.
xecReturnCode browseKind(RWRK* context, CacheHandle& h, const char* correl, uint32_t options,
                         bool objects) {
  // Changes only after a successful get, so a get repeated because of truncation asks in the same
  // way as before.
  int32_t getOptions = 0x10;
  for (;;) {
    int32_t got = 0;
    int32_t r = getMessage(context, h, reinterpret_cast<const uint8_t*>(correl), nullptr, getOptions,
                           h.bufferSize, &got, h.messageId);
    // The buffer was too small: got now holds the message's length, which goes to
    // rfiCheckMsgBuffer before the get is tried again.
    if (r == kTruncated) {
      xecReturnCode rc = rfiCheckMsgBuffer(context, &h, uint32_t(got));
      if (rc != 0) return rc;
      continue;
    }
    // The normal end of a kind, also when the queue holds no record of it.
    if (r == kNoMessage) return 0;
    if (r != 0) return recordError(context, rrcE_XKGET_FAILED, r, 2, "SYSTEM.CLUSTER.REPOSITORY.QUEUE",
                                   context->qmgrName);
    getOptions = 0x20;
    debugPrint(h, objects ? "XKGET Object\n" : "XKGET Checkpoint\n");
    if (objects) ++h.objectRecords;
    // Bounded by the length got, not by the buffer size, because the buffer may hold older bytes
    // beyond it.
    xecReturnCode rc = replayEntries(context, h, options, h.buffer, uint32_t(got));
    if (rc != 0) return rc;
  }
}

}  // namespace
}  // namespace xk::cache

using namespace xk::cache;

XCS_BEGIN_C

xecReturnCode rfiRestoreObject(RWRK* context, void* handle, uint32_t options,
                               const uint8_t* entry, uint32_t available) {
  xk::FunctionTrace trace(xk::fn::rfiRestoreObject);
  if (available < sizeof(EntryHeader)) return trace.exit(badEntry(context, entry, available));
  char action = char(entry[2]);
  uint16_t length;
  std::memcpy(&length, entry, 2);
  if (length > available) return trace.exit(badEntry(context, entry, available));
  const uint8_t* record = entry + 4;
  uint32_t bytes = length - 4;
  uint32_t rl = expectedRecordLength(action, record, bytes);
  // A zero means an unknown action or a record that contradicts its own kind. The comparison with
  // bytes must come before the subtraction below, which relies on rl not being larger.
  if (rl == 0 || rl > bytes) return trace.exit(badEntry(context, entry, available));
  uint32_t n = 0;
  bool withClusters = action == 'A' || action == 'C';
  if (withClusters) {
    if (bytes - rl < 4) return trace.exit(badEntry(context, entry, available));
    std::memcpy(&n, record + rl, 4);
    // Dividing the space left avoids the overflow that multiplying a huge n could cause. If 250
    // bytes followed the count and a cluster record took 100, n could be at most 2.
    if (n > (bytes - rl - 4) / sizeof(ClusterRecord)) return trace.exit(badEntry(context, entry, available));
  }
  // The cache keeps the record: replay from an aligned private copy of the entry's bytes.
  std::vector<uint8_t> copy(record, record + bytes);
  auto* clusters = reinterpret_cast<ClusterRecord*>(copy.data() + rl + 4);
  using AddFn = xecReturnCode (*)(RWRK*, void*, uint32_t, void*, void*, void**);
  xecReturnCode rc = 0;
  void* result = nullptr;
  switch (action) {
    case 'A':
    case 'C': {
      AddFn add = action == 'A' ? rfxAddCLQMGR : rfxAddCLQ;
      // The first call adds the record with its first cluster, or with none when n is 0. Each
      // later call passes the record returned in result with one more cluster, so n = 3 makes
      // three calls and a failure stops the series.
      rc = add(context, handle, options, copy.data(), n > 0 ? &clusters[0] : nullptr, &result);
      for (uint32_t i = 1; rc == 0 && i < n; ++i)
        rc = add(context, handle, options, result, &clusters[i], &result);
      if (rc == 0 && action == 'A') {
        auto* m = static_cast<ClqmgrRecord*>(result);
        // Only a queue manager entry gets here, since result is a ClqmgrRecord for action A alone.
        // The command is written once all its clusters are in.
        if ((m->flags & kTbd) != 0 && (load(m->status) & kLive) != 0) {
          // One byte longer than the name and zero filled, so a name of full length is still
          // terminated.
          char channel[kChannelNameLength + 1] = {};
          std::memcpy(channel, m->channel, kChannelNameLength);
          rriWriteChannelCommand(channel, "SYSTEM.CLUSTER.COMMAND.QUEUE", kTbdCommand, context);
        }
      }
      break;
    }
    // Deletions use fixed options of their own; the caller's options reach only the adds.
    case 'B': rc = rfxDeleteCLQMGR(context, handle, 0x0B, copy.data(), nullptr, &result); break;
    case 'D': rc = rfxDeleteCLQ(context, handle, 0x03, copy.data(), nullptr, &result); break;
    case 'E': rc = rfxAddCLSUB(context, handle, options, copy.data(), &result); break;
    case 'F': rc = rfxDeleteCLSUB(context, handle, 0x03, copy.data()); break;
  }
  // Deleting an object that the cache does not hold already has the wanted outcome, so replay goes
  // on. An add that returns the same code still fails.
  if (rc == rrcE_NOT_FOUND && (action == 'B' || action == 'D' || action == 'F')) rc = 0;
  return trace.exit(rc);
}

xecReturnCode rfiRestoreCache(RWRK* context, void* handle) {
  xk::FunctionTrace trace(xk::fn::rfiRestoreCache);
  CacheHandle& h = *handleOf(handle);
  setHeaderFlags(h, kRestoring);
  xecReturnCode rc = rfiCheckMsgBuffer(context, handle, 100000);
  // Checkpoint records go first and object records are replayed on top of them; a failure in the
  // first kind skips the second.
  if (rc == 0) rc = browseKind(context, h, kCheckpointCorrel, 0x1, false);
  if (rc == 0) rc = browseKind(context, h, kObjectCorrel, 0x2, true);
  // Cleared on failure as well, so the flag never outlasts this call.
  clearHeaderFlags(h, kRestoring);
  // Only a whole restore counts as done; after a failure the cache stays unready.
  if (rc == 0) setHeaderFlags(h, kRestored);
  return trace.exit(rc);
}

XCS_END_C
