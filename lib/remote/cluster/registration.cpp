// Queries and the registration areas: a process reads inside a query (its Queries count) and
// registers the objects it keeps beyond it, so that the collector frees none of them.
//
// Query entry and the start of a collection are a Dekker pair: the reader raises Queries and
// then looks at flag 0x08, the collector sets 0x08 and then looks at every Queries, both with
// sequentially consistent operations, so at least one of them sees the other. A registration
// area changes only inside a query of its own process, so the collector never scans it
// half-changed.
#include <unistd.h>

#include <cstring>

#include "cache_internal.h"
#include "cluster_cache.h"
#include "holder_liveness.h"
#include "process_exec.h"
#include "return_codes.h"
#include "trace.h"

namespace xk::cache {
namespace {

// Each process owns one area in a chain that starts in the cache header. Its body holds cache
// offsets: query sets fill it from word 0 upwards, single kept entries from maxRegs downwards, and
// a table of set descriptors lies from maxRegs to the end. rfxRegister and rfxDeregister change
// these between enterQuery and leaveQuery, compress closes the gaps, and rfxEnlargeRegistration
// moves everything to a bigger area. CheckFree searches all areas for an offset.
int32_t g_sliceMs = 1000;
// Counted per thread: a thread already inside a query must not wait for a collection, which in
// turn waits for that thread's query to end.
thread_local uint32_t t_queryDepth = 0;

std::atomic_ref<uint32_t> queries(RegistrationArea& r) {
  return std::atomic_ref<uint32_t>(r.queries);
}

// Set numbers are negative and count four-word descriptors back from the end of the body. With
// size 100 and maxRegs 84, set -1 is words 96 to 99 and the lowest, -4, is words 84 to 87.
SetDescriptor& desc(RegistrationArea& r, int32_t k) {
  return *reinterpret_cast<SetDescriptor*>(&r.body[int32_t(r.size) + 4 * k]);
}
int32_t lowestDescriptor(const RegistrationArea& r) {
  return (int32_t(r.maxRegs) - int32_t(r.size)) / 4;
}
// Only the last set is looked at, which works because sets are appended in ascending order of
// position.
int32_t bottomEnd(RegistrationArea& r) {
  int32_t last = desc(r, kQuerySets).prev;
  return last == kQuerySets ? 0 : desc(r, last).end;
}
// Zero or negative, relative to maxRegs: -3 means that the kept entries reach down three words.
int32_t topStart(RegistrationArea& r) {
  int32_t last = desc(r, kKeptEntries).prev;
  return last == kKeptEntries ? 0 : desc(r, last).start;
}

void append(RegistrationArea& r, int32_t head, int32_t k) {
  int32_t last = desc(r, head).prev;
  desc(r, k).next = head;
  desc(r, k).prev = last;
  desc(r, last).next = k;
  desc(r, head).prev = k;
}
void unlink(RegistrationArea& r, int32_t k) {
  SetDescriptor& d = desc(r, k);
  desc(r, d.prev).next = d.next;
  desc(r, d.next).prev = d.prev;
}
// The step limit, the most descriptors that the body could hold, ends the walk on a damaged list
// that loops.
bool onList(RegistrationArea& r, int32_t head, int32_t k) {
  int32_t n = 0;
  for (int32_t i = desc(r, head).next; i != head && n <= int32_t(r.size) / 4; i = desc(r, i).next, ++n)
    if (i == k) return true;
  return false;
}

// A head linked to itself is an empty list.
void setHead(RegistrationArea& r, int32_t k, int32_t start, int32_t end) {
  desc(r, k) = {start, end, k, k};
}

// The free list's head has no range of its own, so its start and end carry the low and high halves
// of the process's start time.
void recordStartTime(RegistrationArea& r) {
  uint64_t start = xllOwnStartTime();
  desc(r, kFreeDescriptors).start = int32_t(uint32_t(start));
  desc(r, kFreeDescriptors).end = int32_t(uint32_t(start >> 32));
}

// Slides the sets down in list order, which is also their order of position, so no set is
// overwritten before it has moved. Sets at 0 to 3 and 5 to 8 (ends exclusive) become 0 to 3 and 3
// to 6, and words 6 and 7 are cleared. Kept entries are packed the same way towards maxRegs.
// Descriptors keep their numbers, so sets held by callers stay valid.
void compress(RegistrationArea& r) {
  int32_t oldBottom = bottomEnd(r);
  int32_t pos = 0;
  for (int32_t k = desc(r, kQuerySets).next; k != kQuerySets; k = desc(r, k).next) {
    SetDescriptor& d = desc(r, k);
    int32_t n = d.end - d.start;
    if (d.start != pos) std::memmove(&r.body[pos], &r.body[d.start], 4 * size_t(n));
    d.start = pos;
    d.end = pos + n;
    pos += n;
  }
  // Stale words must go, as CheckFree takes any word that is not zero for a registered offset.
  for (int32_t i = pos; i < oldBottom; ++i) r.body[i] = 0;
  int32_t oldTop = topStart(r);
  int32_t top = 0;
  int32_t maxRegs = int32_t(r.maxRegs);
  for (int32_t k = desc(r, kKeptEntries).next; k != kKeptEntries; k = desc(r, k).next) {
    SetDescriptor& d = desc(r, k);
    --top;
    if (d.start != top) {
      r.body[maxRegs + top] = r.body[maxRegs + d.start];
      r.body[maxRegs + d.start] = 0;
    }
    d.start = top;
    d.end = top + 1;
  }
  for (int32_t i = oldTop; i < top; ++i) r.body[maxRegs + i] = 0;
}

}  // namespace

void setCacheSliceForTest(int32_t milliseconds) { g_sliceMs = milliseconds; }
void sleepSlice() { usleep(useconds_t(g_sliceMs) * 1000); }

void initRegistration(RegistrationArea& r) {
  std::memset(&r, 0, kRegistrationHeaderBytes + 4 * kNewRegistrationWords);
  r.pid = uint32_t(getpid());
  r.size = kNewRegistrationWords;
  r.maxRegs = kNewRegistrationMaxRegs;
  setHead(r, kFreeDescriptors, 0, 0);
  setHead(r, kKeptEntries, 0, 0);
  setHead(r, kQuerySets, 0, 0);
  // After setHead, which would wipe the time out again.
  recordStartTime(r);
}

bool registrationAlive(const RegistrationArea& r) {
  if (r.pid == uint32_t(getpid())) return true;
  if (r.pid <= 1 || xcsCheckProcess(pid_t(r.pid)) != 0) return false;
  auto& area = const_cast<RegistrationArea&>(r);
  // The start time cannot be found in an area with such sizes, so the running process is taken for
  // the owner.
  if (r.size < 4 || r.maxRegs > r.size) return true;
  uint64_t recorded = uint64_t(uint32_t(desc(area, kFreeDescriptors).start)) |
                      uint64_t(uint32_t(desc(area, kFreeDescriptors).end)) << 32;
  // A different start time means that the process number was reused and the owner is gone. Zero
  // means that no time was recorded, and the number alone decides.
  return recorded == 0 || xllProcessStartTime(pid_t(r.pid)) == recorded;
}

void enterQuery(RWRK*, CacheHandle& h) {
  auto q = queries(*h.regs);
  if (t_queryDepth > 0) {  // this thread is inside a query already: the collector waits for it
    q.fetch_add(1, std::memory_order_seq_cst);
    ++t_queryDepth;
    return;
  }
  for (;;) {
    while ((headerFlags(h) & kCollecting) != 0) {
      debugPrint(h, "Waiting for garbage collection\n");
      sleepSlice();
      // Without this, a collector that died with the flag set would keep the waiting processes
      // here.
      recoverDeadCollection(h);
    }
    q.fetch_add(1, std::memory_order_seq_cst);
    if ((headerFlags(h) & kCollecting) == 0) break;
    // A collection began between the wait and the count. The count is taken back, since the
    // collector may be waiting for it, and the wait starts over.
    q.fetch_sub(1, std::memory_order_seq_cst);
  }
  ++t_queryDepth;
}

// Must run on the thread that entered, whose depth it lowers. An area enlarged inside the query is
// no problem: the header was copied with its count and h.regs points to the new area.
void leaveQuery(CacheHandle& h) {
  queries(*h.regs).fetch_sub(1, std::memory_order_seq_cst);
  --t_queryDepth;
}

}  // namespace xk::cache

