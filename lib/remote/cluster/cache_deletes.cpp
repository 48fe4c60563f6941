// Deletes of objects and of their clusters: a delete only marks; the collector frees.
#include <cstring>

#include "cache_chains.h"
#include "cache_internal.h"
#include "cluster_cache.h"
#include "qmgr_channel.h"
#include "return_codes.h"
#include "trace.h"

namespace xk::cache {
namespace {

// Marks queues, queue managers and subscriptions of the cluster cache as gone, without unlinking
// them. Each entry point describes its kind in a constant table and passes it to one shared
// routine, which finds the object on its hash chain, marks the whole object or one of its
// clusters, and hardens the change unless the cache is being restored. An object with clusters
// stays live until its last live cluster is marked.
enum : uint32_t { kRemove = 0x1, kBySameness = 0x2, kAddWhenMissing = 0x4 };

using AddFn = xecReturnCode (*)(RWRK*, void*, uint32_t, void*, void*, void**);
using SameFn = uint32_t (*)(const void*, const void*);

// What differs between the kinds. A null add means a kind without cluster records. The live action
// hardens an object that stays live or is marked deleted, the removed action one marked removed.
struct DeleteKind {
  XkFunction function;
  const Chain& chain;
  SameFn same;
  uint32_t seqAt;
  char liveAction;
  char removedAction;
  AddFn add;
  Counter counter;
  const char* label;   // printed under header flag 0x02 with the name at nameAt
  uint32_t nameAt;
  bool channel;        // the whole object's channel is dealt with before it is marked
};

// Without kBySameness the record must be the cached one itself, compared by address; with it, a
// caller's copy will do. Its key picks the bucket either way. Gone objects are skipped, so a
// repeated delete does not find its object again.
uint8_t* findObject(const CacheHandle& h, const DeleteKind& k, uint32_t options, void* record) {
  const char* key = static_cast<const char*>(record) + k.chain.keyAt;
  uint32_t n = 0;
  for (uint8_t* o = follow(h, k.chain, *chainHead(h, k.chain, key));
       o != nullptr && n < chainLimit(h); o = follow(h, k.chain, linkOf(o, k.chain)), ++n) {
    if (isGone(statusNow(o, k.chain))) continue;
    uint8_t* r = recordOf(o, k.chain);
    if ((options & kBySameness) ? k.same(r, record) != 0 : r == record) return o;
  }
  return nullptr;
}

ClusterRecord* clusterAt(const CacheHandle& h, const void* from, int32_t link) {
  return reinterpret_cast<ClusterRecord*>(relative(h, from, link));
}

xecReturnCode deleteObject(RWRK* context, CacheHandle& h, const DeleteKind& k, uint32_t options,
                           void* record, void* cluster, void** result) {
  xk::FunctionTrace trace(k.function);
  if (result != nullptr) *result = nullptr;
  bool present = record != nullptr && inCache(h, record);
  // For kinds with clusters, a record inside the cache must come with a cluster. A record outside
  // it may name a cluster only together with kAddWhenMissing.
  if (record == nullptr || (present && cluster == nullptr && k.add != nullptr) ||
      (!present && cluster != nullptr && (options & kAddWhenMissing) == 0))
    return trace.exit(recordError(context, rrcE_REPOSITORY_ERROR));
  debugPrint(h, k.label, static_cast<const char*>(record) + k.nameAt);
  uint8_t* object = findObject(h, k, options, record);
  uint32_t mark = (options & kRemove) ? kRemoved : kDeleted;
  // An object that is not found is an error unless the caller asked for an add, which then gets
  // the same options and record and supplies the result.
  if (object == nullptr) {
    if ((options & kAddWhenMissing) == 0) return trace.exit(rrcE_NOT_FOUND);
    if (k.add != nullptr) return trace.exit(k.add(context, &h, options, record, cluster, result));
    return trace.exit(rfxAddCLSUB(context, &h, options, record, result));
  }
  uint8_t* rec = recordOf(object, k.chain);
  // Both kinds with clusters keep their first link here. It counts from the start of the record,
  // while each later link counts from the cluster record that holds it.
  constexpr uint32_t kClustersAt = 112;
  int32_t first = k.add != nullptr ? *reinterpret_cast<int32_t*>(rec + kClustersAt) : 0;
  xecReturnCode kept = 0;
  if (cluster == nullptr) {
    // Runs before any mark is set, so when it returns false the object is still as it was.
    if (k.channel && !dealWithChannel(context, h, options, object, nullptr, 0, &kept))
      return trace.exit(kept);
    for (ClusterRecord* c = clusterAt(h, rec, first); c != nullptr; c = clusterAt(h, c, c->next))
      publish(c->status, mark);
    setStatus(object, k.chain, mark);
  } else {
    ClusterRecord* found = nullptr;
    // Gone entries with the same name are passed over, so only a current membership can be
    // deleted.
    for (ClusterRecord* c = clusterAt(h, rec, first); c != nullptr && found == nullptr;
         c = clusterAt(h, c, c->next))
      if (!isGone(load(c->status)) &&
          std::memcmp(c->cluster, cluster, kNameLength) == 0)
        found = c;
    if (found == nullptr) {
      if ((options & kAddWhenMissing) == 0) return trace.exit(rrcE_NOT_FOUND);
      return trace.exit(k.add(context, &h, options, record, cluster, result));
    }
    // The old status is kept for dealWithChannel, which runs after this cluster has been marked.
    uint32_t was = load(found->status);
    publish(found->status, mark);
    uint32_t all = 0;
    for (ClusterRecord* c = clusterAt(h, rec, first); c != nullptr; c = clusterAt(h, c, c->next))
      all |= load(c->status);
    // One live cluster is enough to keep the object. With two live clusters, the first delete ends
    // here with the object's status unchanged, and the second goes on to mark the object.
    if ((all & kLive) != 0) {
      if (result != nullptr) *result = rec;
      return trace.exit(restoring(h) ? 0 : rfiHardenObject(context, &h, k.liveAction, object, rec));
    }
    if (k.channel && !dealWithChannel(context, h, options, object, found, was, &kept))
      return trace.exit(kept);
    // Deleted outweighs removed: if one cluster was deleted earlier and the last is now removed,
    // the object becomes deleted and is hardened with the live action.
    setStatus(object, k.chain, (all & kDeleted) ? kDeleted : kRemoved);
  }
  if (!restoring(h)) {
    bool removed = (statusNow(object, k.chain) & kRemoved) != 0;
    // The id is cleared ahead of the hardening call, which is handed this object.
    if (removed) std::memset(object + 4, 0, kMessageIdLength);
    xecReturnCode rc =
        rfiHardenObject(context, &h, removed ? k.removedAction : k.liveAction, object, rec);
    // On failure the marks stay set, but the sequence and the counter below are not advanced.
    if (rc != 0) return trace.exit(rc);
  }
  uint32_t flags = *reinterpret_cast<uint32_t*>(rec + 12);
  uint32_t seq = *reinterpret_cast<uint32_t*>(rec + k.seqAt);
  // The local sequence only rises: at 40, a record with 42 raises it and one with 38 does not.
  if ((flags & kQmgrLocal) != 0 && seq > h.header->localSeq) publish(h.header->localSeq, seq);
  ++h.counters[k.counter];
  if (result != nullptr) *result = rec;
  return trace.exit(0);
}

}  // namespace
}  // namespace xk::cache

