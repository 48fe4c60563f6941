/*
 * Turns pairs of code page parts into a numeric conversion id and later turns that id back into
 * table pointers. Opening looks for a loaded table first and reads the file only on a miss,
 * storing it in a slot whose position gives its number. Opening, lookup and release take the same
 * mutex, and the helpers rely on their caller holding it. Pointers handed out stay usable until
 * the tables are released, which must come after the last conversion.
 */
#include "pjt_table_cache.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pjt_control.h"
#include "pjt_trace.h"

namespace pjt {
namespace {

constexpr size_t kGrowth = 50;

// A slot counts as used by its tag alone. name has room for two four-digit parts and the NUL.
struct Slot {
  char tag[4] = {'?', '?', '?', '?'};  // "ICNV" while a table is loaded
  char name[9] = {};
  std::unique_ptr<uint8_t[]> table;
  size_t size = 0;
  bool inUse() const { return memcmp(tag, "ICNV", 4) == 0; }
};

// The slots are read, grown and filled under this lock; a loaded table never changes until the
// layer ends, so a conversion uses it after the lock is released.
std::mutex g_cacheMutex;
const bool g_cacheGuarded = guardAcrossFork(g_cacheMutex, LockRank::tableCache);
std::vector<Slot> g_slots;

int32_t findLoaded(const std::string& name) {
  // Slot numbers start at 1 because 0 already means that no table is needed.
  for (size_t i = 0; i < g_slots.size(); ++i)
    if (g_slots[i].inUse() && name == g_slots[i].name) return int32_t(i + 1);
  return -1;
}

// A free slot, growing the array by 50 when every slot is in use; -1 when kMaxSlots are.
int32_t freeSlot() {
  for (size_t i = 0; i < g_slots.size(); ++i)
    if (!g_slots[i].inUse()) return int32_t(i);
  if (g_slots.size() >= size_t(kMaxSlots)) return -1;
  size_t grown = g_slots.size() + kGrowth;
  // Sizes run 50, 100 and so on to 950; the next step would be 1000 and is cut to 998, which keeps
  // 999 free for its special meaning.
  if (grown > size_t(kMaxSlots)) grown = size_t(kMaxSlots);
  try {
    // Resizing may move the slots, but each table stays where it is on the heap, so pointers
    // already given out remain valid.
    g_slots.resize(grown);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return int32_t(std::find_if(g_slots.begin(), g_slots.end(), [](const Slot& s) { return !s.inUse(); }) -
                 g_slots.begin());
}

FILE* openTable(const std::string& dir, const std::string& name) {
  std::string lower = dir + name + ".tbl";
  pjttr_text("xxxOpenConv: About to try opening (LC) ....");
  pjttr_text(lower.c_str());
  FILE* f = fopen(lower.c_str(), "rbe");
  if (!f) {
    pjttr_text("xxxOpenConv: retrying.........");
    std::string upper = name;
    // The cast keeps toupper within its defined range for bytes above 0x7F.
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    upper = dir + upper + ".TBL";
    pjttr_text("xxxOpenConv: About to try opening (UC) ....");
    pjttr_text(upper.c_str());
    f = fopen(upper.c_str(), "rbe");
  }
  pjttr_text(f ? "xxxOpenConv: Open was sucessful." : "xxxOpenConv: Open failed.");
  return f;
}

// Reads the table into slot; errno 12 or 22 when it cannot.
bool load(Slot& slot, const std::string& dir, bool doubleByte) {
  FILE* f = openTable(dir, slot.name);
  if (!f) {
    errno = EINVAL;
    return false;
  }
  // The double-byte maximum is 256 rows of 512 bytes: an index byte of 255 names the row at 255 *
  // 512 + 512 = 131072 at most.
  const size_t room = doubleByte ? kDoubleTableMax : kSingleTableSize;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[room]);
  if (!buffer) {
    fclose(f);
    errno = ENOMEM;
    return false;
  }
  size_t n = fread(buffer.get(), 1, room, f);
  fclose(f);
  if (!doubleByte) {
    if (n < kSingleTableSize) {
      errno = EINVAL;
      return false;
    }
    slot.table = std::move(buffer);
    slot.size = n;
    return true;
  }
  if (!usableDoubleByteTable(buffer.get(), n)) {
    errno = EINVAL;
    return false;
  }
  // The read buffer has the maximum size, so a table that passes the check is copied into a block
  // of its real length and the large buffer is freed on return.
  std::unique_ptr<uint8_t[]> exact(new (std::nothrow) uint8_t[n]);
  if (!exact) {
    errno = ENOMEM;
    return false;
  }
  memcpy(exact.get(), buffer.get(), n);
  slot.table = std::move(exact);
  slot.size = n;
  return true;
}

// The slot number of one part's table; -1 with errno on failure.
int32_t resolve(const std::string& dir, const char* from, const char* to, bool doubleByte) {
  const std::string name = std::string(from) + to;
  int32_t n = findLoaded(name);
  if (n > 0) return n;
  // This test must precede the comparison below: two "0000" parts are also equal and would
  // otherwise yield 999 instead of 0.
  if (name == "00000000") return kNoTable;
  if (strcmp(from, to) == 0) return kSameCodePage;
  int32_t i = freeSlot();
  if (i < 0) {
    errno = ENOMEM;
    return -1;
  }
  Slot& slot = g_slots[size_t(i)];
  snprintf(slot.name, sizeof slot.name, "%s", name.c_str());
  memcpy(slot.tag, "ICNV", 4);
  if (!load(slot, dir, doubleByte)) {
    // Saved because releasing the table may change errno, which the caller reads for the reason.
    // Resetting the tag makes the slot free again for the next load.
    int e = errno;
    memcpy(slot.tag, "????", 4);
    slot.table.reset();
    slot.size = 0;
    errno = e;
    return -1;
  }
  return i + 1;
}

const uint8_t* tableOf(int32_t slotNumber) {
  if (slotNumber == kNoTable || slotNumber == kSameCodePage) return nullptr;
  if (slotNumber < 1 || size_t(slotNumber) > g_slots.size()) return nullptr;
  return g_slots[size_t(slotNumber - 1)].table.get();
}

}  // namespace

bool usableDoubleByteTable(const uint8_t* table, size_t size) {
  if (size <= kDoubleRow) return false;
  for (size_t lead = 0; lead < 256; ++lead)
    if ((size_t(table[lead]) + 1) * kDoubleRow > size) return false;
  return true;
}

int32_t xxxOpenConv(const char* dir, const char* fromSingle, const char* toSingle, const char* fromDouble,
                    const char* toDouble) {
  pjttr_entry("xxxOpenConv");
  std::lock_guard<std::mutex> hold(g_cacheMutex);
  int32_t result = -1;
  int32_t single = resolve(dir, fromSingle, toSingle, false);
  if (single >= 0) {
    int32_t pairs = resolve(dir, fromDouble, toDouble, true);
    // Slot 3 for single bytes with equal double-byte parts gives 3 * 1000 + 999 = 3999, which
    // tablesOf splits back into 3 and 999. If the second part fails, the first table stays cached
    // for later opens.
    if (pairs >= 0) result = single * 1000 + pairs;
  }
  // The exit record may write to a file and disturb errno, so it is put back for the caller.
  int e = errno;
  pjttr_exit("xxxOpenConv", result);
  errno = e;
  return result;
}

ConversionTables tablesOf(int32_t conversionId) {
  std::lock_guard<std::mutex> hold(g_cacheMutex);
  // An id of -1 divides into 0 and -1, and both give null.
  return {tableOf(conversionId / 1000), tableOf(conversionId % 1000)};
}

// Ids and pointers obtained earlier must not be used after this, since slot numbers are given out
// afresh.
void releaseTables() {
  std::lock_guard<std::mutex> hold(g_cacheMutex);
  g_slots.clear();
  g_slots.shrink_to_fit();
}

}  // namespace pjt
