/* Internal header of the data bags: the positions of each selector's items in a bag, so that
 * finding and counting the items of one selector costs no walk over the others. */
#ifndef XK_XKAI_SELECTOR_INDEX_H
#define XK_XKAI_SELECTOR_INDEX_H

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace xk::bag {

class SelectorIndex {
 public:
  // An item of the selector was appended at position.
  bool added(int32_t selector, int32_t position);
  // The item of the selector at position was removed; the items after it moved down by one.
  void removed(int32_t selector, int32_t position);
  // The number of the selector's items at start or after it.
  int32_t countFrom(int32_t selector, int32_t start) const;
  // The position of the selector's n-th item (from 0) at start or after it; false when there
  // are n or fewer.
  bool nthFrom(int32_t selector, int32_t start, int32_t n, int32_t& position) const;

 private:
  std::unordered_map<int32_t, std::vector<int32_t>> positions_;  // ascending
  int32_t count_ = 0;
};

}  // namespace xk::bag

#endif
