// Cluster queues, cluster queue managers and subscriptions: new versions and deletes. Only the
// repository process changes the chains; readers walk them without the mutex, so an object is
// written whole before the link that exposes it is stored (release), and never changed after,
// except for its status and the words that the channel code and workload choice keep.
#include <algorithm>
#include <cstring>

#include "cache_chains.h"
#include "cache_internal.h"
#include "cluster_cache.h"
#include "return_codes.h"
#include "trace.h"

namespace xk::cache {
namespace {

// Adds objects to the cache, either as a fresh version or, when the record handed in already lies
// in the cache, by working on it in place. A new version is checked against the size limits,
// copied into an area of its own, given what it inherits from the version it replaces, and linked;
// the old version stays in the chains with its status set to changed. A delete takes the same
// path, with option 4 giving the status kDeleted. Clusters are merged after the object is linked,
// and outside a restore the outcome is then hardened. Queues and queue managers are joined by
// uuid, whichever is added first.
template <class T>
T& field(void* p, uint32_t at) {
  return *reinterpret_cast<T*>(static_cast<uint8_t*>(p) + at);
}
// Flags at 12 and the cluster link at 112 hold for both ClqRecord and ClqmgrRecord, which lets the
// cluster functions below work on either through a plain byte pointer.
constexpr uint32_t kFlagsAt = 12;
constexpr uint32_t kClustersAt = 112;
constexpr uint32_t kExitListsAt = kExitListsLengthAt;

// The link counts from the start of the object record, not from the field that holds it, so it has
// to be recomputed whenever a list is taken over by another record.
ClusterRecord* firstCluster(const CacheHandle& h, uint8_t* record) {
  return reinterpret_cast<ClusterRecord*>(relative(h, record, field<int32_t>(record, kClustersAt)));
}
// Here the link counts from the cluster record itself, so the chain stays valid whichever object
// record leads to it.
ClusterRecord* nextCluster(const CacheHandle& h, ClusterRecord* c) {
  return reinterpret_cast<ClusterRecord*>(relative(h, c, load(c->next)));
}

// Bit 0x1 means local for queues (kClqLocal) as well as queue managers (kQmgrLocal), so one test
// serves the callers. The header word only rises: with localSeq 40, a local 38 changes nothing and
// a local 41 is stored.
void raiseLocalSeq(CacheHandle& h, uint32_t flags, uint32_t seq) {
  if ((flags & kQmgrLocal) != 0 && seq > h.header->localSeq) publish(h.header->localSeq, seq);
}

// Copies a cluster record given from outside into an area of its own.
xecReturnCode placeCluster(RWRK* context, CacheHandle& h, uint32_t options, void*& cluster) {
  // No cluster, or one already in the cache, is left as it is, its status included.
  if (cluster == nullptr || inCache(h, cluster, sizeof(ClusterRecord))) return 0;
  void* area = nullptr;
  xecReturnCode rc = allocArea(context, h, sizeof(ClusterRecord), &area);
  if (rc != 0) return rc;
  std::memcpy(area, cluster, sizeof(ClusterRecord));
  // During a restore the copied status is kept, since the record tells what state the cluster was
  // in; otherwise option 4 decides between deleted and live.
  if (!restoring(h)) static_cast<ClusterRecord*>(area)->status = (options & 4) ? kDeleted : kLive;
  // The caller's pointer now names the cached copy, so that mergeCluster links that one and not
  // the caller's storage.
  cluster = area;
  return 0;
}

// Merges a cluster record into the object's list (replacing a live one of its name).
void mergeCluster(CacheHandle& h, uint8_t* record, uint32_t& status, uint32_t seqAt,
                  ClusterRecord* add) {
  // After the walk, matched is the live record of the same cluster name, and before is the last
  // record passed, behind which the new one goes.
  ClusterRecord* before = nullptr;
  ClusterRecord* matched = nullptr;
  uint32_t n = 0;
  // The count bounds the walk, so a chain that loops cannot hold it forever.
  for (ClusterRecord* c = firstCluster(h, record); c != nullptr && n < chainLimit(h);
       c = nextCluster(h, c), ++n) {
    // Gone records are passed over without ending the walk. Adding X to the list X live, X
    // changed, Y live matches the first, passes the second and stops at Y, so the new X lands
    // between the second and Y.
    if (!isGone(load(c->status))) {
      bool same = std::memcmp(c->cluster, add->cluster, kNameLength) == 0;
      if (same) matched = c;
      else if (matched != nullptr) break;
    }
    before = c;
  }
  if (matched != nullptr) {
    ClusterRecord* after = nextCluster(h, before);
    // The new record gets its own link before anything points to it, then it is exposed, and only
    // then is the old one marked changed. A reader in between may see both, but never a list
    // without this cluster.
    add->next = relativeLink(h, add, after);
    publish(before->next, relativeLink(h, before, add));
    publish(matched->status, kChanged);
  } else {
    // A cluster name without a live record goes to the front, again with its own link set before
    // the object's link exposes it.
    add->next = relativeLink(h, add, firstCluster(h, record));
    publish(field<int32_t>(record, kClustersAt), relativeLink(h, record, add));
  }
  uint32_t flags = field<uint32_t>(record, kFlagsAt);
  raiseLocalSeq(h, flags, add->seq);
  // The object's sequence number follows the highest of its clusters and is not lowered. Its place
  // is passed in because it differs: 248 in a queue record, 128 in a queue manager record.
  if (int32_t(add->seq) > int32_t(field<uint32_t>(record, seqAt)))
    publish(field<uint32_t>(record, seqAt), add->seq);
  // One cluster that is not deleted makes the whole object live, even when the object itself was
  // just created or found as deleted.
  if ((add->status & kDeleted) == 0) publish(status, kLive);
  // Local objects rebuilt by a restore carry the mark on both the object and the merged cluster.
  if (restoring(h) && (flags & kQmgrLocal) != 0) {
    field<uint32_t>(record, kFlagsAt) |= kNotReconciled;
    add->flags |= kNotReconciled;
  }
}

// Counts every cluster that is neither changed nor removed. A deleted one (status 8) counts too,
// because isGone tests only bits 2 and 4.
uint32_t liveClusters(const CacheHandle& h, uint8_t* record) {
  uint32_t n = 0;
  for (ClusterRecord* c = firstCluster(h, record); c != nullptr && n < chainLimit(h);
       c = nextCluster(h, c))
    n += !isGone(load(c->status));
  return n;
}

// Where a new version goes in a bucket: behind the old version (which the result names), or
// behind the last object whose key is not greater.
struct Place {
  // The link word to overwrite: either the chain head or the link inside the object that will
  // precede the new one.
  uint32_t* link;
  // The last matching version, or null when the object is new to this chain.
  uint8_t* old;
};
// Relies on the chain being sorted by key. In a bucket with keys A, C, E a new D gets the link of
// C; a new version of C gets the link of the last C that same accepts, so older versions stand in
// front of newer ones.
template <class Same>
Place findPlace(const CacheHandle& h, const Chain& c, const char* key, Same same) {
  // Starting at the head makes an empty bucket, or a key smaller than all others, need no case of
  // its own.
  Place p{chainHead(h, c, key), nullptr};
  uint32_t* afterOld = nullptr;
  uint32_t n = 0;
  for (uint8_t* o = follow(h, c, *p.link); o != nullptr && n < chainLimit(h);
       o = follow(h, c, linkOf(o, c)), ++n) {
    int cmp = compareKeys(keyOf(o, c), key, c);
    if (cmp > 0) break;
    if (cmp == 0 && same(o)) {
      p.old = o;
      afterOld = &linkOf(o, c);
    } else if (cmp == 0 && p.old != nullptr) {
      // Versions of one object stand together, so the first equal key that belongs to another
      // object ends the run.
      break;
    }
    p.link = &linkOf(o, c);
  }
  if (p.old != nullptr) p.link = afterOld;
  return p;
}
// With a test that never matches, old stays null and all equal keys are passed, so the object goes
// behind every one of them.
Place behindNotGreater(const CacheHandle& h, const Chain& c, const char* key) {
  return findPlace(h, c, key, [](uint8_t*) { return false; });
}
// Name lists: in front of the first object whose name is not less.
uint32_t* listPlace(const CacheHandle& h, const Chain& c, const char* key) {
  uint32_t* link = chainHead(h, c, key);
  uint32_t n = 0;
  for (uint8_t* o = follow(h, c, *link); o != nullptr && n < chainLimit(h);
       o = follow(h, c, linkOf(o, c)), ++n) {
    // Stopping at an equal name puts the new version in front of the old, the reverse of the
    // buckets. An enumeration that has already reached the old version therefore does not meet the
    // new one as well.
    if (compareKeys(keyOf(o, c), key, c) >= 0) break;
    link = &linkOf(o, c);
  }
  return link;
}
// The object's link is filled before the chain leads to it; in the other order a reader arriving
// in between would lose the rest of the chain. Each chain has its own link word, so this also
// holds for an object already visible through another chain.
void linkAt(const CacheHandle& h, const Chain& c, uint32_t* link, uint8_t* object) {
  linkOf(object, c) = load(*link);
  publish(*link, offsetOf(h, object));
}

// Sets the error in the context without a report; callers use it where nothing is worth dumping.
xecReturnCode refuse(RWRK* context) { return recordError(context, rrcE_REPOSITORY_ERROR); }

// Dumps the offending record before refusing. The length must not exceed what the caller's record
// really has, as the dump reads that many bytes.
xecReturnCode badLength(RWRK* context, XkFunction f, const char* label, const void* record,
                        uint32_t length) {
  report(f, rrcE_REPOSITORY_ERROR, label, record, length);
  return refuse(context);
}

// The new object's header from its options, and from the old version when there is one.
void stampHeader(const CacheHandle& h, uint8_t* object, uint32_t options, const uint8_t* old) {
  // The first 28 bytes are the flags word (4) and the message id (24), which the three object
  // headers have in common. The links behind them belong to the old version's place in the chains
  // and are not taken.
  if (old != nullptr) std::memcpy(object, old, 28);
  if (options & 1) field<uint32_t>(object, 0) |= 1;
  // Comes after the copy from the old version, so the handle's message id wins over the inherited
  // one.
  if (options & 2) std::memcpy(object + 4, h.messageId, kMessageIdLength);
}

// An add whose object record would reach the entry limit is refused before anything changes.
bool entryTooLong(uint32_t recordLength, uint32_t clusters) {
  // For a queue of 284 bytes the sum is 292 plus 232 per cluster: 281 clusters give 65484 and
  // pass, 282 give 65716 and are refused. The 64-bit sum cannot wrap for a large count.
  return 4ull + recordLength + 4 + uint64_t(sizeof(ClusterRecord)) * clusters >= kEntryLimit;
}

}  // namespace

// A restore skips the write, so replayed objects are not hardened again. The action letter tells
// the kinds apart: C for queues, A for queue managers, E for subscriptions.
xecReturnCode hardenIfNotRestoring(RWRK* context, CacheHandle& h, char action, uint8_t* object,
                                   uint8_t* record) {
  return restoring(h) ? 0 : rfiHardenObject(context, &h, action, object, record);
}

}  // namespace xk::cache

