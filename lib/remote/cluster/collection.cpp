// Garbage collection in the repository process: gone objects and cluster records that no
// process has registered, and the registration areas of dead processes, go back to the
// free chains.
//
// The collector sets flag 0x08 and then waits for the readers' queries to end without holding
// the mutex (a reader that enlarges its registration area inside a query needs it); it goes on
// only when, with the mutex held again, no live process is inside a query.
#include <unistd.h>

#include <cstring>

#include "cache_chains.h"
#include "cache_internal.h"
#include "cluster_cache.h"
#include "return_codes.h"
#include "trace.h"

namespace xk::cache {
namespace {

// Reclaims cache storage in one pass under the cache mutex. rfxCheckRegister raises the collecting
// flag, records its pid and lets waitForQueries alternate sweeps of the registrations with sleeps.
// collectKind then walks the buckets for queues, queue managers and subscriptions in turn, asks
// CheckFree about each record and hands the free ones to a function that takes them off all their
// chains before freeArea. The flag and pid in the shared header tell other processes that a
// collection is under way and whether its collector still lives.
constexpr int kQueryWaitTries = 10;

// Frees dead processes' areas; true when no other live process is inside a query.
bool sweepRegistrations(RWRK* context, CacheHandle& h) {
  bool quiet = true;
  uint32_t* link = &h.header->registrations;
  for (uint32_t n = 0; *link != 0 && n < cacheSize(h) / 32; ++n) {
    auto* r = at<RegistrationArea>(h, *link);
    if (r == nullptr) break;
    if (!registrationAlive(*r)) {
      // The link now names the next area, so the loop continues without advancing; the freed area
      // must not be read again.
      publish(*link, r->next);
      freeArea(context, h, r);
      continue;
    }
    // The caller's own area is passed over, because a query of its own could not end while it
    // waits here.
    if (r != h.regs && std::atomic_ref<uint32_t>(r->queries).load(std::memory_order_seq_cst) != 0) {
      debugPrint(h, "Waiting for PID %d\n", int(r->pid));
      quiet = false;
    }
    link = &r->next;
  }
  return quiet;
}

// Called and, on success, left with the mutex held. With 10 tries there are at most eleven sweeps
// and ten sleeps, and the eleventh busy sweep gives up. Each sweep starts again from the head, as
// the chain may have changed while the mutex was free.
xecReturnCode waitForQueries(RWRK* context, CacheHandle& h) {
  for (int tries = 0;; ++tries) {
    if (sweepRegistrations(context, h)) return 0;
    if (tries == kQueryWaitTries) return rrcE_ACTIVE_CACHE_QUERY;
    releaseCacheMutex(h);
    sleepSlice();
    xecReturnCode rc = takeCacheMutex(context, h);
    if (rc != 0) return rc;
  }
}

ClusterRecord* clusterAt(const CacheHandle& h, const void* from, int32_t link) {
  return reinterpret_cast<ClusterRecord*>(relative(h, from, link));
}

void freeGoneClusters(RWRK* context, CacheHandle& h, uint8_t* record, const char* text) {
  debugPrint(h, "Freeing all Clusters\n");
  // Queue and queue manager records both come through here, so both must keep the first cluster
  // link at byte 112.
  int32_t* link = reinterpret_cast<int32_t*>(record + 112);
  void* linkOwner = record;
  for (ClusterRecord* c = clusterAt(h, linkOwner, *link); c != nullptr;) {
    ClusterRecord* next = clusterAt(h, c, c->next);
    if (isGone(load(c->status))) {
      // Links are relative to the place that holds them, so c->next cannot simply be copied; it is
      // worked out anew from linkOwner, which must move along with link.
      publish(*link, relativeLink(h, linkOwner, next));
      debugPrint(h, "%s", text);
      freeArea(context, h, c);
    } else {
      link = &c->next;
      linkOwner = c;
    }
    c = next;
  }
}

// Unlinks object from the chain c of its key.
void unlinkFrom(const CacheHandle& h, const Chain& c, uint8_t* object) {
  // The bucket is found from the object's key, so the key must be the one it was chained under. An
  // object that is not in the chain is left alone without an error.
  uint32_t* link = chainHead(h, c, keyOf(object, c));
  uint32_t target = offsetOf(h, object);
  for (uint32_t n = 0; load(*link) != 0 && n < chainLimit(h); ++n) {
    if (load(*link) == target) {
      publish(*link, linkOf(object, c));
      return;
    }
    uint8_t* o = follow(h, c, *link);
    if (o == nullptr) return;
    link = &linkOf(o, c);
  }
}

using SameFn = uint32_t (*)(const void*, const void*);

// One pass over the buckets of a kind, by groups of versions.
template <class FreeObject>
void collectKind(RWRK* context, CacheHandle& h, const Chain& c, SameFn same, bool hasClusters,
                 const char* clusterText, FreeObject freeObject) {
  for (uint32_t b = 0; b < h.header->buckets[c.table]; ++b) {
    // Versions of one object must be neighbours in the chain. If the second of three is
    // registered, groupFree is false and the clusters stay, yet the first and third are still
    // freed when their status is gone.
    bool groupFree = true;
    uint8_t* o = follow(h, c, *bucketHead(h, c, b));
    for (uint32_t n = 0; o != nullptr && n < chainLimit(h); ++n) {
      // Read before freeObject can release o, together with the comparison that decides whether
      // the group ends here.
      uint8_t* next = follow(h, c, linkOf(o, c));
      uint8_t* record = recordOf(o, c);
      debugPrint(h, "Calling CheckFree\n");
      bool free = CheckFree(h.header, offsetOf(h, record)) != 0;
      groupFree = groupFree && free;
      bool last = next == nullptr || same == nullptr || same(record, recordOf(next, c)) == 0;
      // The clusters go before the object, because the head of their list lies in the record that
      // freeObject may release.
      if (last && groupFree && hasClusters) freeGoneClusters(context, h, record, clusterText);
      if (free && isGone(statusNow(o, c))) freeObject(o);
      if (last) groupFree = true;
      o = next;
    }
  }
}

}  // namespace
}  // namespace xk::cache

