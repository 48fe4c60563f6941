// The inter-process mutexes of shared subpools: the calls the shared storage makes, with the
// bodies that hold until the semaphore services exist (no mutex is made).
#include "mutex_sem.h"

extern "C" {

xecReturnCode xclCSCreateMutex(struct XIHQ*, uint32_t, uint32_t, HMTX* mutex) {
  *mutex = NULL_HMTX;
  return 0;
}

xecReturnCode xclDeleteMutexMem(HMTX) { return 0; }

}  // extern "C"
