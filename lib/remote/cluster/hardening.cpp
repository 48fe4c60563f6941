// The persistent copy of the cache on the repository queue: object records written by every
// add and delete, checkpoints of the whole cache, and general records by key.
#include <algorithm>
#include <cstring>

#include "cache_chains.h"
#include "cache_internal.h"
#include "cluster_cache.h"
#include "return_codes.h"
#include "trace.h"
#include "xkm.h"

namespace xk::cache {

// Keeps the cache's copy on one queue, its messages told apart by 24-byte correlation identifiers.
// Each get and put goes through getMessage and putMessage, and entries are laid out in the
// handle's shared buffer by buildEntry. rfiHardenObject swaps one object's message for a new one,
// found by the message identifier kept in the object. rfiHardenCache removes checkpoints and
// object records, then packs the live objects of three chain tables into new checkpoint messages.
// rfxWriteRecord and rfxReadRecord handle records by key. Only rfiHardenCache commits or backs out
// here.
constexpr char kCheckpointCorrel[] = "CACHE_CHECKPOINT_RECORD ";
// Blank-padded to exactly 24 characters, because getMessage and putMessage copy 24 bytes whatever
// the string's length.
constexpr char kObjectCorrel[] = "CACHE_OBJECT_RECORD     ";
// Only 16 characters: recordCorrel adds the 8-byte key to fill the 24.
constexpr char kRecordCorrel[] = "CACHE_RECORD    ";
constexpr uint32_t kHardenBuffer = 100000;
constexpr int32_t kNoMessage = 2033;
constexpr int32_t kTruncated = 2080;

namespace {

constexpr char kQueue[] = "SYSTEM.CLUSTER.REPOSITORY.QUEUE";

xecReturnCode queueError(RWRK* context, xecReturnCode rc, int32_t reason, int32_t cc) {
  return recordError(context, rc, reason, cc, kQueue, context->qmgrName);
}

}  // namespace

// One get of the repository queue matching the correlation or message identifier.
int32_t getMessage(RWRK* context, CacheHandle& h, const uint8_t* correl, const uint8_t* msgId,
                   int32_t getOptions, uint32_t bufferLength, int32_t* dataLength,
                   uint8_t* gotId) {
  // A null identifier leaves its field at the default. The data lands in h.buffer, which
  // rfxReadRecord points elsewhere for the length of its call.
  XKMD md = XKMD_DEFAULT;
  md.version = XKMD_VERSION_2;
  if (correl != nullptr) std::memcpy(md.correlationId, correl, 24);
  if (msgId != nullptr) std::memcpy(md.messageId, msgId, 24);
  XKGMO gmo = XKGMO_DEFAULT;
  gmo.options = getOptions;
  int32_t cc = 0;
  int32_t reason = 0;
  XKGET(context->connectionHandle, h.queue, &md, &gmo, int32_t(bufferLength), h.buffer, dataLength,
        &cc, &reason);
  if (gotId != nullptr) std::memcpy(gotId, md.messageId, 24);
  // A message too long for the buffer is refused with a warning and left where it is; a
  // truncation that the options accept is a get.
  if (reason == kTruncated) return kTruncated;
  // Completion code 2 is the failure; a warning counts as a get. A failure without a reason
  // becomes -1, so that no caller takes it for success.
  return cc != 2 ? 0 : reason == 0 ? -1 : reason;
}

xecReturnCode putMessage(RWRK* context, CacheHandle& h, const char* correl, uint32_t length,
                         const void* data, uint8_t* msgId) {
  XKMD md = XKMD_DEFAULT;
  md.version = XKMD_VERSION_2;
  md.messageType = 8;
  md.persistence = 1;
  std::memcpy(md.correlationId, correl, 24);
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = 2;
  int32_t cc = 0;
  int32_t reason = 0;
  XKPUT(context->connectionHandle, h.queue, &md, &pmo, int32_t(length), const_cast<void*>(data),
        &cc, &reason);
  // Even a warning is an error here, unlike in getMessage. msgId is written only after a good put,
  // so an object keeps its former identifier when the put fails.
  if (cc != 0) return queueError(context, rrcE_XKPUT_FAILED, reason, cc);
  if (msgId != nullptr) std::memcpy(msgId, md.messageId, 24);
  return 0;
}

namespace {

// A link is resolved against the record that holds it, so a loop must pass the current record and
// not the chain's first one.
ClusterRecord* clusterAt(const CacheHandle& h, const void* from, int32_t link) {
  return reinterpret_cast<ClusterRecord*>(relative(h, from, link));
}

uint32_t recordLength(char action, const uint8_t* record) {
  switch (action) {
    case 'A':
    case 'B': return kClqmgrFixedLength + *reinterpret_cast<const uint32_t*>(record + kExitListsLengthAt);
    case 'C':
    case 'D': return sizeof(ClqRecord);
    default: return reinterpret_cast<const ClsubRecord*>(record)->length;
  }
}

bool carriesClusters(char action) { return action == 'A' || action == 'C'; }

// Four bytes of header, the record and, for 'A' and 'C', a count and 232 bytes for each cluster
// record that is not gone. A 'C' with three cluster records, one of them gone, takes 4 +
// sizeof(ClqRecord) + 4 + 464. buildEntry walks the chain again with the same isGone test, so the
// chain must not change between the two calls.
uint32_t entryLength(const CacheHandle& h, char action, uint8_t* record) {
  uint32_t n = 0;
  if (carriesClusters(action))
    for (ClusterRecord* c = clusterAt(h, record, *reinterpret_cast<int32_t*>(record + 112));
         c != nullptr; c = clusterAt(h, c, c->next))
      n += !isGone(load(c->status));
  return 4 + recordLength(action, record) + (carriesClusters(action) ? 4 + 232 * n : 0);
}

// Writes the entry of a record at out (which holds entryLength bytes).
void buildEntry(const CacheHandle& h, char action, uint8_t* record, uint8_t* out, uint32_t length) {
  uint32_t rl = recordLength(action, record);
  auto* e = reinterpret_cast<EntryHeader*>(out);
  // The field has 16 bits, so callers compare the length with kEntryLimit before they build the
  // entry.
  e->length = uint16_t(length);
  e->action = action;
  e->zero = 0;
  // Copied whole; then values that belong to the live cache are cleared in the copy alone: the
  // channel state and sequence of a queue manager and, for every action, the cluster link at
  // offset 112.
  std::memcpy(out + 4, record, rl);
  if (action == 'A' || action == 'B') {
    auto* m = reinterpret_cast<ClqmgrRecord*>(out + 4);
    m->channelState = 0;
    m->chlSeq = 0;
  }
  *reinterpret_cast<int32_t*>(out + 4 + 112) = 0;
  if (!carriesClusters(action)) return;
  uint32_t n = 0;
  // Skips the header, the record and the 4-byte count, which is filled in last, once the loop
  // knows how many cluster records it wrote.
  uint8_t* p = out + 8 + rl;
  for (ClusterRecord* c = clusterAt(h, record, *reinterpret_cast<int32_t*>(record + 112));
       c != nullptr; c = clusterAt(h, c, c->next)) {
    // A bad status is reported but does not end the entry: unless isGone holds, the record is
    // still written and counted.
    uint32_t s = load(c->status);
    if (s == 0 || (s & ~kStatusBits) != 0)
      report(xk::fn::rfiHardenObject, rrcE_REPOSITORY_ERROR, "Invalid ClqMgr Cluster CacheFlags", c,
             sizeof(ClusterRecord));
    if (isGone(s)) continue;
    std::memcpy(p, c, sizeof(ClusterRecord));
    p += sizeof(ClusterRecord);
    ++n;
  }
  // memcpy, since the record's length need not leave the count on a 4-byte boundary.
  std::memcpy(out + 4 + rl, &n, 4);
}

// Gets with a zero buffer length, as the content is of no interest, until no message matches.
// Finding none at all is success.
xecReturnCode removeAll(RWRK* context, CacheHandle& h, const char* correl) {
  for (;;) {
    int32_t got = 0;
    int32_t r = getMessage(context, h, reinterpret_cast<const uint8_t*>(correl), nullptr, 0x42, 0,
                           &got, nullptr);
    if (r == kNoMessage) return 0;
    if (r != 0 && r != kTruncated) return queueError(context, rrcE_XKGET_FAILED, r, 2);
    debugPrint(h, "XKGET message removed\n");
  }
}

uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

// The correlation identifier of a general record: the key in place of the asterisks.
void recordCorrel(const char* key, char* correl) {
  // The key is always read for 8 bytes, so a shorter one must be padded by the caller. The result
  // has no terminator.
  std::memcpy(correl, kRecordCorrel, 16);
  std::memcpy(correl + 16, key, 8);
}

}  // namespace
}  // namespace xk::cache

