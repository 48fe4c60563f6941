// The conversion lock: many converting readers, one writer that loads a table, writers first.
#include "conversion_state.h"

namespace xk {

// Lets many readers in at once or one writer alone; mutex_ guards the counters and writing_, and
// each wait rechecks its condition in a loop.
void ConversionLock::lockShared() {
  std::unique_lock<std::mutex> g(mutex_);
  while (writing_ || waiting_writers_ > 0) {
    ++waiting_readers_;
    readers_.wait(g);
    --waiting_readers_;
  }
  ++active_readers_;
}

void ConversionLock::unlockShared() {
  std::lock_guard<std::mutex> g(mutex_);
  --active_readers_;
  if (active_readers_ == 0 && waiting_writers_ > 0) writers_.notify_one();
}

void ConversionLock::lock() {
  std::unique_lock<std::mutex> g(mutex_);
  ++waiting_writers_;
  while (writing_ || active_readers_ > 0) writers_.wait(g);
  --waiting_writers_;
  writing_ = true;
}

void ConversionLock::unlock() {
  std::lock_guard<std::mutex> g(mutex_);
  writing_ = false;
  // Readers are woken only when no writer waits; otherwise they would find waiting_writers_ above
  // 0 and sleep again.
  if (waiting_writers_ > 0) writers_.notify_one();
  else if (waiting_readers_ > 0) readers_.notify_all();
}

}  // namespace xk
