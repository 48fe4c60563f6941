// The dump engine's summary: the header's figures, per hash table its buckets, chain lengths
// and objects by status with their sizes, and the storage that header, objects, registrations
// and free areas take, checked against the high-water offset.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "cache_internal.h"
#include "repository_dump_internal.h"

namespace xk::cache::dump {
namespace {

// The groups of the table's columns: the statuses, then every object.
constexpr uint32_t kGroupBits[] = {kLive, kChanged, kDeleted, kRemoved};
constexpr int kGroups = 5;
// Slot of the group that takes an object whatever its status. It lies one past the end of
// kGroupBits, so add tests for it before it indexes that array.
constexpr int kTotal = 4;

// An object with several status bits goes into several groups, so the four status counts can add
// up to more than the total.
struct Groups {
  uint32_t count[kGroups] = {};
  double size[kGroups] = {};
  std::set<uint32_t> areas[kGroups];  // each area counted once in a group
};

struct TableFigures {
  uint32_t longest = 0;
  uint32_t shortest = 0;
  Groups groups;
};

// The limit 10238976 is 9999 * 1024, so a value stays in k up to 9999.0k and then turns to M:
// 15360 prints as 15.0k and 20971520 as 20.0M, while 9999 still prints in plain bytes.
std::string sizeField(double v) {
  char text[32];
  if (v > 10238976) std::snprintf(text, sizeof text, "%5.1fM|", v / 1048576);
  else if (v > 9999) std::snprintf(text, sizeof text, "%5.1fk|", v / 1024);
  else std::snprintf(text, sizeof text, "%6.0f|", v);
  return text;
}

class Summary {
 public:
  Summary(RFDB* b, Printer& p) : b_(b), h_(*static_cast<CacheHandle*>(b->cache)), p_(p) {}

  xecReturnCode run() {
    // The area list must be built before a table is walked, because add looks up in it the area
    // that holds an object or cluster record.
    if (xecReturnCode rc = areas_.build(h_, p_); rc != 0) return rc;
    const CacheHeader& c = *h_.header;
    p_.line("Cache Size          = %ld\n", long(c.size));
    p_.line("Largest Sequence    = %ld\n", long(load(c.localSeq)));
    p_.line("Channel Sequence    = %ld\n", long(load(c.chlSeq)));
    p_.line(" %s \n", std::string(63, '-').c_str());
    p_.line("|Data  |Hash|Hash| Max | Min |Live  |Chngd |Delete|Remove|Total |\n");
    p_.line("|Type  |Offs|Size|Chain|Chain|      |      |      |      |      |\n");
    p_.line("|------|----|----|-----|-----|------|------|------|------|------|\n");
    Groups total;
    for (uint32_t t = 0; t < kTables; ++t) {
      TableFigures f = figures(kTableViews[t]);
      p_.line("|%s|%4d|%4d|%5d|%5d|%6d|%6d|%6d|%6d|%6d|\n", kTableViews[t].name,
              int(c.firstBucket[t]), int(c.buckets[t]), int(f.longest), int(f.shortest),
              int(f.groups.count[0]), int(f.groups.count[1]), int(f.groups.count[2]),
              int(f.groups.count[3]), int(f.groups.count[kTotal]));
      sizeRows(f.groups);
      // A table not marked as counted has printed its own rows by now, but adds nothing to the
      // total or to the areas that storage accounts for.
      if (!kTableViews[t].counted) continue;
      for (int g = 0; g < kGroups; ++g) {
        total.count[g] += f.groups.count[g];
        total.size[g] += f.groups.size[g];
        // Merged as sets, so an area reached through two counted tables is measured once, while
        // the counts and nominal sizes above are plain sums.
        total.areas[g].insert(f.groups.areas[g].begin(), f.groups.areas[g].end());
      }
    }
    p_.line(" %s|\n", std::string(63, '-').c_str());
    p_.line("|Total |                     |%6d|%6d|%6d|%6d|%6d|\n", int(total.count[0]),
            int(total.count[1]), int(total.count[2]), int(total.count[3]), int(total.count[kTotal]));
    sizeRows(total);
    storage(total);
    return 0;
  }

 private:
  TableFigures figures(const TableView& t) {
    TableFigures f;
    bool any = false;
    // A null bucket word marks the end of the table; an empty bucket still takes part, with a
    // chain length of 0.
    for (uint32_t i = 0; bucketWord(h_, t, i) != nullptr; ++i) {
      uint32_t length = 0;
      walkBucket(h_, t, i, [&](uint8_t* object) {
        ++length;
        add(f.groups, t, object);
      });
      f.longest = std::max(f.longest, length);
      // The first bucket has to set the minimum, or it would stay at its initial 0: lengths 2 and
      // 3 must give 2, while 2, 0 and 3 give 0.
      f.shortest = any ? std::min(f.shortest, length) : length;
      any = true;
    }
    return f;
  }