using namespace xk::cache;

XCS_BEGIN_C

xecReturnCode rfxDeleteCLQ(RWRK* context, void* handle, uint32_t options, void* record,
                           void* cluster, void** result) {
  static const DeleteKind kind{xk::fn::rfxDeleteCLQ, kClqBucket, rfiSameClq,
                               offsetof(ClqRecord, seq), 'C', 'D', rfxAddCLQ, kQueueDeletes,
                               "Deleting CLQ %.48s\n", offsetof(ClqRecord, name), false};
  return deleteObject(context, *handleOf(handle), kind, options, record, cluster, result);
}

// Option 0x10: the channel of the deleted queue manager is left alone.
xecReturnCode rfxDeleteCLQMGR(RWRK* context, void* handle, uint32_t options, void* record,
                              void* cluster, void** result) {
  // Looked up by identifier, not by name, and the only kind whose channel is dealt with.
  static const DeleteKind kind{xk::fn::rfxDeleteCLQMGR, kQmgrById, rfiSameClqMgr,
                               offsetof(ClqmgrRecord, seq), 'A', 'B', rfxAddCLQMGR,
                               kQmgrDeletes, "Deleting CLQMGR %.48s\n",
                               offsetof(ClqmgrRecord, qmgrName), true};
  return deleteObject(context, *handleOf(handle), kind, options, record, cluster, result);
}

xecReturnCode rfxDeleteCLSUB(RWRK* context, void* handle, uint32_t options, void* record) {
  // With a null add and no cluster the shared routine always treats the whole object, and a
  // missing one goes to rfxAddCLSUB if an add was asked for.
  static const DeleteKind kind{xk::fn::rfxDeleteCLSUB, kSubBucket, rfiSameClSub,
                               offsetof(ClsubRecord, seq), 'E', 'F', nullptr, kSubDeletes,
                               "Deleting CLSUB %.48s\n", offsetof(ClsubRecord, name), false};
  return deleteObject(context, *handleOf(handle), kind, options, record, nullptr, nullptr);
}

XCS_END_C