using namespace xk::cache;

XCS_BEGIN_C

uint32_t rfiSameClq(const void* a, const void* b) {
  auto* x = static_cast<const ClqRecord*>(a);
  auto* y = static_cast<const ClqRecord*>(b);
  // Both fields are compared over their full 48 bytes, so padding must be the same for two records
  // to match.
  return std::memcmp(x->name, y->name, kNameLength) == 0 &&
         std::memcmp(x->uuid, y->uuid, kNameLength) == 0;
}

// The channel name is the first 20 bytes of the channel definition. One uuid can thus have several
// objects, one for each channel, and these stand side by side in the chain by identifier.
uint32_t rfiSameClqMgr(const void* a, const void* b) {
  auto* x = static_cast<const ClqmgrRecord*>(a);
  auto* y = static_cast<const ClqmgrRecord*>(b);
  return std::memcmp(x->uuid, y->uuid, kNameLength) == 0 &&
         std::memcmp(x->channel, y->channel, kChannelNameLength) == 0;
}

// Of the flags only the bits in 0x1C belong to the identity; two records that differ in other
// flags are versions of the same subscription.
uint32_t rfiSameClSub(const void* a, const void* b) {
  auto* x = static_cast<const ClsubRecord*>(a);
  auto* y = static_cast<const ClsubRecord*>(b);
  return std::memcmp(x->name, y->name, kNameLength) == 0 &&
         (x->flags & kClsubSameFlags) == (y->flags & kClsubSameFlags) &&
         std::memcmp(x->uuid, y->uuid, kNameLength) == 0 &&
         std::memcmp(x->cluster, y->cluster, kNameLength) == 0;
}