using namespace xk::cache;

XCS_BEGIN_C

xecReturnCode rfxWaitCollection(RWRK* context, void* handle) {
  xk::FunctionTrace trace(xk::fn::rfxWaitCollection);
  // Returns still inside the query: the caller has to leave it later, and until then a new
  // collection waits.
  enterQuery(context, *handleOf(handle));
  return trace.exit(0);
}

xecReturnCode rfxRegister(RWRK* context, void* handle, uint32_t count, void* const* objects,
                          int32_t* set) {
  xk::FunctionTrace trace(xk::fn::rfxRegister);
  CacheHandle& h = *handleOf(handle);
  xtr_parms("rfxRegister pWork:%p hCache:%p Items:%lu pObjects:%p", static_cast<void*>(context),
            handle, (unsigned long)count, static_cast<const void*>(objects));
  if (count > cacheSize(h) / 4) return trace.exit(recordError(context, rrcE_NO_STORAGE));
  QueryScope query(context, h);
  RegistrationArea* r = h.regs;
  // Without a free descriptor the table has to grow by one, which takes four words.
  uint32_t extra = r->freeHandles == 0 ? 4 : 0;
  // The free words between the sets and the kept entries: maxRegs 84, topStart -2 and bottomEnd 60
  // leave 22.
  int64_t room = int64_t(r->maxRegs) + topStart(*r) - bottomEnd(*r);
  if (room < int64_t(count) + extra) {
    CacheLock lock(context, h);
    if (lock.rc() != 0) return trace.exit(lock.rc());
    // Words in use, the new ones and the descriptor table. If more than a fifth of the area would
    // be left over, gaps are the trouble and packing is enough: size 400 with 110 needed gives
    // 1600 > 550. Otherwise the area is enlarged.
    uint64_t needed = uint64_t(r->noRegs) + count + (r->size + extra - r->maxRegs);
    if (r->size * 4ull > 5 * needed) {
      parkPoint("compress");
      compress(*r);
    } else {
      xecReturnCode rc = rfxEnlargeRegistration(context, handle, uint32_t(needed + 64));
      if (rc != 0) return trace.exit(rc);
    }
    // Enlarging has replaced and freed the old area.
    r = h.regs;
  }
  int32_t k;
  if (r->freeHandles > 0) {
    k = desc(*r, kFreeDescriptors).next;
    unlink(*r, k);
    --r->freeHandles;
  } else {
    int32_t top = topStart(*r);
    int32_t maxRegs = int32_t(r->maxRegs);
    // Kept entries are addressed from maxRegs, so they move down with it and their descriptors
    // stay right. With maxRegs 84 and top -2, words 82 and 83 go to 78 and 79, and the new
    // descriptor takes 80 to 83.
    std::memmove(&r->body[maxRegs + top - 4], &r->body[maxRegs + top], 4 * size_t(-top));
    r->maxRegs -= 4;
    k = lowestDescriptor(*r);
  }
  int32_t start = bottomEnd(*r);
  for (uint32_t i = 0; i < count; ++i) {
    // The word stays zero, which CheckFree passes over, though it is counted in noRegs.
    if (objects[i] == nullptr) {
      report(xk::fn::rfxRegister, rrcE_REPOSITORY_ERROR, "Registration Pointers", objects,
             4 * count);
      continue;
    }
    r->body[start + int32_t(i)] = int32_t(offsetOf(h, objects[i]));
    parkPoint("register-word");
  }
  desc(*r, k).start = start;
  desc(*r, k).end = start + int32_t(count);
  append(*r, kQuerySets, k);
  r->noRegs += count;
  *set = k;
  xtr_parms("rfxRegister --> *pSet:%d", int(k));
  return trace.exit(0);
}

