// Counting repeated first-failure reports of one probe within a minute of its last full one.
#include "report_limiter.h"

namespace xk {

bool ReportLimiter::admit(uint16_t component, uint16_t function, uint32_t probe, time_t now,
                          uint32_t& counted) {
  const uint64_t key = (uint64_t(component) << 48) | (uint64_t(function) << 32) | probe;
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* free = nullptr;
  for (Entry& e : entries_) {
    if (e.used && e.key == key) {
      // A clock set back counts as the window having passed.
      if (now >= e.lastFull && now - e.lastFull < kWindowSeconds) {
        ++e.counted;
        return false;
      }
      counted = e.counted;
      e.counted = 0;
      e.lastFull = now;
      return true;
    }
    // A probe quiet for a whole window has nothing left to count and gives up its entry.
    if (free == nullptr && (!e.used || (e.counted == 0 && now - e.lastFull >= kWindowSeconds)))
      free = &e;
  }
  counted = 0;
  // With every entry taken by a probe still being counted, this probe is reported in full.
  if (free != nullptr) *free = {key, now, 0, true};
  return true;
}

}  // namespace xk