// Points all queues with this uuid at one queue manager object, or at none for null. Queue buckets
// are keyed by queue name, so finding them by uuid means walking every bucket.
xecReturnCode SetQueues(void* header, const char* identifier, void* clusterQmgr) {
  // The caller has only the header, so a temporary handle is made around it for the chain
  // functions.
  CacheHandle h{};
  h.header = static_cast<CacheHeader*>(header);
  debugPrint(h, "SetQueues %10.10s to %p\n", identifier, clusterQmgr);
  uint32_t target = clusterQmgr == nullptr ? 0 : offsetOf(h, clusterQmgr);
  for (uint32_t b = 0; b < h.header->buckets[kClq]; ++b) {
    uint32_t n = 0;
    for (uint8_t* o = follow(h, kClqBucket, *bucketHead(h, kClqBucket, b));
         o != nullptr && n < chainLimit(h); o = follow(h, kClqBucket, linkOf(o, kClqBucket)), ++n) {
      auto* q = reinterpret_cast<ClqRecord*>(recordOf(o, kClqBucket));
      // Status is not looked at, so replaced and deleted queue versions are redirected too.
      if (std::memcmp(q->uuid, identifier, kNameLength) == 0)
        publish(reinterpret_cast<ClqHeader*>(o)->qmgr, target);
    }
  }
  return 0;
}

