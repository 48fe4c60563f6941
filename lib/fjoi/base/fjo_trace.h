// Internal header of the class libraries (libfjob23as and libfjoc23as): the start of the
// common services, trace and pointer checks, and the thread-mutex wrapper the class locks use.
#ifndef FJO_TRACE_H
#define FJO_TRACE_H

#include <atomic>
#include <mutex>

#include "thread_mutex.h"

// Static helpers; the first use starts the common services for the library (a private
// subpool), once per process, and a failed start is not retried.
class FjoTrc {
 public:
  static void initialiseCS();
  static void traceEntry(long component, long function);
  static void traceExit(long component, long function, long reason);
  static void traceMessage(const char* text);
  static bool checkReadPointer(const void* address, const unsigned int length);
  static bool checkWritePointer(const void* address, const unsigned int length);
};

// A common-services thread mutex; once a creation, request or release fails it stays invalid.
class FjoSem {
 public:
  FjoSem();
  FjoSem(const FjoSem&) = delete;
  FjoSem& operator=(const FjoSem&) = delete;
  ~FjoSem();
  bool lock();
  bool unlock();
  bool isValid() const { return (flags_ & kInvalid) == 0; }

 private:
  static constexpr uint8_t kInvalid = 1;
  HTMTX handle_ = 0;
  uint8_t flags_ = 0;
};

// A class-wide lock: its semaphore is made on the first lock() under a guard mutex that is
// itself created once per process, and lives until the process ends.
class FjoClassLock {
 public:
  bool lock();
  bool unlock();
  // How many guard mutexes and semaphores were made (at most one each).
  unsigned int guardsCreated() const { return guardsCreated_.load(); }
  unsigned int semaphoresCreated() const { return semaphoresCreated_.load(); }

 private:
  std::once_flag guardOnce_;
  HTMTX gpsemLock_ = 0;
  bool guardMade_ = false;
  std::atomic<FjoSem*> semaphore_{nullptr};
  std::atomic<unsigned int> guardsCreated_{0};
  std::atomic<unsigned int> semaphoresCreated_{0};
};

#endif