using namespace xk::cache;

XCS_BEGIN_C

xecReturnCode rfiHardenObject(RWRK* context, void* handle, char action, void* object,
                              void* record) {
  xk::FunctionTrace trace(xk::fn::rfiHardenObject);
  CacheHandle& h = *handleOf(handle);
  auto* o = static_cast<uint8_t*>(object);
  auto* rec = static_cast<uint8_t*>(record);
  // All zeros at offset 4 means that no message was written for this object yet, so there is
  // nothing to remove.
  if (!allZero(o + 4, kMessageIdLength)) {
    xecReturnCode rc = rfiCheckMsgBuffer(context, handle, 0);
    // Two passes at most: if the first get reports kTruncated, got holds the message's length, the
    // buffer is grown to it and the get repeated. A second truncation is returned as an error.
    for (int pass = 0; rc == 0; ++pass) {
      int32_t got = 0;
      int32_t r = getMessage(context, h, nullptr, o + 4, 0x42, h.bufferSize, &got, nullptr);
      if (r == 0) {
        if (h.objectRecords > 0) --h.objectRecords;
        debugPrint(h, "XKGET Object\n");
        break;
      }
      // No error: a checkpoint removes every object record but leaves the identifiers in the
      // objects, so the next write of such an object finds nothing to get.
      if (r == kNoMessage) break;
      if (r == kTruncated && pass == 0) {
        rc = rfiCheckMsgBuffer(context, handle, uint32_t(got));
        continue;
      }
      return trace.exit(queueError(context, rrcE_XKGET_FAILED, r, 2));
    }
    if (rc != 0) return trace.exit(rc);
  }
  uint32_t length = entryLength(h, action, rec);
  if (length >= kEntryLimit) return trace.exit(recordError(context, rrcE_REPOSITORY_ERROR));
  // Comes before h.buffer is read for the new entry, since the check may change the buffer.
  xecReturnCode rc = rfiCheckMsgBuffer(context, handle, length);
  if (rc != 0) return trace.exit(rc);
  buildEntry(h, action, rec, h.buffer, length);
  // Stores the new message identifier in the object, by which the next call finds this message.
  rc = putMessage(context, h, kObjectCorrel, length, h.buffer, o + 4);
  if (rc != 0) return trace.exit(rc);
  ++h.objectRecords;
  debugPrint(h, "XKPUT Object\n");
  return trace.exit(0);
}