  // An object in its status groups and the total: its nominal size (the record's length word
  // and the object header) and the areas it really takes.
  void add(Groups& g, const TableView& t, uint8_t* object) {
    // Read once, so that one object is sorted into its groups by a single view of its status.
    uint32_t status = statusNow(object, t.chain);
    // With a header of 32 bytes and a length word of 500, the nominal size is 532.
    double size = double(wordAt(h_, uint64_t(offsetOf(h_, object)) + t.chain.headerLength + 8)) +
                  t.chain.headerLength;
    std::vector<uint32_t> used;
    if (const Area* a = areas_.holding(offsetOf(h_, object))) used.push_back(a->offset);
    if (t.withClusters)
      walkClusters(h_, recordOf(object, t.chain), [&](const ClusterRecord* c) {
        if (const Area* a = areas_.holding(offsetOf(h_, c))) used.push_back(a->offset);
      });
    for (int i = 0; i < kGroups; ++i) {
      // A live and changed object passes for groups 0, 1 and 4; one with none of the four bits
      // reaches the total only.
      if (i != kTotal && (status & kGroupBits[i]) == 0) continue;
      ++g.count[i];
      g.size[i] += size;
      g.areas[i].insert(used.begin(), used.end());
    }
  }

  // The word at an area's offset gives its length without the word itself, hence the 4 added:
  // areas of 100 and 60 take 168 bytes.
  double actual(const std::set<uint32_t>& areas) {
    double bytes = 0;
    for (uint32_t o : areas) bytes += 4.0 + wordAt(h_, o);
    return bytes;
  }

  void sizeRows(const Groups& g) {
    std::string size = "|  Size|    |    |     |     |";
    std::string act = "|  Act.|    |    |     |     |";
    for (int i = 0; i < kGroups; ++i) {
      size += sizeField(g.size[i]);
      act += sizeField(actual(g.areas[i]));
    }
    p_.line("%s\n", size.c_str());
    p_.line("%s\n", act.c_str());
  }

  std::string storageField(double v) {
    if ((b_->output & rfdO_PERCENT) == 0) return sizeField(v);
    // The base is the whole cache or only the part below the high-water offset; 256 of 1024 prints
    // as 25.0%. A base of 0 prints 0.0 instead of dividing by it.
    double of = (b_->output & rfdO_OF_CACHE) ? double(cacheSize(h_)) : double(load(h_.header->highWater));
    char text[32];
    std::snprintf(text, sizeof text, "%5.1f%%|", of > 0 ? 100.0 * v / of : 0.0);
    return text;
  }

  void storage(const Groups& total) {
    // Everything in front of the first area counts as header, so its offset is the size.
    double header = double(firstArea(h_));
    double registrations = 0;
    walkRegistrations(h_, [&](uint32_t, const RegistrationArea& r) {
      registrations += 4.0 * r.size + 32;
    });
    double free = 0;
    walkFree(h_, load(h_.header->freeByAddress), offsetof(FreeArea, nextByAddress),
             [&](uint32_t, uint32_t length) { free += 4.0 + length; });
    double highWater = load(h_.header->highWater);
    // The total group holds the areas of objects in counted tables whatever their status, so no
    // status group needs adding here.
    double accounted = header + actual(total.areas[kTotal]) + registrations + free;
    p_.line("|Cache Header                                            |%s\n", storageField(header).c_str());
    p_.line("|Registrations                                           |%s\n",
            storageField(registrations).c_str());
    p_.line("|Free Areas                                              |%s\n", storageField(free).c_str());
    p_.line("|Cache Used                                Actual |%s%s\n",
            storageField(highWater).c_str(), storageField(accounted).c_str());
    p_.line(" %s \n", std::string(63, '-').c_str());
    // The doubles hold whole byte counts, which they represent exactly at these sizes, so an exact
    // comparison works. A mismatch is only printed; run still returns 0.
    if (accounted != highWater)
      p_.line("**** WARNING **** Some data has gone missing **** WARNING ****\n");
  }

  RFDB* b_;
  const CacheHandle& h_;
  Printer& p_;
  AreaList areas_;
};

}  // namespace

xecReturnCode summary(RFDB* b) {
  Printer p(b);
  p.hold();
  // Declared after the printer, so the query scope is destroyed first and the printer outlives it.
  QueryScope query(b->context, *static_cast<CacheHandle*>(b->cache));
  return Summary(b, p).run();
}

}  // namespace xk::cache::dump
