/* Internal header for every subsystem: the two process-private locks that are taken by name,
 * the connected-subpools list lock and the module loader's load lock. Each returns what
 * pthread_mutex_lock or pthread_mutex_unlock returned. */
#ifndef XK_CS_GLOBAL_LOCKS_H
#define XK_CS_GLOBAL_LOCKS_H

#include "cs_types.h"

XCS_BEGIN_C

int sun_lock_global_np(void);
int sun_unlock_global_np(void);
int sun_lock_load_global_np(void);
int sun_unlock_load_global_np(void);

XCS_END_C

#endif
