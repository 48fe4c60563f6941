/* Internal header of the common services: the conversion state of the process control block.
 *
 * Built by xxxInitialize and freed by xxxTerminate; while it is missing every conversion and
 * CCSID query answers xecC_E_NOT_INIT. */
#ifndef XK_CS_CONVERSION_STATE_H
#define XK_CS_CONVERSION_STATE_H

#include <condition_variable>
#include <mutex>
#include <string>

#include "ccsid_table.h"
#include "cs_control.h"

namespace xk {

// Readers-writer lock that prefers writers: a reader waits while any writer waits.
class ConversionLock {
 public:
  void lockShared();
  void unlockShared();
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable writers_;
  std::condition_variable readers_;
  unsigned active_readers_ = 0;
  unsigned waiting_writers_ = 0;
  unsigned waiting_readers_ = 0;
  bool writing_ = false;
};

class SharedHold {
 public:
  explicit SharedHold(ConversionLock& l) : l_(l) { l_.lockShared(); }
  ~SharedHold() { l_.unlockShared(); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  ConversionLock& l_;
};

}  // namespace xk

struct xxxConversionState {
  xk::CcsidTable table;
  std::string ebcdicNewline = "NL_TO_LF";  // "CONVEBCDICNEWLINE" of the machine-wide ini file
  xk::ConversionLock lock;                 // guards the list of loaded conversion tables
  xxxConversionState* retiredNext = nullptr;  // the states of earlier start-ups, newest first
};

namespace xk {

// The state while conversion is started, else null. A state is published whole and never
// freed once retired: a thread of an earlier start-up may still be reading its table.
inline xxxConversionState* conversionState() {
  const CSCtrlBlock* c = CSCtrl;
  return c ? __atomic_load_n(&c->xihConversionState, __ATOMIC_ACQUIRE) : nullptr;
}

}  // namespace xk

#endif
