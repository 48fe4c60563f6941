// The three choosers: an instance of a cluster queue, a cluster queue manager by key, and a
// full repository of a cluster. Each gathers its candidates under registration, chooses, and
// keeps exactly the chosen record registered for the caller.
#include <cstring>
#include <vector>

#include "cache_chains.h"
#include "cache_internal.h"
#include "cluster_cache.h"
#include "return_codes.h"
#include "trace.h"
#include "workload.h"

namespace xk::workload {
namespace {

using cache::CacheHandle;
using cache::ClqmgrRecord;
using cache::ClusterRecord;

// Collects candidate records, has rfiChooseOne pick an index, and uses that index to decide which
// registration survives. The queue and queue manager choosers rely on cache queries that register
// what they return, and repeat them with more room when the list was too short; the repository
// chooser walks the cache chains itself and registers afterwards. A failed choice leaves the index
// at -1, which releases everything. After a success the caller owns the registration left in the
// returned set.
constexpr uint32_t kFirstCapacity = 50;
constexpr uint32_t kAskNoUsable = 0x10;
constexpr uint32_t kOnlyAliases = 0x2;
constexpr uint32_t kRepos = 0x2;
constexpr uint32_t kNotCandidate = 0x4000 | cache::kClusrcvrDef;
constexpr uint32_t kAwaitsRepos = 0x400;

// Growing beyond the reported count leaves room for records added before the next try: 60 found
// gives room for 90.
uint32_t grown(uint32_t count) { return count + count / 2; }

// Releases a registration set except one index, reporting a failure; the first failure of the
// call is kept.
void release(RWRK* context, void* handle, int32_t except, int32_t* set, XkFunction function,
             xecReturnCode& result) {
  // A set of 0 holds no registrations, as when nothing has been registered yet.
  if (*set == 0) return;
  xecReturnCode rc = rfxDeregister(context, handle, except, set);
  if (rc == 0) return;
  cache::report(function, rc);
  if (result == 0) result = rc;
}

bool reposCandidate(const CacheHandle& h, uint8_t* object, const char* cluster,
                    const char* exclude) {
  auto* q = reinterpret_cast<ClqmgrRecord*>(cache::recordOf(object, cache::kQmgrByName));
  // Both the repository and the in-use bit must be on, while any single bit of kNotCandidate rules
  // the record out.
  if ((q->flags & (kRepos | cache::kInUse)) != (kRepos | cache::kInUse) || (q->flags & kNotCandidate))
    return false;
  // The status must equal kLive exactly; a live record with any further status bit is refused.
  if (cache::statusNow(object, cache::kQmgrByName) != cache::kLive) return false;
  if (exclude != nullptr && std::memcmp(q->uuid, exclude, cache::kNameLength) == 0) return false;
  uint32_t n = 0;
  for (auto* c = reinterpret_cast<ClusterRecord*>(cache::relative(h, q, cache::load(q->clusters)));
       c != nullptr && n < cache::chainLimit(h);
       c = reinterpret_cast<ClusterRecord*>(cache::relative(h, c, cache::load(c->next))), ++n) {
    uint32_t flags = cache::load(c->flags);
    // Being a repository in general is not enough: the queue manager needs a live cluster record
    // for this very cluster that has the repository bit and is not awaiting it.
    if ((cache::load(c->status) & cache::kLive) && (flags & kRepos) && !(flags & kAwaitsRepos) &&
        std::memcmp(c->cluster, cluster, cache::kNameLength) == 0)
      return true;
  }
  return false;
}

}  // namespace
}  // namespace xk::workload

using namespace xk::workload;
using namespace xk::cache;

XCS_BEGIN_C

