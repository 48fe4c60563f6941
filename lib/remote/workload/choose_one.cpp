// The choice of one destination among candidates of the cluster cache: scores, the tie-break by
// network priority and channel sequence that spreads equal candidates round-robin, and the
// exit's say.
#include <atomic>
#include <cstring>
#include <vector>

#include "cache_chains.h"
#include "cache_internal.h"
#include "channel_def_layout.h"
#include "return_codes.h"
#include "trace.h"
#include "workload.h"

namespace xk::workload {
namespace {

using cache::CacheHandle;
using cache::ClqmgrRecord;
using cache::ClqRecord;
using cache::ClusterRecord;

// Scores each candidate, settles ties by network priority and by how long ago a queue manager was
// last chosen, and then lets the workload exit replace the result. The chosen record is stamped
// with the next value of the sequence counter in the cache header, so the lowest stamp marks the
// one that has waited longest. When that counter wraps, ResetChannelSequence sets the stamps back
// to zero.
constexpr xecReturnCode kNoCandidate = 0x20800825u;   // reason 2085
constexpr xecReturnCode kPutInhibited = 0x208008DCu;  // reason 2268
constexpr uint32_t kJoined = 0x20;

// Each criterion outweighs all lower ones together, so the sum compares like an ordered list of
// tests. A joined, usable, locally preferred candidate gets 0x10000 + 0x4000 + 0x100 = 0x14100,
// still less than kLocalQueue alone.
enum : uint32_t {
  kPutEnabled = 0x1000000,
  kLocalQueue = 0x100000,
  kJoinedBonus = 0x10000,
  kChannelUsable = 0x4000,
  kChannelBusy = 0x3000,
  kChannelRetrying = 0x2000,
  kChannelOther = 0x1000,
  kLocalPreferred = 0x100,
};

// One grade is added per candidate. A state not listed here lowers the score but does not rule the
// candidate out.
uint32_t channelScore(uint32_t state) {
  switch (state) {
    case 0:  // inactive
    case 3:  // running
      return kChannelUsable;
    case 1:
    case 2:
    case 4:
    case 13:
      return kChannelBusy;
    case 5:
      return kChannelRetrying;
    default:
      return kChannelOther;
  }
}

// Chain links are resolved against the record that holds them, so the first link goes with the
// queue or queue manager record and later ones with the cluster record before.
template <class Record>
ClusterRecord* firstCluster(const CacheHandle& h, Record* r) {
  return reinterpret_cast<ClusterRecord*>(cache::relative(h, r, cache::load(r->clusters)));
}
ClusterRecord* nextCluster(const CacheHandle& h, ClusterRecord* c) {
  return reinterpret_cast<ClusterRecord*>(cache::relative(h, c, cache::load(c->next)));
}
bool live(const ClusterRecord* c) { return (cache::load(c->status) & cache::kLive) != 0; }

// Whether the queue and its queue manager share a cluster, and whether the queue manager has
// joined one of the shared ones.
struct Sharing {
  bool shared = false;
  bool joined = false;
};
Sharing sharing(const CacheHandle& h, const ClqRecord* w, const ClqmgrRecord* q) {
  Sharing s;
  // Bounds both walks, so that a chain that loops back on itself still ends.
  uint32_t limit = cache::chainLimit(h);
  uint32_t n = 0;
  for (ClusterRecord* cw = firstCluster(h, w); cw != nullptr && n < limit; cw = nextCluster(h, cw), ++n) {
    if (!live(cw)) continue;
    uint32_t m = 0;
    for (ClusterRecord* cq = firstCluster(h, q); cq != nullptr && m < limit; cq = nextCluster(h, cq), ++m) {
      if (!live(cq) || std::memcmp(cq->cluster, cw->cluster, cache::kNameLength) != 0) continue;
      s.shared = true;
      if ((q->flags & kJoined) && (cache::load(cq->flags) & kJoined)) {
        s.joined = true;
        return s;
      }
      // This cluster is shared but not joined; the search goes on with the queue's next cluster,
      // since a later shared one may be joined.
      break;
    }
  }
  return s;
}

int32_t networkPriority(const ClqmgrRecord* q) {
  int32_t p = 0;
  std::memcpy(&p, q->channel + offsetof(wire::ChannelDefinition, NetworkPriority), sizeof(p));
  return p;
}

// The index refers to the caller's list and the position to the packed one; they differ once a
// candidate has been skipped.
struct Candidate {
  uint32_t score = 0;
  uint32_t stamp = 0;
  int32_t priority = 0;
  int32_t index = -1;
  uint32_t position = 0;  // in the packed list that the exit sees
};

bool sameIdentifier(void* a, void* b) {
  return std::memcmp(static_cast<ClqmgrRecord*>(a)->uuid, static_cast<ClqmgrRecord*>(b)->uuid,
                     cache::kNameLength) == 0;
}

bool exitWanted(const RFXWLMCTX* x) {
  if (x == nullptr || x->control == nullptr) return false;
  uint32_t flags = std::atomic_ref<uint32_t>(x->control->flags).load(std::memory_order_acquire);
  if (flags & (kSuppressed | kSafeCallsOff)) return false;
  // In fast mode the exit runs in this process and needs an entry point; in safe mode another
  // process runs it, so a null entry does not matter.
  return (flags & kFastMode) == 0 || x->entry != nullptr;
}

}  // namespace
}  // namespace xk::workload

