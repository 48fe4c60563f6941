// The positions of each selector's items in a bag.
#include "selector_index.h"

#include <algorithm>
#include <new>

namespace xk::bag {

namespace {

// The first of a selector's positions at start or after it.
std::vector<int32_t>::const_iterator firstFrom(const std::vector<int32_t>& positions,
                                               int32_t start) {
  return std::lower_bound(positions.begin(), positions.end(), start);
}

}  // namespace

bool SelectorIndex::added(int32_t selector, int32_t position) {
  try {
    positions_[selector].push_back(position);
  } catch (const std::bad_alloc&) {
    return false;
  }
  ++count_;
  return true;
}

void SelectorIndex::removed(int32_t selector, int32_t position) {
  auto own = positions_.find(selector);
  if (own == positions_.end()) return;
  std::vector<int32_t>& mine = own->second;
  auto at = std::lower_bound(mine.begin(), mine.end(), position);
  if (at == mine.end() || *at != position) return;
  mine.erase(at);
  if (mine.empty()) positions_.erase(own);
  // Removing the last item (clearing a bag, truncating it) moves nothing.
  if (--count_ != position) {
    for (auto& [s, list] : positions_)
      for (auto p = std::upper_bound(list.begin(), list.end(), position); p != list.end(); ++p)
        --*p;
  }
}

int32_t SelectorIndex::countFrom(int32_t selector, int32_t start) const {
  auto own = positions_.find(selector);
  if (own == positions_.end()) return 0;
  return int32_t(own->second.end() - firstFrom(own->second, start));
}

bool SelectorIndex::nthFrom(int32_t selector, int32_t start, int32_t n, int32_t& position) const {
  auto own = positions_.find(selector);
  if (own == positions_.end() || n < 0) return false;
  auto first = firstFrom(own->second, start);
  if (own->second.end() - first <= n) return false;
  position = first[n];
  return true;
}

}  // namespace xk::bag