// A negative except releases the whole set; otherwise the object at that index stays registered
// under the same set number.
xecReturnCode rfxDeregister(RWRK* context, void* handle, int32_t except, int32_t* set) {
  xk::FunctionTrace trace(xk::fn::rfxDeRegister);
  CacheHandle& h = *handleOf(handle);
  RegistrationArea* r = h.regs;
  xtr_parms("rfxDeregister pWork:%p hCache:%p Except:%ld, *pSet:%ld", static_cast<void*>(context),
            handle, (long)except, (long)*set);
  int32_t k = *set;
  if (k == 0) return trace.exit(0);
  QueryScope query(context, h);
  // Refuses numbers outside the table and sets already released. A refused call is reported,
  // returns 0 and leaves *set alone.
  bool valid = k <= kFirstSet && k >= lowestDescriptor(*r) && !onList(*r, kFreeDescriptors, k);
  SetDescriptor* d = valid ? &desc(*r, k) : nullptr;
  if (valid && d->start >= 0 && except >= d->end - d->start) valid = false;
  if (!valid) {
    report(xk::fn::rfxDeRegister, rrcE_REPOSITORY_ERROR, "pSet", set, 4, "pReg", r,
           kRegistrationHeaderBytes + 4 * r->size);
    return trace.exit(0);
  }
  // A negative start marks a kept entry: a single word, released whatever except says.
  if (d->start < 0) {
    r->body[int32_t(r->maxRegs) + d->start] = 0;
    unlink(*r, k);
    --r->noRegs;
    append(*r, kFreeDescriptors, k);
    ++r->freeHandles;
    *set = 0;
  } else {
    // Read before the loop below clears the set's words.
    int32_t kept = except >= 0 ? r->body[d->start + except] : 0;
    for (int32_t i = d->start; i < d->end; ++i) r->body[i] = 0;
    unlink(*r, k);
    r->noRegs -= uint32_t(d->end - d->start);
    if (except < 0) {
      append(*r, kFreeDescriptors, k);
      ++r->freeHandles;
      *set = 0;
    } else {
      int32_t t = topStart(*r);
      // No word is free between the two ends. The set just unlinked left at least one empty word,
      // which compress brings to the middle.
      if (int32_t(r->maxRegs) + t == bottomEnd(*r)) {
        compress(*r);
        t = topStart(*r);
      }
      r->body[int32_t(r->maxRegs) + t - 1] = kept;
      d->start = t - 1;
      d->end = t;
      append(*r, kKeptEntries, k);
      ++r->noRegs;
    }
  }
  xtr_parms("rfxRegister --> *pSet:%d", int(*set));
  return trace.exit(0);
}

