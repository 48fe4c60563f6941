/* Private header of the dump engine's files: the printer that every command writes and asks
 * through, the object dumps, the list of the cache's areas, and the commands themselves. */
#ifndef XK_REMOTE_REPOSITORY_DUMP_INTERNAL_H
#define XK_REMOTE_REPOSITORY_DUMP_INTERNAL_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "cache_access.h"
#include "cache_chains.h"
#include "repository_dump.h"

namespace xk::cache::dump {

// Writes through the block's print function. While it holds, lines are kept and written by
// release(): a walk formats its lines inside a query and prints them after it, so that a slow
// print function never keeps the collector waiting. A question writes what is held first.
class Printer {
 public:
  explicit Printer(RFDB* b) : b_(b) {}
  ~Printer() { release(); }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The answer to a question, without its line end; empty when there is none (also at the end
  // of input). Never asked inside a query.
  std::string ask(const char* question);
  void hold() { holding_ = true; }
  void release();

 private:
  RFDB* b_;
  bool holding_ = false;
  std::vector<std::string> held_;
};

struct FlagName {
  uint32_t bit;
  const char* name;
};

// The object dumps under the block's filters and detail flags; a record that does not lie
// whole in the cache is not shown.
class Dumper {
 public:
  Dumper(RFDB* b, Printer& p) : b_(b), h_(*static_cast<CacheHandle*>(b->cache)), p_(p) {}
  void queue(const ClqRecord* q);
  void qmgr(const ClqmgrRecord* m);
  void subscription(const ClsubRecord* s);
  // The record by its eye-catcher.
  void any(const void* record);

 private:
  bool clusterMatches(const char* cluster) const;
  bool clusterShown(const uint8_t* record) const;
  void clusters(const uint8_t* record, const FlagName* names, size_t count);

  RFDB* b_;
  const CacheHandle& h_;
  Printer& p_;
};

// A hash table of the cache as the summary and the checks see it.
struct TableView {
  const char* name;
  const Chain& chain;
  uint32_t recordLength;  // the fixed part of its records
  bool counted;           // adds to the totals
  bool withClusters;      // its objects' cluster records belong to it
};
extern const TableView kTableViews[kTables];

// The word of a bucket, checked to lie in the bucket array; null when the header is damaged.
const uint32_t* bucketWord(const CacheHandle& h, const TableView& t, uint32_t index);
// A 32-bit word of the cache at any offset, or 0 when it does not lie in the cache.
uint32_t wordAt(const CacheHandle& h, uint64_t offset);
// The offset of the first area: just behind the bucket array (64-bit: the counts may be
// damaged).
uint64_t firstArea(const CacheHandle& h);
// True when length bytes at p lie in the cache, starting on a word boundary as every record
// of the cache does.
inline bool wholeAt(const CacheHandle& h, const void* p, uint64_t length) {
  return inCache(h, p, length) && offsetOf(h, p) % 4 == 0;
}
// The object at a link, whole in the cache (its header and its record's fixed part); null at
// the end of a chain or on a bad link.
inline uint8_t* objectAt(const CacheHandle& h, const TableView& t, uint32_t link) {
  uint8_t* o = at(h, link, t.chain.headerLength + t.recordLength);
  return o != nullptr && wholeAt(h, o, 1) ? o : nullptr;
}
// Walks the chain of a table's bucket, bounded.
template <class Visit>
void walkBucket(const CacheHandle& h, const TableView& t, uint32_t index, Visit visit) {
  const uint32_t* head = bucketWord(h, t, index);
  uint32_t n = 0;
  for (uint8_t* o = head ? objectAt(h, t, load(*head)) : nullptr; o != nullptr && n < chainLimit(h);
       o = objectAt(h, t, load(linkOf(o, t.chain))), ++n)
    visit(o);
}
// The cluster record at a self-relative link, whole in the cache, or null.
inline const ClusterRecord* clusterAt(const CacheHandle& h, const void* from, int32_t link) {
  uint8_t* c = relative(h, from, link);
  return c != nullptr && wholeAt(h, c, sizeof(ClusterRecord)) ? reinterpret_cast<const ClusterRecord*>(c)
                                                              : nullptr;
}
// The cluster records of an object (a cluster queue or queue manager), bounded.
template <class Visit>
void walkClusters(const CacheHandle& h, const uint8_t* record, Visit visit) {
  int32_t link = load(*reinterpret_cast<const int32_t*>(record + offsetof(ClqRecord, clusters)));
  uint32_t n = 0;
  for (const ClusterRecord* c = clusterAt(h, record, link); c != nullptr && n < chainLimit(h); ++n) {
    visit(c);
    c = clusterAt(h, c, load(c->next));
  }
}

// The areas of the cache from the first to the high-water offset, each with a mark word.
struct Area {
  uint32_t offset;  // of its length word
  uint32_t length;  // data bytes
  uint32_t mark;    // who uses it (the checks' marks), 0 for nobody
};
class AreaList {
 public:
  // Walks the tiling, printing a zero-length area and a walk that misses the high-water
  // offset; 0, or 2071 when the list cannot be had ("Sorry, can't allocate %d bytes").
  xecReturnCode build(const CacheHandle& h, Printer& p);
  uint32_t count() const { return count_; }
  Area& operator[](uint32_t i) { return areas_[i]; }
  // The area that holds offset, or null.
  Area* holding(uint64_t offset);

 private:
  std::unique_ptr<Area[]> areas_;
  uint32_t count_ = 0;
};

// Walks the registration chain, bounded; each area's header lies in the cache.
template <class Visit>
void walkRegistrations(const CacheHandle& h, Visit visit) {
  uint32_t n = 0;
  for (uint32_t o = load(h.header->registrations); o != 0 && n < cacheSize(h) / 32; ++n) {
    auto* r = at<RegistrationArea>(h, o, kRegistrationHeaderBytes);
    if (r == nullptr || o % 4 != 0) break;
    visit(o, *r);
    o = load(r->next);
  }
}
// Walks a free chain (link at linkAt of each free area), bounded, each area in the cache.
template <class Visit>
void walkFree(const CacheHandle& h, uint32_t head, size_t linkAt, Visit visit) {
  uint32_t n = 0;
  for (uint32_t o = head; o != 0 && n < cacheSize(h) / 12 + 1; ++n) {
    auto* a = at<FreeArea>(h, o);
    if (a == nullptr || o % 4 != 0) break;
    visit(o, load(a->length));
    o = wordAt(h, uint64_t(o) + linkAt);
  }
}

xecReturnCode summary(RFDB* b);
xecReturnCode checkConsistency(RFDB* b);
xecReturnCode dumpFreeChains(RFDB* b);
xecReturnCode dumpRegistrations(RFDB* b);
xecReturnCode dumpArea(RFDB* b);
xecReturnCode dumpAll(RFDB* b);
xecReturnCode enumerate(RFDB* b);
xecReturnCode dumpOne(RFDB* b);
xecReturnCode browseTransmissionQueue(RFDB* b);
void editFilters(RFDB* b);
void editDetail(RFDB* b);

}  // namespace xk::cache::dump

#endif
