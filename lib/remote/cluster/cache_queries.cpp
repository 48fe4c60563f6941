// Queries and enumerations of the cache. They read without the mutex, inside a query, and
// register what they hand back (not in the repository process, the only one that frees).
#include <cstring>
#include <vector>

#include "cache_chains.h"
#include "cache_internal.h"
#include "cluster_cache.h"
#include "return_codes.h"
#include "storage.h"
#include "trace.h"

namespace xk::cache {
namespace {

// Finds cached objects by key, or passes them one by one to a callback, and hands out pointers
// into the cache rather than copies. The lookups walk one bucket, filter by status and flags, and
// fill the caller's array up to its capacity. The count returned is the number of matches, which
// may exceed the capacity and so tells the caller what size to retry with, as rfxMatchQuery does.
// Results are registered while the query is still open, and the set handed back is what the caller
// later deregisters. Enumerations walk the name lists and step out of the query around each
// callback.
constexpr xecReturnCode kNoUsableQmgr = 2296;
enum : uint32_t { kExcludeLocal = 0x1, kNoWait = 0x4, kAdmitTbd = 0x8, kAsk2296 = 0x10 };
// This bit is tested by rfxQueryQCLQMGR alone.
enum : uint32_t { kOnlyAliases = 0x2 };

// A caller that passes 0 gets live objects only; other states must be asked for by their bits.
uint32_t maskOf(uint32_t statusMask) { return statusMask == 0 ? kLive : statusMask; }
// The flags word lies at byte 12 in all three record types, so enumerate can read it without
// knowing the type.
uint32_t flagsOf(const uint8_t* record) { return *reinterpret_cast<const uint32_t*>(record + 12); }

// Collects matches in order; a newer version takes the place of the older one it replaced.
class Results {
 public:
  Results(uint32_t capacity, void** array) : capacity_(capacity), array_(array) {}
  void add(const CacheHandle& h, uint8_t* object, const Chain& c, uint32_t prev) {
    uint8_t* record = recordOf(object, c);
    if (prev != 0) {
      // prev names the old object's header, while the array holds record addresses, so the header
      // length is added: for a queue with prev 1000 the address looked for is base + 1044.
      uint8_t* old = at(h, prev, c.headerLength) ? base(h) + prev + c.headerLength : nullptr;
      for (uint32_t i = 0; i < stored_ && old != nullptr; ++i)
        if (array_[i] == old) {
          // The new version takes the old one's slot and is not counted again. This works because
          // bucket chains hold older versions first.
          array_[i] = record;
          return;
        }
    }
    // Matches beyond the capacity are counted but not stored: capacity 2 and three matches give
    // stored 2 and total 3. Without an array nothing is stored, so nothing gets registered.
    if (array_ != nullptr && stored_ < capacity_) array_[stored_++] = record;
    ++total_;
  }
  uint32_t total() const { return total_; }
  uint32_t stored() const { return stored_; }