using namespace xk::cache;

XCS_BEGIN_C

xecReturnCode rfxCheckRegister(RWRK* context, void* handle) {
  xk::FunctionTrace trace(xk::fn::rfxCheckRegister);
  CacheHandle& h = *handleOf(handle);
  CacheLock lock(context, h);
  if (lock.rc() != 0) return trace.exit(lock.rc());
  // setHeaderFlags gives the flags as they were, so setHere is true only for the call that raised
  // the flag, and only that call lowers it.
  bool setHere = (setHeaderFlags(h, kCollecting) & kCollecting) == 0;
  xecReturnCode rc = 0;
  if (setHere) {
    // The pid lets other processes notice a collector that died and clear its flag.
    publish(h.header->collector, uint32_t(getpid()));
    rc = waitForQueries(context, h);
  }
  if (rc == 0) {
    parkPoint("collecting");
    collectKind(context, h, kClqBucket, rfiSameClq, true, "Free CLQ Cluster Storage\n",
                [&](uint8_t* o) {
                  unlinkFrom(h, kClqBucket, o);
                  debugPrint(h, "Free CLQ Chain\n");
                  unlinkFrom(h, kClqList, o);
                  debugPrint(h, "Free CLQ Ascii chain\n");
                  freeArea(context, h, o);
                  debugPrint(h, "Free CLQ Storage chain\n");
                });
    collectKind(context, h, kQmgrById, rfiSameClqMgr, true, "Free CLQMGR Cluster Storage chain\n",
                [&](uint8_t* o) {
                  auto* m = reinterpret_cast<ClqmgrRecord*>(recordOf(o, kQmgrById));
                  uint32_t* head = chainHead(h, kQmgrById, m->uuid);
                  // Both answers must be found while o is still chained, since the scan for an
                  // earlier record stops at o. With A1, A2 and B in a chain, removing A1 gives A2
                  // as successor; removing A2 next gives null, because B has another identifier.
                  bool firstOfId = true;
                  for (uint8_t* p = follow(h, kQmgrById, *head); p != nullptr && p != o;
                       p = follow(h, kQmgrById, linkOf(p, kQmgrById)))
                    if (compareKeys(keyOf(p, kQmgrById), m->uuid, kQmgrById) == 0) firstOfId = false;
                  uint8_t* successor = follow(h, kQmgrById, linkOf(o, kQmgrById));
                  if (successor != nullptr &&
                      compareKeys(keyOf(successor, kQmgrById), m->uuid, kQmgrById) != 0)
                    successor = nullptr;
                  unlinkFrom(h, kQmgrById, o);
                  debugPrint(h, "Free CLQMGR UUID Chain\n");
                  unlinkFrom(h, kQmgrList, o);
                  debugPrint(h, "Free CLQMGR Ascii Chain\n");
                  unlinkFrom(h, kQmgrByName, o);
                  debugPrint(h, "Free CLQMGR QMgr Chain\n");
                  unlinkFrom(h, kQmgrByChannel, o);
                  debugPrint(h, "Free CLQMGR Channel Chain\n");
                  // Needed only when the first record of the identifier goes, and done before
                  // freeArea because m->uuid is read from the object being freed.
                  if (firstOfId) SetQueues(h.header, m->uuid, successor);
                  freeArea(context, h, o);
                  debugPrint(h, "Free CLQMGR Storage\n");
                });
    // Without a comparison function each subscription is a group of its own, and it has no
    // clusters to free.
    collectKind(context, h, kSubBucket, nullptr, false, nullptr, [&](uint8_t* o) {
      unlinkFrom(h, kSubBucket, o);
      unlinkFrom(h, kSubList, o);
      debugPrint(h, "Free CLSUB Ascii chain\n");
      freeArea(context, h, o);
    });
  }
  if (setHere) {
    // The pid is cleared before the flag, so in between collectorDead answers false and nobody
    // takes this collection for an abandoned one.
    publish(h.header->collector, 0);
    clearHeaderFlags(h, kCollecting);
  }
  return trace.exit(rc);
}

XCS_END_C