// Follows one of two paths: a record already in the cache only gets the cluster merged, while one
// from outside becomes a new version. Both meet again at the merge and the hardening, and the
// result is set only on success.
xecReturnCode rfxAddCLQ(RWRK* context, void* handle, uint32_t options, void* record,
                        void* cluster, void** result) {
  xk::FunctionTrace trace(xk::fn::rfxAddCLQ);
  CacheHandle& h = *handleOf(handle);
  if (record == nullptr) return trace.exit(refuse(context));
  auto* in = static_cast<ClqRecord*>(record);
  debugPrint(h, "Adding CLQ %.48s\n", in->name);
  // The address alone decides which path is taken, so a caller adding a cluster to an existing
  // queue passes the cached record itself.
  bool present = inCache(h, record, sizeof(ClqRecord));
  if (!present && in->lengthWord != kClqLengthWord)
    return trace.exit(badLength(context, xk::fn::rfxAddCLQ, "rfxCLUSTER_Q", record, 284));
  if (present) {
    // Counts the clusters already there plus the one to come, before any area is taken.
    if (cluster != nullptr && entryTooLong(sizeof(ClqRecord), liveClusters(h, (uint8_t*)record) + 1))
      return trace.exit(refuse(context));
  }
  // The alias flag is derived from the queue type and corrected in the caller's record, so the
  // copy made below has it right.
  if (in->queueType == kQmgrAliasType) in->flags |= kClqQmgrAlias;
  else in->flags &= ~kClqQmgrAlias;
  uint8_t* rec = static_cast<uint8_t*>(record);
  uint8_t* object = present ? objectOf(record, kClqBucket) : nullptr;
  if (!present) {
    // The link found here stays usable across the allocations below because no other process
    // changes the chains.
    Place p = findPlace(h, kClqBucket, in->name,
                        [&](uint8_t* o) { return rfiSameClq(recordOf(o, kClqBucket), in) != 0; });
    uint8_t* oldRec = p.old ? recordOf(p.old, kClqBucket) : nullptr;
    // The new version takes over the old one's cluster list, so those clusters count toward its
    // entry as well.
    if (entryTooLong(sizeof(ClqRecord),
                     (oldRec ? liveClusters(h, oldRec) : 0) + (cluster != nullptr)))
      return trace.exit(refuse(context));
    xecReturnCode rc = placeCluster(context, h, options, cluster);
    void* area = nullptr;
    if (rc == 0) rc = allocArea(context, h, sizeof(ClqHeader) + sizeof(ClqRecord), &area);
    if (rc != 0) return trace.exit(rc);
    object = static_cast<uint8_t*>(area);
    std::memset(object, 0, sizeof(ClqHeader));
    rec = recordOf(object, kClqBucket);
    std::memcpy(rec, record, sizeof(ClqRecord));
    auto* q = reinterpret_cast<ClqRecord*>(rec);
    auto* qh = reinterpret_cast<ClqHeader*>(object);
    // The link in the caller's copy is relative to the caller's record and means nothing at the
    // new address.
    q->clusters = 0;
    if (!restoring(h)) q->status = (options & 4) ? kDeleted : kLive;
    stampHeader(h, object, options, p.old);
    if (p.old != nullptr) {
      auto* oh = reinterpret_cast<ClqHeader*>(p.old);
      // The queries use prev to recognise that this version replaces one they have already
      // collected.
      qh->prev = offsetOf(h, p.old);
      qh->qmgr = oh->qmgr;
      ClusterRecord* first = firstCluster(h, oldRec);
      // Both versions share one cluster list; only the link is recomputed, because it counts from
      // the record that holds it.
      q->clusters = relativeLink(h, q, first);
      // A restored record states its clusters anew, so the inherited ones are marked removed and
      // only those merged from now on are live.
      if (restoring(h))
        for (ClusterRecord* c = first; c != nullptr; c = nextCluster(h, c)) publish(c->status, kRemoved);
    } else {
      // A queue without an old version looks up its queue manager by uuid. It takes the first
      // object with that uuid, from which a query can walk on to the others. If there is none, the
      // word stays 0 until SetQueues fills it.
      for (uint8_t* o = follow(h, kQmgrById, *chainHead(h, kQmgrById, q->uuid)); o != nullptr;
           o = follow(h, kQmgrById, linkOf(o, kQmgrById))) {
        int cmp = compareKeys(keyOf(o, kQmgrById), q->uuid, kQmgrById);
        if (cmp >= 0) {
          if (cmp == 0) qh->qmgr = offsetOf(h, o);
          break;
        }
      }
    }
    // At this point the object is complete but in no chain, so no reader can reach it.
    parkPoint("object-built");
    linkAt(h, kClqBucket, p.link, object);
    // Marked only after the new version is linked: for a moment both are visible, which the
    // queries resolve through prev, whereas the reverse order would leave a moment with no live
    // version.
    if (p.old != nullptr) setStatus(p.old, kClqBucket, kChanged);
    raiseLocalSeq(h, q->flags, q->seq);
    linkAt(h, kClqList, listPlace(h, kClqList, q->name), object);
  } else {
    xecReturnCode rc = placeCluster(context, h, options, cluster);
    if (rc != 0) return trace.exit(rc);
  }
  auto* q = reinterpret_cast<ClqRecord*>(rec);
  // Merging follows the linking, so this one step serves new and existing objects alike.
  if (cluster != nullptr)
    mergeCluster(h, rec, q->status, offsetof(ClqRecord, seq), static_cast<ClusterRecord*>(cluster));
  xecReturnCode rc = hardenIfNotRestoring(context, h, 'C', object, rec);
  if (rc != 0) return trace.exit(rc);
  ++h.counters[kQueueAdds];
  *result = rec;
  return trace.exit(0);
}