 private:
  uint32_t capacity_;
  void** array_;
  uint32_t stored_ = 0;
  uint32_t total_ = 0;
};

xecReturnCode registerResults(RWRK* context, CacheHandle& h, const Results& r, void** array,
                              int32_t* set) {
  // Cleared first, so the caller finds 0 there whenever no registration is made.
  if (set != nullptr) *set = 0;
  // Registers only what was stored, not the full count, since only those pointers left the query.
  if (array == nullptr || r.stored() == 0 || isOwner(h) || set == nullptr) return 0;
  return rfxRegister(context, &h, r.stored(), array, set);
}

// Walks the objects with an equal key in the bucket of key.
template <class Visit>
void walkEqual(const CacheHandle& h, const Chain& c, const char* key, Visit visit) {
  // Bounds the walk in the same way as the chain walks of the adds.
  uint32_t n = 0;
  for (uint8_t* o = follow(h, c, *chainHead(h, c, key)); o != nullptr && n < chainLimit(h);
       o = follow(h, c, linkOf(o, c)), ++n) {
    int cmp = compareKeys(keyOf(o, c), key, c);
    // Buckets are sorted by key, so a greater key means no further match can follow.
    if (cmp > 0) break;
    if (cmp == 0) visit(o);
  }
}

xecReturnCode enumerate(RWRK* context, CacheHandle& h, const Chain& list, uint32_t flagMask,
                        rfxEnumCallback callback, void* argument, uint32_t options) {
  // Option 1 leaves out the query altogether, both here and when coming back from the callback.
  bool protocol = (options & 1) == 0;
  QueryScope query(context, h, protocol);
  uint32_t n = 0;
  for (uint8_t* o = follow(h, list, *chainHead(h, list, nullptr)); o != nullptr && n < chainLimit(h);
       ++n) {
    uint8_t* record = recordOf(o, list);
    xecReturnCode result = 0;
    if (!isGone(statusNow(o, list))) {
      // Registered, the object outlives the query that the callback runs outside of.
      int32_t set = 0;
      void* one = record;
      // Has to happen before the query is left, while the object is still covered by it.
      rfxRegister(context, &h, 1, &one, &set);
      query.leave();
      // All bits of the mask must be set in the record; a mask of 0 admits every object.
      if (flagMask == 0 || (flagsOf(record) & flagMask) == flagMask)
        result = callback(context, record, argument);
      // The query is entered again before the registration is given up, so the object stays
      // covered until its link has been read below.
      if (protocol) query.enter(context);
      rfxDeregister(context, &h, -1, &set);
    }
    // A nonzero value from the callback only ends the walk; it is not passed on, and the
    // enumeration still returns 0.
    if (result != 0) break;
    // The step to the next object is taken here and not in the loop head, so that it uses the link
    // as it stands after the callback.
    o = follow(h, list, linkOf(o, list));
  }
  return 0;
}

}  // namespace
}  // namespace xk::cache

using namespace xk::cache;

XCS_BEGIN_C

xecReturnCode rfxQueryCLQ(RWRK* context, void* handle, uint32_t statusMask, uint32_t flagMask,
                          const char* queueName, const char* identifier, uint32_t* count,
                          void** array, int32_t* set) {
  xk::FunctionTrace trace(xk::fn::rfxQueryCLQ);
  CacheHandle& h = *handleOf(handle);
  QueryScope query(context, h);
  // The count goes in as the array's capacity and comes out as the number of matches.
  Results r(*count, array);
  walkEqual(h, kClqBucket, queueName, [&](uint8_t* o) {
    auto* q = reinterpret_cast<ClqRecord*>(recordOf(o, kClqBucket));
    if ((statusNow(o, kClqBucket) & maskOf(statusMask)) == 0) return;
    // One common bit is enough here, unlike in rfxQueryCLSUB, where the whole mask must be
    // present.
    if (flagMask != 0 && (q->flags & flagMask) == 0) return;
    // The uuid is optional; without it the queues of this name from all queue managers match.
    if (identifier != nullptr && std::memcmp(q->uuid, identifier, kNameLength) != 0) return;
    r.add(h, o, kClqBucket, reinterpret_cast<ClqHeader*>(o)->prev);
  });
  *count = r.total();
  // The registration runs before the query scope ends, so no result is ever left uncovered.
  return trace.exit(registerResults(context, h, r, array, set));
}

xecReturnCode rfxQueryCLSUB(RWRK* context, void* handle, uint32_t statusMask, uint32_t flagMask,
                            const char* name, uint32_t* count, void** array, int32_t* set) {
  xk::FunctionTrace trace(xk::fn::rfxQueryCLSUB);
  CacheHandle& h = *handleOf(handle);
  QueryScope query(context, h);
  Results r(*count, array);
  walkEqual(h, kSubBucket, name, [&](uint8_t* o) {
    if ((statusNow(o, kSubBucket) & maskOf(statusMask)) == 0) return;
    if ((flagsOf(recordOf(o, kSubBucket)) & flagMask) != flagMask) return;
    // The subscription header has no prev word, so 0 is passed and each match counts by itself.
    r.add(h, o, kSubBucket, 0);
  });
  *count = r.total();
  return trace.exit(registerResults(context, h, r, array, set));
}