xecReturnCode rfxCompressRegistration(void* handle) {
  xk::FunctionTrace trace(xk::fn::rfxCompressRegistration);
  CacheHandle& h = *handleOf(handle);
  QueryScope query(nullptr, h);
  compress(*h.regs);
  return trace.exit(0);
}

xecReturnCode rfxEnlargeRegistration(RWRK* context, void* handle, uint32_t words) {
  xk::FunctionTrace trace(xk::fn::rfxEnlargeRegistration);
  CacheHandle& h = *handleOf(handle);
  RegistrationArea* old = h.regs;
  if (words < old->size || words > cacheSize(h) / 4)
    return trace.exit(recordError(context, rrcE_NO_STORAGE));
  CacheLock lock(context, h);
  if (lock.rc() != 0) return trace.exit(lock.rc());
  void* mem = nullptr;
  xecReturnCode rc = allocArea(context, h, kRegistrationHeaderBytes + 4 * words, &mem);
  if (rc != 0) return trace.exit(rc);
  auto* r = static_cast<RegistrationArea*>(mem);
  std::memset(r, 0, kRegistrationHeaderBytes + 4 * size_t(words));
  std::memcpy(r, old, kRegistrationHeaderBytes);
  // All the growth goes to maxRegs. The table keeps its length and its distance from the end, so
  // every set number stays valid: from 100 and 84 to a size of 200, maxRegs becomes 184.
  uint32_t grow = words - old->size;
  r->maxRegs = old->maxRegs + grow;
  r->size = words;
  uint32_t table = old->size - old->maxRegs;
  std::memcpy(&r->body[r->maxRegs], &old->body[old->maxRegs], 4 * size_t(table));
  int32_t pos = 0;
  // Copies the sets without their gaps, so that the new area starts out packed.
  for (int32_t k = desc(*r, kQuerySets).next; k != kQuerySets; k = desc(*r, k).next) {
    SetDescriptor& d = desc(*r, k);
    int32_t n = d.end - d.start;
    std::memcpy(&r->body[pos], &old->body[d.start], 4 * size_t(n));
    d.start = pos;
    d.end = pos + n;
    pos += n;
  }
  int32_t top = 0;
  for (int32_t k = desc(*r, kKeptEntries).next; k != kKeptEntries; k = desc(*r, k).next) {
    SetDescriptor& d = desc(*r, k);
    --top;
    r->body[int32_t(r->maxRegs) + top] = old->body[int32_t(old->maxRegs) + d.start];
    d.start = top;
    d.end = top + 1;
  }
  // The new area joins the chain before the old one leaves it, so that the collector always
  // sees this process's registrations.
  r->next = h.header->registrations;
  publish(h.header->registrations, offsetOf(h, r));
  parkPoint("enlarge-linked");
  uint32_t oldOffset = offsetOf(h, old);
  uint32_t* link = &r->next;
  for (uint32_t n = 0; *link != 0 && n < cacheSize(h) / 32; ++n) {
    auto* a = at<RegistrationArea>(h, *link);
    if (a == nullptr) break;
    if (*link == oldOffset) {
      publish(*link, a->next);
      break;
    }
    link = &a->next;
  }
  // Switched before the old area is freed, so that the handle never points to freed memory.
  h.regs = r;
  freeArea(context, h, old);
  return trace.exit(0);
}

// Returns 0 when the offset is found in an area, so that the object must stay. The local handle
// carries just the header, for the helpers that need one.
uint32_t CheckFree(const void* header, uint32_t offset) {
  CacheHandle h{};
  h.header = static_cast<CacheHeader*>(const_cast<void*>(header));
  uint32_t n = 0;
  for (uint32_t o = load(h.header->registrations); o != 0 && n < cacheSize(h) / 32; ++n) {
    auto* r = at<RegistrationArea>(h, o);
    if (r == nullptr || !fits(h, o, kRegistrationHeaderBytes + 4ull * r->size) ||
        r->maxRegs > r->size)
      break;
    uint32_t seen = 0;
    // Stops at maxRegs, because descriptor words could look like offsets, and earlier once noRegs
    // filled words were seen.
    for (uint32_t i = 0; i < r->maxRegs && seen < r->noRegs; ++i) {
      uint32_t w = uint32_t(r->body[i]);
      if (w == 0) continue;
      if (w == offset) return 0;
      ++seen;
    }
    o = r->next;
  }
  return 1;
}

XCS_END_C