using namespace xk::workload;
using namespace xk::cache;

XCS_BEGIN_C

xecReturnCode ResetChannelSequence(RWRK* context, void* handle) {
  CacheHandle& h = *handleOf(handle);
  debugPrint(h, "Resetting Channel Sequence\n");
  QueryScope query(context, h);
  for (uint32_t b = 0; b < h.header->buckets[kClqmByName]; ++b) {
    uint32_t n = 0;
    for (uint8_t* o = follow(h, kQmgrByName, *bucketHead(h, kQmgrByName, b));
         o != nullptr && n < chainLimit(h); o = follow(h, kQmgrByName, linkOf(o, kQmgrByName)), ++n)
      publish(reinterpret_cast<ClqmgrRecord*>(recordOf(o, kQmgrByName))->chlSeq, 0);
  }
  return 0;
}

// With queues given, both arrays need room for 2 * count entries: the second half receives the
// packed lists for the exit. Without queues the list is used as it is.
xecReturnCode rfiChooseOne(RWRK* context, void* handle, RFXWLMCTX* exitContext,
                           XKWXP* parameters, uint32_t localPreference, uint32_t count,
                           void** qmgrs, void** queues, void** chosenQmgr, void** chosenQueue,
                           int32_t* index) {
  xk::FunctionTrace trace(xk::fn::rfiChooseOne);
  CacheHandle& h = *handleOf(handle);
  *index = -1;
  *chosenQmgr = nullptr;
  if (chosenQueue != nullptr) *chosenQueue = nullptr;
  xecReturnCode result = kNoCandidate;

  std::vector<int32_t> packedIndex;
  Candidate best, group;
  bool any = false;
  bool groupClosed = false;
  for (uint32_t i = 0; i < count; ++i) {
    auto* q = static_cast<ClqmgrRecord*>(qmgrs[i]);
    auto* w = queues != nullptr ? static_cast<ClqRecord*>(queues[i]) : nullptr;
    uint32_t score = 0;
    if (w != nullptr) {
      if (w->inhibitPut == 0) score += kPutEnabled;
      if (w->flags & kClqLocal) score += kLocalQueue;
      Sharing s = sharing(h, w, q);
      // A queue and queue manager with no live cluster in common are left out altogether, also
      // from what the exit sees.
      if (!s.shared) continue;
      if (s.joined) score += kJoinedBonus;
    } else if (q->flags & kJoined) {
      score += kJoinedBonus;
    }
    uint32_t state = load(q->channelState);
    score += channelScore(state);
    if (localPreference && (q->flags & kQmgrLocal)) score += kLocalPreferred;
    xtr_parms("Choosing one: ChannelName %.48s ChannelStatus %d",
              reinterpret_cast<const char*>(q->channel), int(state));
    uint32_t position = uint32_t(packedIndex.size());
    if (queues != nullptr) {
      qmgrs[count + position] = q;
      queues[count + position] = w;
    }
    packedIndex.push_back(int32_t(i));

    Candidate c{score, load(q->chlSeq), networkPriority(q), int32_t(i), position};
    // Only neighbours in the caller's list are compared, so records of one queue manager must be
    // adjacent to be weighed as a group.
    bool sameAsBefore = i > 0 && sameIdentifier(qmgrs[i - 1], q);
    if (!any || score > best.score) {
      best = group = c;
      any = true;
    } else if (score < best.score) {
      continue;
    } else if (sameAsBefore) {
      // Within one queue manager the higher network priority wins, and the older stamp only breaks
      // a tie.
      if (c.priority > group.priority || (c.priority == group.priority && c.stamp < group.stamp))
        group = c;
    } else {
      // Between queue managers only the stamp counts. With equal scores and stamps 7, 5 and 9 for
      // three of them, the first becomes best, the second replaces it when the third arrives, and
      // the third loses the final comparison.
      if (!groupClosed || best.stamp > group.stamp) best = group;
      groupClosed = true;
      group = c;
    }
  }

  const Candidate* choice = nullptr;
  if (any)
    choice = best.stamp > group.stamp || sameIdentifier(qmgrs[best.index], qmgrs[group.index])
                 ? &group
                 : &best;
  parameters->DestinationChosen = 1;
  if (choice != nullptr) {
    // The exit counts from 1 within its own list: if entry 0 was skipped and entry 1 is chosen,
    // the value is 1, not 2.
    parameters->DestinationChosen =
        int32_t(queues != nullptr ? choice->position + 1 : uint32_t(choice->index) + 1);
    // Put-enabled outweighs every other score, so an inhibited winner means no enabled candidate
    // was left. The exit is still asked before the call fails with this reason.
    if (queues != nullptr && static_cast<ClqRecord*>(queues[choice->index])->inhibitPut == 1) {
      choice = nullptr;
      result = kPutInhibited;
    }
  }
  int32_t chosen = choice != nullptr ? choice->index : -1;

  if (exitWanted(exitContext)) {
    uint32_t given = queues != nullptr ? uint32_t(packedIndex.size()) : count;
    xecReturnCode rc = rfxCallWLM(exitContext, parameters, localPreference, given,
                                  queues != nullptr ? qmgrs + count : qmgrs,
                                  queues != nullptr ? queues + count : nullptr);
    if (rc != 0) return trace.exit(rc);
    int32_t d = parameters->DestinationChosen;
    // An answer outside 1 to given is ignored and the earlier choice stands; a valid one is mapped
    // back to the caller's index.
    if (d >= 1 && uint32_t(d) <= given) chosen = queues != nullptr ? packedIndex[d - 1] : d - 1;
  }
  if (chosen < 0) return trace.exit(result);

  auto* q = static_cast<ClqmgrRecord*>(qmgrs[chosen]);
  uint32_t old = std::atomic_ref<uint32_t>(h.header->chlSeq).fetch_add(1);
  publish(q->chlSeq, old + 1);
  // The sum wraps to 0 only when old is 0xFFFFFFFF. Without the reset, the high stamps already
  // given out would make their owners lose ties to newly stamped records.
  if (old + 1 < old) ResetChannelSequence(context, handle);
  *index = chosen;
  *chosenQmgr = q;
  if (chosenQueue != nullptr && queues != nullptr) *chosenQueue = queues[chosen];
  return trace.exit(0);
}

XCS_END_C