xecReturnCode rfxQueryCLQMGR(RWRK* context, void* handle, uint32_t statusMask,
                             uint32_t flagMask, uint32_t keyType, const char* key,
                             uint32_t* count, void** array, uint32_t options, int32_t* set) {
  xk::FunctionTrace trace(xk::fn::rfxQueryCLQMGR);
  CacheHandle& h = *handleOf(handle);
  if (set != nullptr) *set = 0;
  // Any other key type leaves the chain null, which gives a count of 0 and no error.
  const Chain* chain = keyType == 1 ? &kQmgrByName : keyType == 2 ? &kQmgrById
                     : keyType == 3 ? &kQmgrByChannel : nullptr;
  // Either the option or the handle's flag makes the walk run outside a query, without waiting for
  // a collection.
  bool protocol = (options & kNoWait) == 0 && (h.flags & kSkipCollectionWait) == 0;
  QueryScope query(context, h, protocol);
  Results r(*count, array);
  uint32_t notInUse = 0;
  if (chain != nullptr)
    walkEqual(h, *chain, key, [&](uint8_t* o) {
      auto* m = reinterpret_cast<ClqmgrRecord*>(recordOf(o, *chain));
      if ((statusNow(o, *chain) & maskOf(statusMask)) == 0) return;
      // Counted before the flag filters, so an object that they drop still counts here. Objects
      // not in use are not themselves left out of the results.
      if ((m->flags & kInUse) == 0) ++notInUse;
      if (flagMask != 0 && (m->flags & flagMask) == 0) return;
      if ((options & kExcludeLocal) && (m->flags & kQmgrLocal)) return;
      if (!(options & kAdmitTbd) && (m->flags & kTbd)) return;
      r.add(h, o, *chain, reinterpret_cast<ClqmgrHeader*>(o)->prev);
    });
  *count = r.total();
  xecReturnCode rc = registerResults(context, h, r, array, set);
  // The special code needs an empty result, the caller's request for it, and at least one object
  // not in use; otherwise an empty result is reported as success with count 0.
  if (rc == 0 && r.total() == 0 && (options & kAsk2296) && notInUse > 0) rc = kNoUsableQmgr;
  return trace.exit(rc);
}

// Produces pairs: qmgrs[i] and queues[i] belong together, and a queue appears once for each of its
// usable queue managers. Two queues with three managers each give a count of 6; with a capacity of
// 4, the first four pairs are stored.
xecReturnCode rfxQueryQCLQMGR(RWRK* context, void* handle, uint32_t statusMask,
                              const char* queueName, uint32_t* count, void** qmgrs,
                              void** queues, uint32_t options, uint32_t* noRefresh,
                              int32_t* qmgrSet, int32_t* queueSet) {
  xk::FunctionTrace trace(xk::fn::rfxQueryQCLQMGR);
  CacheHandle& h = *handleOf(handle);
  if (qmgrSet != nullptr) *qmgrSet = 0;
  if (queueSet != nullptr) *queueSet = 0;
  if (noRefresh != nullptr) *noRefresh = 1;
  QueryScope query(context, h);
  uint32_t capacity = *count;
  uint32_t total = 0;
  uint32_t stored = 0;
  uint32_t notInUse = 0;
  uint32_t mask = maskOf(statusMask);
  walkEqual(h, kClqBucket, queueName, [&](uint8_t* o) {
    auto* q = reinterpret_cast<ClqRecord*>(recordOf(o, kClqBucket));
    if ((statusNow(o, kClqBucket) & mask) == 0) return;
    if ((options & kExcludeLocal) && (q->flags & kClqLocal)) return;
    bool alias = q->queueType == kQmgrAliasType;
    // The option selects aliases or everything but aliases, never a mixture.
    if (alias != ((options & kOnlyAliases) != 0)) return;
    // Cleared by a queue that passes the filters above, even if none of its queue managers proves
    // usable.
    if ((q->flags & kClqRefresh) && noRefresh != nullptr) *noRefresh = 0;
    uint32_t n = 0;
    // Begins at the queue's own link, without a search by key. The size asked for is the 48-byte
    // header plus the 64 record bytes that reach to the end of the uuid compared next.
    for (uint8_t* m = at(h, load(reinterpret_cast<ClqHeader*>(o)->qmgr), sizeof(ClqmgrHeader) + 64);
         m != nullptr && n < chainLimit(h); m = follow(h, kQmgrById, linkOf(m, kQmgrById)), ++n) {
      auto* qm = reinterpret_cast<ClqmgrRecord*>(recordOf(m, kQmgrById));
      // Objects with one uuid are adjacent in this chain, so the first different one ends the
      // queue's managers.
      if (std::memcmp(qm->uuid, q->uuid, kNameLength) != 0) break;
      if (alias && (qm->flags & kClusrcvrDef)) continue;
      if ((statusNow(m, kQmgrById) & mask) == 0) continue;
      if ((qm->flags & kTbd) && !(options & kAdmitTbd)) continue;
      // Here, unlike in rfxQueryCLQMGR, an object not in use is left out and only remembered for
      // the 2296 decision.
      if ((qm->flags & kInUse) == 0) {
        ++notInUse;
        continue;
      }
      if (stored < capacity) {
        if (qmgrs != nullptr) qmgrs[stored] = qm;
        if (queues != nullptr) queues[stored] = q;
        ++stored;
      }
      ++total;
    }
  });
  xecReturnCode rc = 0;
  if (stored > 0 && !isOwner(h)) {
    // The two arrays are registered as separate sets, each only if the caller gave both the array
    // and a place for the set.
    if (qmgrs != nullptr && qmgrSet != nullptr) rc = rfxRegister(context, &h, stored, qmgrs, qmgrSet);
    if (rc == 0 && queues != nullptr && queueSet != nullptr)
      rc = rfxRegister(context, &h, stored, queues, queueSet);
  }
  *count = total;
  if (rc == 0 && total == 0 && (options & kAsk2296) && notInUse > 0) rc = kNoUsableQmgr;
  return trace.exit(rc);
}

