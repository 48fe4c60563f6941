// The two process-private locks taken by name: the connected-subpools list and the module
// loader's load lock.
#include "global_locks.h"

#include <pthread.h>

namespace {
pthread_mutex_t connectedSubpoolsLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t loadLock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

extern "C" {
int sun_lock_global_np(void) { return pthread_mutex_lock(&connectedSubpoolsLock); }
int sun_unlock_global_np(void) { return pthread_mutex_unlock(&connectedSubpoolsLock); }
int sun_lock_load_global_np(void) { return pthread_mutex_lock(&loadLock); }
int sun_unlock_load_global_np(void) { return pthread_mutex_unlock(&loadLock); }
}
