/* Private to the first-failure reports: how often one probe writes a report in full.
 *
 * A probe that keeps failing (a peer sending one bad header after another) would otherwise add
 * a full report per failure to one file without bound. The first report of a probe is written
 * in full; further ones from the process within a minute of it are only counted, and the count
 * goes with the next full report of that probe. */
#ifndef XK_CS_REPORT_LIMITER_H
#define XK_CS_REPORT_LIMITER_H

#include <stdint.h>
#include <time.h>

#include <mutex>

namespace xk {

class ReportLimiter {
 public:
  static constexpr time_t kWindowSeconds = 60;
  static constexpr int kProbes = 64;

  // True when the report of the probe at `now` is written in full; `counted` then holds how
  // many of its reports were only counted since its last full one. False: this one is counted.
  bool admit(uint16_t component, uint16_t function, uint32_t probe, time_t now, uint32_t& counted);

 private:
  struct Entry {
    uint64_t key = 0;
    time_t lastFull = 0;
    uint32_t counted = 0;
    bool used = false;
  };
  std::mutex mutex_;
  Entry entries_[kProbes];
};

}  // namespace xk

#endif