xecReturnCode rfxMatchQuery(RWRK* context, void* handle, uint32_t statusMask, uint32_t flagMask,
                            const char* name, uint32_t* count, void*** array, int32_t* set) {
  xk::FunctionTrace trace(xk::fn::rfxMatchQuery);
  // A first guess that only sets the size of the first try. With 130 matches the first round
  // reports 130, and the second runs with room for 130.
  uint32_t capacity = 100;
  *array = nullptr;
  for (;;) {
    void* mem = nullptr;
    xecReturnCode rc = xcsGetMem(xk::fn::rfxMatchQuery, capacity * sizeof(void*), 0, &mem);
    if (rc != 0) return trace.exit(recordError(context, rc));
    uint32_t n = capacity;
    rc = rfxQueryCLSUB(context, handle, statusMask, flagMask, name, &n, static_cast<void**>(mem), set);
    // On an error or a complete result the array goes to the caller, who then has to free it. If
    // more matches turned up in the meantime, n exceeds the capacity again and another round
    // follows.
    if (rc != 0 || n <= capacity) {
      *array = static_cast<void**>(mem);
      *count = n;
      return trace.exit(rc);
    }
    // The partial result was registered, so that set is given back before the next round makes a
    // new one.
    rfxDeregister(context, handle, -1, set);
    xcsFreeMem(xk::component::kRemoteQueueProcessor, mem);
    capacity = n;
  }
}

// The callback sees the queues in name order, because the list is kept sorted by listPlace.
xecReturnCode rfxEnumCLQ(RWRK* context, void* handle, uint32_t flagMask,
                         rfxEnumCallback callback, void* argument, uint32_t options) {
  xk::FunctionTrace trace(xk::fn::rfxEnumCLQ);
  return trace.exit(enumerate(context, *handleOf(handle), kClqList, flagMask, callback, argument, options));
}

xecReturnCode rfxEnumCLQMGR(RWRK* context, void* handle, uint32_t flagMask,
                            rfxEnumCallback callback, void* argument, uint32_t options) {
  xk::FunctionTrace trace(xk::fn::rfxEnumCLQMGR);
  return trace.exit(enumerate(context, *handleOf(handle), kQmgrList, flagMask, callback, argument, options));
}

xecReturnCode rfxEnumCLSUB(RWRK* context, void* handle, uint32_t flagMask,
                           rfxEnumCallback callback, void* argument, uint32_t options) {
  xk::FunctionTrace trace(xk::fn::rfxEnumCLSUB);
  return trace.exit(enumerate(context, *handleOf(handle), kSubList, flagMask, callback, argument, options));
}

// Has the signature of an enumeration callback and returns 0, so a walk that uses it goes on to
// the end. Versions that are not live keep their channel state.
xecReturnCode ClearChlState(RWRK*, void* record, void*) {
  auto* m = static_cast<ClqmgrRecord*>(record);
  if ((load(m->status) & kLive) != 0) publish(m->channelState, 0);
  return 0;
}

XCS_END_C
