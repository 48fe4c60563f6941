// The thread-mutex wrapper and the class locks made of it.
#include <new>

#include "fjo_storage.h"
#include "fjo_trace.h"
#include "thread_mutex.h"

FjoSem::FjoSem() {
  if (xcsCreateThreadMutexSem(&handle_, 0) != 0) flags_ |= kInvalid;
}

FjoSem::~FjoSem() {
  if (isValid() && xcsDestroyThreadMutexSem(&handle_) != 0) flags_ |= kInvalid;
}

bool FjoSem::lock() {
  // Not consulted first: a request on a semaphore whose creation failed simply fails.
  if (xcsRequestThreadMutexSem(handle_, xcsTHREAD_MUTEX_WAIT) == 0) return true;
  flags_ |= kInvalid;
  return false;
}

bool FjoSem::unlock() {
  if (!isValid()) return false;
  if (xcsReleaseThreadMutexSem(handle_) == 0) return true;
  flags_ |= kInvalid;
  return false;
}

bool FjoClassLock::lock() {
  FjoTrc::initialiseCS();
  // If this one attempt fails, guardMade_ stays false and later calls of lock() return false too.
  std::call_once(guardOnce_, [this] {
    guardMade_ = xcsCreateThreadMutexSem(&gpsemLock_, 0) == 0;
    if (guardMade_) guardsCreated_++;
  });
  if (!guardMade_) return false;
  FjoSem* sem = semaphore_.load(std::memory_order_acquire);
  if (sem == nullptr) {
    if (xcsRequestThreadMutexSem(gpsemLock_, xcsTHREAD_MUTEX_WAIT) != 0) return false;
    // Another thread may have made the semaphore while this one waited for the guard, so the
    // pointer is read again before allocating.
    sem = semaphore_.load(std::memory_order_acquire);
    if (sem == nullptr) {
      void* storage = fjo::allocate(sizeof(FjoSem));
      if (storage == nullptr) {
        // The guard is given back before leaving, so a later lock() can try the allocation again.
        xcsReleaseThreadMutexSem(gpsemLock_);
        return false;
      }
      sem = new (storage) FjoSem();
      semaphoresCreated_++;
      // Stored after construction; the release order pairs with the acquire loads, so a thread
      // that sees the pointer sees a finished semaphore.
      semaphore_.store(sem, std::memory_order_release);
    }
    if (xcsReleaseThreadMutexSem(gpsemLock_) != 0) return false;
  }
  return sem->lock();
}

bool FjoClassLock::unlock() {
  // Null means that no lock() has yet made the semaphore, so there is nothing to release.
  FjoSem* sem = semaphore_.load(std::memory_order_acquire);
  return sem != nullptr && sem->unlock();
}