// Works like rfxAddCLQ, but the record has a variable length, goes into three hash chains and a
// list, and may have to be joined to queues that were added earlier.
xecReturnCode rfxAddCLQMGR(RWRK* context, void* handle, uint32_t options, void* record,
                           void* cluster, void** result) {
  xk::FunctionTrace trace(xk::fn::rfxAddCLQMGR);
  CacheHandle& h = *handleOf(handle);
  if (record == nullptr) return trace.exit(refuse(context));
  auto* in = static_cast<ClqmgrRecord*>(record);
  debugPrint(h, "Adding CLQMGR %.48s\n", in->qmgrName);
  bool present = inCache(h, record, kClqmgrFixedLength);
  uint32_t exits = field<uint32_t>(record, kExitListsAt);
  // The exit list length comes from the caller's record and sizes both the area and the copy, so
  // it is bounded before it is used. The largest accepted record is 1944 + 10000 = 11944 bytes.
  if (!present && (in->lengthWord != kClqmgrLengthWord || exits > kMaxExitListsLength)) {
    // The dump shows 1952 bytes where the record has them; never more than the record.
    uint32_t shown = exits <= kMaxExitListsLength ? std::min<uint32_t>(1952, kClqmgrFixedLength + exits)
                                                  : kClqmgrFixedLength;
    return trace.exit(badLength(context, xk::fn::rfxAddCLQMGR, "rfxCLUSTER_Q_MGR", record, shown));
  }
  uint32_t length = kClqmgrFixedLength + exits;
  uint8_t* rec = static_cast<uint8_t*>(record);
  uint8_t* object = present ? objectOf(record, kQmgrById) : nullptr;
  if (present) {
    if (cluster != nullptr && entryTooLong(length, liveClusters(h, rec) + 1))
      return trace.exit(refuse(context));
    xecReturnCode rc = placeCluster(context, h, options, cluster);
    if (rc != 0) return trace.exit(rc);
  } else {
    Place p = findPlace(h, kQmgrById, in->uuid, [&](uint8_t* o) {
      return rfiSameClqMgr(recordOf(o, kQmgrById), in) != 0;
    });
    uint8_t* oldRec = p.old ? recordOf(p.old, kQmgrById) : nullptr;
    // Only a live old version passes on its clusters, message id and channel words. After a
    // deleted one the new version starts afresh, though it still takes the place behind it.
    bool oldLive = oldRec != nullptr && (statusNow(p.old, kQmgrById) & kLive) != 0;
    if (entryTooLong(length, (oldLive ? liveClusters(h, oldRec) : 0) + (cluster != nullptr)))
      return trace.exit(refuse(context));
    // Has to be settled before the new object is linked, as the walk would otherwise find that
    // object itself.
    bool identifierKnown = false;
    for (uint8_t* o = follow(h, kQmgrById, *chainHead(h, kQmgrById, in->uuid)); o != nullptr;
         o = follow(h, kQmgrById, linkOf(o, kQmgrById)))
      identifierKnown |= compareKeys(keyOf(o, kQmgrById), in->uuid, kQmgrById) == 0;
    xecReturnCode rc = placeCluster(context, h, options, cluster);
    void* area = nullptr;
    if (rc == 0) rc = allocArea(context, h, sizeof(ClqmgrHeader) + length, &area);
    if (rc != 0) return trace.exit(rc);
    object = static_cast<uint8_t*>(area);
    std::memset(object, 0, sizeof(ClqmgrHeader));
    rec = recordOf(object, kQmgrById);
    std::memcpy(rec, record, length);
    auto* m = reinterpret_cast<ClqmgrRecord*>(rec);
    m->clusters = 0;
    // The channel definition always begins at 164 in a cached record, whatever the caller's word
    // says.
    m->channelOffset = kChannelOffset;
    // The 20 bytes at 356 are set from the start of the field at 1188, so the two agree in the
    // cached copy.
    std::memcpy(rec + kShortConnameAt, rec + kConnameAt, kChannelNameLength);
    if (!restoring(h)) m->status = (options & 4) ? kDeleted : kLive;
    stampHeader(h, object, options, oldLive ? p.old : nullptr);
    if (oldLive) {
      auto* o = reinterpret_cast<ClqmgrRecord*>(oldRec);
      reinterpret_cast<ClqmgrHeader*>(object)->prev = offsetOf(h, p.old);
      // Other processes keep these two words up to date in the cached record, so the old version's
      // values replace those in the caller's copy.
      m->channelState = load(o->channelState);
      m->chlSeq = load(o->chlSeq);
      ClusterRecord* first = firstCluster(h, oldRec);
      m->clusters = relativeLink(h, m, first);
      if (restoring(h))
        for (ClusterRecord* c = first; c != nullptr; c = nextCluster(h, c)) publish(c->status, kRemoved);
    }
    parkPoint("object-built");
    linkAt(h, kQmgrById, p.link, object);
    if (p.old != nullptr) setStatus(p.old, kQmgrById, kChanged);
    raiseLocalSeq(h, m->flags, m->seq);
    // Going behind equal keys keeps older versions in front of newer ones here too, the order in
    // which the queries expect to meet them.
    linkAt(h, kQmgrByName, behindNotGreater(h, kQmgrByName, m->qmgrName).link, object);
    linkAt(h, kQmgrByChannel,
           behindNotGreater(h, kQmgrByChannel, reinterpret_cast<char*>(m->channel)).link, object);
    linkAt(h, kQmgrList, listPlace(h, kQmgrList, m->qmgrName), object);
    // For a uuid already known, the queues point at its first object and reach this one by walking
    // on, since it was linked behind that. Only a new uuid needs the queues redirected.
    if (!identifierKnown) SetQueues(h.header, m->uuid, object);
  }
  auto* m = reinterpret_cast<ClqmgrRecord*>(rec);
  if (cluster != nullptr)
    mergeCluster(h, rec, m->status, offsetof(ClqmgrRecord, seq), static_cast<ClusterRecord*>(cluster));
  xecReturnCode rc = hardenIfNotRestoring(context, h, 'A', object, rec);
  if (rc != 0) return trace.exit(rc);
  ++h.counters[kQmgrAdds];
  *result = rec;
  return trace.exit(0);
}