xecReturnCode rfxChooseQ(RWRK* context, void* handle, const char* queueName,
                         RFXWLMCTX* exitContext, XKWXP* parameters, void** chosenQmgr,
                         void** chosenQueue, uint32_t* options, int32_t* qmgrSet,
                         int32_t* queueSet) {
  xk::FunctionTrace trace(xk::fn::rfxChooseQ);
  *qmgrSet = 0;
  *queueSet = 0;
  uint32_t capacity = kFirstCapacity;
  std::vector<void*> qmgrs, queues;
  uint32_t count = 0;
  for (;;) {
    // Twice the capacity, because rfiChooseOne writes its packed lists behind the first count
    // entries.
    qmgrs.assign(2 * capacity, nullptr);
    queues.assign(2 * capacity, nullptr);
    // Goes in as the room available and comes back as the number found, which may be larger.
    count = capacity;
    xecReturnCode rc = rfxQueryQCLQMGR(context, handle, kLive, queueName, &count, qmgrs.data(),
                                       queues.data(), *options, nullptr, qmgrSet, queueSet);
    if (rc != 0) return trace.exit(rc);
    if (count <= capacity) break;
    xecReturnCode released = 0;
    // A list that was cut short is not chosen from. Its registrations are given up before the
    // retry, which overwrites both set numbers.
    release(context, handle, -1, qmgrSet, xk::fn::rfxChooseQ, released);
    release(context, handle, -1, queueSet, xk::fn::rfxChooseQ, released);
    if (released != 0) return trace.exit(released);
    capacity = grown(count);
  }
  int32_t index = -1;
  xecReturnCode rc = rfiChooseOne(context, handle, exitContext, parameters, 0, count,
                                  qmgrs.data(), queues.data(), chosenQmgr, chosenQueue, &index);
  // Entry i of both lists describes the same candidate, so one index serves both sets. An earlier
  // failure in rc is not replaced by one from these releases.
  release(context, handle, index, qmgrSet, xk::fn::rfxChooseQ, rc);
  release(context, handle, index, queueSet, xk::fn::rfxChooseQ, rc);
  return trace.exit(rc);
}

// Queue managers found by the key come first in the list and, for key type 1, those found through
// alias queues follow. Both kinds compete in a single choice, and alias tells the caller which
// kind won.
xecReturnCode rfxChooseQMGR(RWRK* context, void* handle, uint32_t keyType, const char* key,
                            RFXWLMCTX* exitContext, XKWXP* parameters, void** chosen,
                            uint32_t* options, uint32_t* alias, uint32_t* noRefresh,
                            int32_t* set) {
  xk::FunctionTrace trace(xk::fn::rfxChooseQMGR);
  *set = 0;
  *alias = 0;
  *chosen = nullptr;
  int32_t firstSet = 0;
  int32_t aliasSet = 0;
  uint32_t capacity = kFirstCapacity;
  std::vector<void*> list;
  uint32_t named = 0;
  for (;;) {
    list.assign(capacity, nullptr);
    named = capacity;
    // Only the kAskNoUsable bit of the caller's options is passed to this query; the alias query
    // below gets them all.
    xecReturnCode rc = rfxQueryCLQMGR(context, handle, kLive, kInUse, keyType, key, &named,
                                      list.data(), *options & kAskNoUsable, &firstSet);
    if (rc != 0) return trace.exit(rc);
    if (named <= capacity) break;
    xecReturnCode released = 0;
    release(context, handle, -1, &firstSet, xk::fn::rfxChooseQMGR, released);
    if (released != 0) return trace.exit(released);
    capacity = grown(named);
  }
  uint32_t aliases = 0;
  uint32_t aliasCapacity = kFirstCapacity;
  if (keyType == 1) {
    for (;;) {
      // Resizing keeps the named entries at the front but may move the storage, so the address for
      // the aliases is taken afterwards.
      list.resize(named + aliasCapacity, nullptr);
      aliases = aliasCapacity;
      xecReturnCode rc = rfxQueryQCLQMGR(context, handle, kLive, key, &aliases, list.data() + named,
                                         nullptr, *options | kOnlyAliases, noRefresh, &aliasSet,
                                         nullptr);
      if (rc != 0) {
        // The named queue managers are already registered here, so every failure of the alias step
        // has to release them too.
        release(context, handle, -1, &firstSet, xk::fn::rfxChooseQMGR, rc);
        return trace.exit(rc);
      }
      if (aliases <= aliasCapacity) break;
      xecReturnCode released = 0;
      release(context, handle, -1, &aliasSet, xk::fn::rfxChooseQMGR, released);
      if (released != 0) {
        release(context, handle, -1, &firstSet, xk::fn::rfxChooseQMGR, released);
        return trace.exit(released);
      }
      aliasCapacity = grown(aliases);
    }
  }
  int32_t index = -1;
  // With no queues there is no packed list, so the list needs no second half and the index counts
  // through both kinds.
  xecReturnCode rc = rfiChooseOne(context, handle, exitContext, parameters, 0, named + aliases,
                                  list.data(), nullptr, chosen, nullptr, &index);
  // With 3 named and 2 aliases, index 4 is alias 1: the first set is released whole and the alias
  // set keeps entry 1. An index of -1 counts as not an alias and releases both sets.
  bool inAliases = index >= int32_t(named);
  release(context, handle, inAliases ? -1 : index, &firstSet, xk::fn::rfxChooseQMGR, rc);
  release(context, handle, inAliases ? index - int32_t(named) : -1, &aliasSet,
          xk::fn::rfxChooseQMGR, rc);
  *alias = inAliases ? 1 : 0;
  *set = inAliases ? aliasSet : firstSet;
  xtr_parms("*pAliasQmgr(%d)  (*pClqMgr)->QMName(\"%.48s\")", int(*alias),
            *chosen != nullptr ? static_cast<ClqmgrRecord*>(*chosen)->qmgrName : "");
  return trace.exit(rc);
}

