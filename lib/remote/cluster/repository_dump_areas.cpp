// The dump engine's view of the store: the list of areas, the consistency check of their
// tiling and use, the free chains and the registration areas. Every offset read from the cache
// is checked before it is followed and every walk is bounded, so a damaged or changing cache
// shows as it is without a fault.
#include <algorithm>
#include <cstring>
#include <new>

#include "cache_internal.h"
#include "repository_dump_internal.h"
#include "xkm.h"

namespace xk::cache::dump {

// Reports how the cache's storage is divided and where its structures contradict each other. Areas
// lie end to end behind the bucket array, a length word and then its data. The consistency check
// lists them, marks those that hold free areas, registrations, objects and cluster records, in
// that order, and last names the unmarked ones. The other two commands just follow their chains.
// In this table the queue managers count by name alone: the tables by identifier and channel link
// the same records, which would otherwise be reported as sharing areas.
const TableView kTableViews[kTables] = {
    {"CLQ   ", kClqBucket, sizeof(ClqRecord), true, true},
    {"CLQM:m", kQmgrByName, sizeof(ClqmgrRecord), true, true},
    {"CLQM:u", kQmgrById, sizeof(ClqmgrRecord), false, false},
    {"CLQM:c", kQmgrByChannel, sizeof(ClqmgrRecord), false, false},
    {"CLSUB ", kSubBucket, sizeof(ClsubRecord), true, false}};

uint32_t wordAt(const CacheHandle& h, uint64_t offset) {
  uint32_t w = 0;
  if (fits(h, offset, 4)) std::memcpy(&w, base(h) + offset, 4);
  return w;
}

uint64_t firstArea(const CacheHandle& h) {
  uint64_t n = 0;
  for (uint32_t b : h.header->buckets) n += b;
  return sizeof(CacheHeader) + 4 * n;
}

// Callers count index up until null comes back, so the bucket count ends their loops. The table's
// first bucket is read from the cache too, hence the second test on the word itself.
const uint32_t* bucketWord(const CacheHandle& h, const TableView& t, uint32_t index) {
  const CacheHeader& c = *h.header;
  if (index >= c.buckets[t.chain.table]) return nullptr;
  uint64_t word = sizeof(CacheHeader) + 4 * (uint64_t(c.firstBucket[t.chain.table]) + index);
  if (word + 4 > firstArea(h) || word + 4 > cacheSize(h)) return nullptr;
  return reinterpret_cast<const uint32_t*>(base(h) + word);
}

xecReturnCode AreaList::build(const CacheHandle& h, Printer& p) {
  uint64_t highWater = load(h.header->highWater);
  // Reading stops at the cache's real size, but the final comparison uses the stored high-water
  // offset, so one that is too large still gets the message.
  uint64_t end = std::min<uint64_t>(highWater, cacheSize(h));
  // Counted first, then listed: the list is as long as the cache has areas, no longer.
  auto walk = [&](auto visit) {
    uint64_t o = firstArea(h);
    while (o + 4 <= end) {
      uint32_t length = wordAt(h, o);
      // An area that would run past the end stops the walk: with an end of 1020, an area at 1000
      // with 20 data bytes would reach 1024 and is left out. A zero length still advances by the
      // length word.
      if (o + 4 + length > end) break;
      if (!visit(o, length)) break;
      o += 4 + uint64_t(length);
    }
    return o;
  };
  uint64_t n = 0;
  walk([&](uint64_t, uint32_t) { return ++n != 0; });
  areas_.reset(new (std::nothrow) Area[n + 1]);
  if (areas_ == nullptr) {
    p.line("Sorry, can't allocate %d bytes", int((n + 1) * sizeof(Area)));
    return XKRC_STORAGE_NOT_AVAILABLE;
  }
  count_ = 0;
  uint64_t stop = walk([&](uint64_t o, uint32_t length) {
    // The lengths are read again here and may have changed since the count; stopping at n keeps
    // the list within its allocation.
    if (count_ == n) return false;
    if (length == 0) p.line("Zero length area @%-8X", unsigned(o));
    areas_[count_++] = {uint32_t(o), length, 0};
    return true;
  });
  if (stop != highWater) p.line("Areas do not match cache size");
  return 0;
}

Area* AreaList::holding(uint64_t offset) {
  Area* end = areas_.get() + count_;
  // Areas ascend by offset, so the one before the first that starts later is the sole candidate:
  // with areas at 1000 (length 20) and 1024, offset 1010 gives the first. The length word counts
  // as part of its area.
  Area* after = std::upper_bound(areas_.get(), end, offset,
                                 [](uint64_t o, const Area& a) { return o < a.offset; });
  if (after == areas_.get()) return nullptr;
  Area* a = after - 1;
  return offset < uint64_t(a->offset) + 4 + a->length ? a : nullptr;
}

namespace {

enum Use : uint32_t { kUnused = 0, kFreeUse, kRegistrationUse, kObjectUse };

// Marks the area that holds what lies at offset, reporting any second use.
void use(AreaList& areas, Printer& p, uint64_t offset, Use kind) {
  Area* a = areas.holding(offset);
  unsigned at = unsigned(offset);
  if (a == nullptr) {
    p.line("Object at %X not found in areas", at);
  } else if (a->mark == kFreeUse && kind != kFreeUse) {
    p.line("Object at %X in a free'd area at %X", at, unsigned(a->offset));
  } else if (a->mark != kUnused) {
    p.line("Object at %X shares area at %X", at, unsigned(a->offset));
  } else {
    // A free area is known by the offset of its length word, so that must be the area's start; the
    // other kinds are not tested for this.
    if (kind == kFreeUse && a->offset != offset)
      p.line("Free area %X not at start of area at %X", at, unsigned(a->offset));
    a->mark = kind;
  }
}

}  // namespace

xecReturnCode checkConsistency(RFDB* b) {
  const CacheHandle& h = *static_cast<CacheHandle*>(b->cache);
  // Declared before the query and so destroyed after it: the held lines come out once the query
  // has ended, on the early return too.
  Printer p(b);
  p.hold();
  QueryScope query(b->context, *static_cast<CacheHandle*>(b->cache));
  AreaList areas;
  if (xecReturnCode rc = areas.build(h, p); rc != 0) return rc;
  p.line("%d Areas in cache", int(areas.count()));
  walkFree(h, load(h.header->freeByAddress), offsetof(FreeArea, nextByAddress),
           [&](uint32_t o, uint32_t) { use(areas, p, o, kFreeUse); });
  walkRegistrations(h, [&](uint32_t o, const RegistrationArea&) { use(areas, p, o, kRegistrationUse); });
  for (const TableView& t : kTableViews) {
    if (!t.counted) continue;
    for (uint32_t i = 0; bucketWord(h, t, i) != nullptr; ++i) {
      walkBucket(h, t, i, [&](uint8_t* object) {
        use(areas, p, offsetOf(h, object), kObjectUse);
        uint32_t status = statusNow(object, t.chain);
        if ((status & kStatusBits) == 0)
          p.line("** Object @%-8X with incorrect CacheFlags %lX ** \n", offsetOf(h, object),
                 (unsigned long)status);
        if (!t.withClusters) return;
        walkClusters(h, recordOf(object, t.chain), [&](const ClusterRecord* c) {
          use(areas, p, offsetOf(h, c), kObjectUse);
          uint32_t s = load(c->status);
          if ((s & kStatusBits) == 0)
            p.line("** Object with incorrect CacheFlags %lX ** \n", (unsigned long)s);
        });
      });
    }
  }
  for (uint32_t i = 0; i < areas.count(); ++i)
    if (areas[i].mark == kUnused)
      p.line("Area at %X size %d not used", unsigned(areas[i].offset), int(areas[i].length));
  return 0;
}

// Both chains side by side, a step of each on a line.
xecReturnCode dumpFreeChains(RFDB* b) {
  const CacheHandle& h = *static_cast<CacheHandle*>(b->cache);
  std::vector<std::pair<uint32_t, uint32_t>> byAddress, bySize;
  walkFree(h, load(h.header->freeByAddress), offsetof(FreeArea, nextByAddress),
           [&](uint32_t o, uint32_t length) { byAddress.emplace_back(length, o + 4); });
  walkFree(h, load(h.header->freeBySize), offsetof(FreeArea, nextBySize),
           [&](uint32_t o, uint32_t length) { bySize.emplace_back(length, o + 4); });
  Printer p(b);
  // Rows pair the chains by position, not by area, and a chain that has ended shows zeros. A free
  // area at 0x1000 with 64 bytes shows as 64 @ 00001004, the offset of its data.
  for (size_t i = 0; i < std::max(byAddress.size(), bySize.size()); ++i) {
    auto a = i < byAddress.size() ? byAddress[i] : std::pair<uint32_t, uint32_t>{};
    auto s = i < bySize.size() ? bySize[i] : std::pair<uint32_t, uint32_t>{};
    p.line("  %8ld @ %.8lX     %8ld @ %.8lX", long(a.first), (unsigned long)a.second,
           long(s.first), (unsigned long)s.second);
  }
  return 0;
}

xecReturnCode dumpRegistrations(RFDB* b) {
  const CacheHandle& h = *static_cast<CacheHandle*>(b->cache);
  Printer p(b);
  p.hold();
  walkRegistrations(h, [&](uint32_t o, const RegistrationArea& r) {
    p.line("@%.8lX PID=%-8ld Max=%-4ld No.=%-4ld Queries=%-4ld\n", (unsigned long)o, long(r.pid),
           long(r.maxRegs), long(r.noRegs), long(load(r.queries)));
    // Only the words of the body that lie in the cache.
    uint64_t words = std::min<uint64_t>(r.maxRegs, r.size);
    // The walk has checked that the header lies in the cache, so this subtraction cannot go below
    // zero.
    words = std::min<uint64_t>(words, (cacheSize(h) - o - kRegistrationHeaderBytes) / 4);
    std::string text;
    int onLine = 0;
    for (uint64_t i = 0; i < words; ++i) {
      uint32_t w = wordAt(h, o + kRegistrationHeaderBytes + 4 * i);
      // Zero words are skipped and do not count towards the six of a line: eight others among
      // twenty give lines of six and two.
      if (w == 0) continue;
      char word[16];
      std::snprintf(word, sizeof word, "%.8lX ", (unsigned long)w);
      text += word;
      if (++onLine == 6) {
        p.line("%s\n", text.c_str());
        text.clear();
        onLine = 0;
      }
    }
    if (onLine != 0) p.line("%s\n", text.c_str());
  });
  return 0;
}

}  // namespace xk::cache::dump