// A subscription names its single cluster in the record, so there is no list to inherit or merge,
// and its header has no word for the replaced version.
xecReturnCode rfxAddCLSUB(RWRK* context, void* handle, uint32_t options, void* record,
                          void** result) {
  xk::FunctionTrace trace(xk::fn::rfxAddCLSUB);
  CacheHandle& h = *handleOf(handle);
  if (record == nullptr) return trace.exit(refuse(context));
  auto* in = static_cast<ClsubRecord*>(record);
  debugPrint(h, "Adding CLSUB %.48s\n", in->name);
  uint8_t* rec = static_cast<uint8_t*>(record);
  uint8_t* object = nullptr;
  // A record already in the cache is not changed; it is only hardened again and returned.
  if (inCache(h, record, sizeof(ClsubRecord))) {
    object = objectOf(record, kSubBucket);
  } else {
    // The length must cover the fixed 184 bytes and, with the 4 bytes of the entry header, stay
    // under 65536, so 65531 is the largest accepted.
    if (in->length < sizeof(ClsubRecord) || 4ull + in->length >= kEntryLimit)
      return trace.exit(badLength(context, xk::fn::rfxAddCLSUB, "rfxCLUSTER_SUB", record,
                                  sizeof(ClsubRecord)));
    void* area = nullptr;
    xecReturnCode rc = allocArea(context, h, sizeof(ClsubHeader) + in->length, &area);
    if (rc != 0) return trace.exit(rc);
    object = static_cast<uint8_t*>(area);
    std::memset(object, 0, sizeof(ClsubHeader));
    rec = recordOf(object, kSubBucket);
    // Copies the full stated length, including what follows the fixed part.
    std::memcpy(rec, record, in->length);
    auto* s = reinterpret_cast<ClsubRecord*>(rec);
    if (!restoring(h)) s->status = (options & 4) ? kDeleted : kLive;
    Place p = findPlace(h, kSubBucket, s->name, [&](uint8_t* o) {
      return rfiSameClSub(recordOf(o, kSubBucket), s) != 0;
    });
    stampHeader(h, object, options, p.old);
    linkAt(h, kSubBucket, p.link, object);
    // As with the other objects, the old version is marked only once the new one can be found.
    if (p.old != nullptr) setStatus(p.old, kSubBucket, kChanged);
    raiseLocalSeq(h, s->flags, s->seq);
    linkAt(h, kSubList, listPlace(h, kSubList, s->name), object);
  }
  xecReturnCode rc = hardenIfNotRestoring(context, h, 'E', object, rec);
  if (rc != 0) return trace.exit(rc);
  ++h.counters[kSubAdds];
  *result = rec;
  return trace.exit(0);
}

XCS_END_C
