/* The keys of an open keyed record file, built from one pass over the slots and kept while
 * the file's change word stays the same; private to the keyed file. */
#ifndef XK_CLIENT_KEYED_FILE_INDEX_H
#define XK_CLIENT_KEYED_FILE_INDEX_H

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xk::keyed {

struct IndexedSlot {
  uint32_t offset = 0;
  uint32_t slotLength = 0;
  uint32_t dataLength = 0;
};

// The writes that settle what an interrupted change left: links first, then the frees.
struct Repair {
  std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> links;  // slot, prev, next
  std::vector<uint32_t> frees;
  bool empty() const { return links.empty() && frees.empty(); }
};

struct KeyIndex {
  bool valid = false;
  uint64_t changeWord = 0;                                         // the word it was built for
  std::map<std::string, IndexedSlot, std::less<>> records;        // by key
  std::map<uint32_t, uint32_t> freeSlots;                          // offset -> slot length
  uint32_t endMark = 0;

  // Reads every slot header and key in blocks and checks that the in-use slots form one
  // chain by key. A file whose change word says a change was interrupted may show what that
  // kind of change leaves: the repair that settles it is returned. Any other fault gives
  // 1015 (or 1001 for a file that ends early) and leaves the index invalid.
  uint32_t build(int fd, uint32_t keyLength, uint64_t changeWord, Repair& repair);

  // Neighbours of a key in the chain (0: none).
  std::pair<uint32_t, uint32_t> neighbours(std::string_view key) const;
  // First fit in file order; 0 when a record of this length is to be appended.
  uint32_t freeSlotFor(uint32_t length) const;
};

}  // namespace xk::keyed

#endif