xecReturnCode rfxChooseReposQMGR(RWRK* context, void* handle, const char* clusterName,
                                 const char* excludeIdentifier, RFXWLMCTX* exitContext,
                                 XKWXP* parameters, void** chosen, int32_t* set) {
  xk::FunctionTrace trace(xk::fn::rfxChooseReposQMGR);
  CacheHandle& h = *handleOf(handle);
  *set = 0;
  *chosen = nullptr;
  std::vector<void*> candidates;
  xecReturnCode rc = 0;
  {
    // Gathered and registered inside one query, so that no collection frees them between.
    QueryScope query(context, h);
    // Gathering stops at 50 candidates and there is no retry, so repositories further along the
    // chains do not take part.
    for (uint32_t b = 0; b < h.header->buckets[kClqmByName] && candidates.size() < kFirstCapacity; ++b) {
      uint32_t n = 0;
      for (uint8_t* o = follow(h, kQmgrByName, *bucketHead(h, kQmgrByName, b));
           o != nullptr && n < chainLimit(h) && candidates.size() < kFirstCapacity;
           o = follow(h, kQmgrByName, linkOf(o, kQmgrByName)), ++n)
        if (reposCandidate(h, o, clusterName, excludeIdentifier))
          candidates.push_back(recordOf(o, kQmgrByName));
    }
    // The owner of the cache registers nothing: its set stays 0 and the release below does
    // nothing. An empty list is passed on, and rfiChooseOne answers it with its no-candidate code.
    if (!candidates.empty() && !isOwner(h))
      rc = rfxRegister(context, handle, uint32_t(candidates.size()), candidates.data(), set);
  }
  if (rc != 0) return trace.exit(rc);
  int32_t index = -1;
  // This is the one chooser that passes a local preference of 1, which adds to the score of a
  // local queue manager.
  rc = rfiChooseOne(context, handle, exitContext, parameters, 1, uint32_t(candidates.size()),
                    candidates.data(), nullptr, chosen, nullptr, &index);
  // Records were registered in list order, so the chosen index also names the registration to
  // keep.
  release(context, handle, index, set, xk::fn::rfxChooseReposQMGR, rc);
  return trace.exit(rc);
}

XCS_END_C
