/* Internal header for every subsystem: System V semaphore sets of shared subpools and the
 * operations on their single semaphores.
 *
 * A set is made from a key file; a key that collides with a set made by someone else is
 * renamed around (the colliding set is left alone). Operations run without SEM_UNDO: a dead
 * owner's semaphore is given back on its behalf by the mutex take-over. */
#ifndef XK_CS_SEM_SETS_H
#define XK_CS_SEM_SETS_H

#include <stdint.h>
#include <sys/types.h>

#include "cs_types.h"

XCS_BEGIN_C

struct XIHQ;

#define xllSEMS_PER_SET 64
#define xllMAX_KEY_COLLISIONS 50

/* 0, xecS_E_NONE (no more sets) or xecSTOP. The subpool gives the permission (its attribute
 * bit 0x100 opens the set to every user unless restricted mode is on); null: 0660. */
xecReturnCode xllGetSemSet(const char* keyFile, key_t* key, int32_t* semId, int32_t count,
                           struct XIHQ* subpool);
xecReturnCode xllSemSetVal(int32_t semId, int32_t semNum, int32_t value);
xecReturnCode xllSemGetVal(int32_t semId, int32_t semNum, int32_t* value);
xecReturnCode xllSemGetPID(int32_t semId, int32_t semNum, pid_t* pid);
/* timeoutMs 0 or positive up to 50: one attempt; above: waits that long; negative: no limit.
 * Interrupted waits go on until their time is up. 0, xecL_W_TIMEOUT or xecSTOP. */
xecReturnCode xllSemReq(int32_t semId, int32_t semNum, int32_t timeoutMs, int16_t semOp);
xecReturnCode xllSemRel(int32_t semId, int32_t semNum);
/* The first free number of an allocation map (its bit is cleared), or -1. */
xecReturnCode xllFindSem(uint32_t map[2], int32_t* semNum);

XCS_END_C

#endif