xecReturnCode rfiHardenCache(RWRK* context, void* handle) {
  xk::FunctionTrace trace(xk::fn::rfiHardenCache);
  CacheHandle& h = *handleOf(handle);
  xecReturnCode rc = rfiCheckMsgBuffer(context, handle, kHardenBuffer);
  // Nothing is committed between these removals and the XKCMIT at the end, so a failure on the way
  // leads to XKBACK.
  if (rc == 0) rc = removeAll(context, h, kCheckpointCorrel);
  if (rc == 0) rc = removeAll(context, h, kObjectCorrel);
  uint32_t used = 0;
  // Puts the entries packed so far as one message. With none packed nothing is put, so an empty
  // cache leaves no checkpoint message.
  auto flush = [&]() {
    if (used == 0) return xecReturnCode(0);
    xecReturnCode r = putMessage(context, h, kCheckpointCorrel, used, h.buffer, nullptr);
    if (r == 0) debugPrint(h, "XKPUT Checkpoint\n");
    parkPoint("checkpoint-put");
    used = 0;
    return r;
  };
  struct Pass {
    const Chain& chain;
    char action;
  };
  const Pass passes[] = {{kQmgrByName, 'A'}, {kClqBucket, 'C'}, {kSubBucket, 'E'}};
  for (const Pass& p : passes) {
    for (uint32_t b = 0; rc == 0 && b < h.header->buckets[p.chain.table]; ++b) {
      for (uint8_t* o = follow(h, p.chain, *bucketHead(h, p.chain, b)); rc == 0 && o != nullptr;
           o = follow(h, p.chain, linkOf(o, p.chain))) {
        if (isGone(statusNow(o, p.chain))) continue;
        uint8_t* rec = recordOf(o, p.chain);
        uint32_t length = entryLength(h, p.action, rec);
        if (length >= kEntryLimit) continue;
        // Flushes before the entry would reach the end of the buffer. With a size of 100000, 99900
        // used and a length of 97, rounded to 100, the sum reaches the size and the entry opens
        // the next message.
        if (used + round4(length) >= h.bufferSize) rc = flush();
        if (rc != 0) break;
        buildEntry(h, p.action, rec, h.buffer + used, length);
        // Replaces the exact length with the rounded one, so that adding it leads to the next
        // entry: 301 is stored as 304.
        reinterpret_cast<EntryHeader*>(h.buffer + used)->length = uint16_t(round4(length));
        used += round4(length);
      }
    }
  }
  if (rc == 0) rc = flush();
  int32_t cc = 0;
  int32_t reason = 0;
  if (rc == 0) {
    // The object records were removed above and the checkpoint stands in for them, so the count
    // starts again.
    h.objectRecords = 0;
    XKCMIT(context->connectionHandle, &cc, &reason);
  } else {
    XKBACK(context->connectionHandle, &cc, &reason);
  }
  return trace.exit(rc);
}

xecReturnCode rfxWriteRecord(RWRK* context, void* handle, const char* key, uint32_t length,
                             const void* data) {
  xk::FunctionTrace trace(xk::fn::rfxWriteRecord);
  CacheHandle& h = *handleOf(handle);
  debugPrint(h, "Writing record %.8s\n", key);
  char correl[24];
  recordCorrel(key, correl);
  int32_t got = 0;
  // Takes away the previous record of this key, its data unwanted; kNoMessage just means that this
  // is the key's first write.
  int32_t r = getMessage(context, h, reinterpret_cast<uint8_t*>(correl), nullptr, 0x42, 0, &got,
                         nullptr);
  if (r != 0 && r != kNoMessage && r != kTruncated)
    return trace.exit(queueError(context, rrcE_XKGET_FAILED, r, 2));
  return trace.exit(putMessage(context, h, correl, length, data, nullptr));
}

xecReturnCode rfxReadRecord(RWRK* context, void* handle, const char* key, uint32_t* length,
                            void* buffer) {
  xk::FunctionTrace trace(xk::fn::rfxReadRecord);
  CacheHandle& h = *handleOf(handle);
  debugPrint(h, "Reading record %.8s\n", key);
  char correl[24];
  recordCorrel(key, correl);
  // Lends the caller's buffer to getMessage, which reads into h.buffer. It must be put back before
  // any return, or later calls would use the caller's memory.
  uint8_t* saved = h.buffer;
  h.buffer = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  int32_t r = getMessage(context, h, reinterpret_cast<uint8_t*>(correl), nullptr, 0x10, *length,
                         &got, nullptr);
  h.buffer = saved;
  // In: the room in buffer; out: the record's length, also when it did not fit. A record of 240
  // bytes read with 100 gives rrcW_TRUNCATED and 240, enough to try again.
  if (r == 0 || r == kTruncated) *length = uint32_t(got);
  if (r == 0) return trace.exit(0);
  if (r == kNoMessage) return trace.exit(rrcE_NOT_FOUND);
  if (r == kTruncated) return trace.exit(rrcW_TRUNCATED);
  return trace.exit(queueError(context, rrcE_XKGET_FAILED, r, 2));
}

XCS_END_C
