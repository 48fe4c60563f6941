/* Internal header for every subsystem: event semaphores of shared subpools.
 *
 * An event is posted or reset: a post wakes every waiter of every process and the event stays
 * posted until a reset; a wait on a posted event returns at once. The handle is the quick
 * cell of the event's control block, passed between processes by the callers. */
#ifndef XK_CS_EVENT_SEM_H
#define XK_CS_EVENT_SEM_H

#include <stdint.h>

#include "cs_types.h"
#include "storage_handles.h"

XCS_BEGIN_C

/* The wait time that means no limit. */
#define xcsEVENT_WAIT_FOREVER 0xFFFFFFFFu

/* type 1 or 3: the compact process-shared kind where it can be used, else System V; 2: System
 * V. posted 1 makes a posted event. 0, xecC_E_NOT_INIT, xecL_E_INVALID_TYPE (event untouched),
 * xecS_E_NONE, xecSTOP or xecSTOP_ALL. */
xecReturnCode xcsCreateTypedEventSem(HSUBPOOL subpool, uint32_t type, uint32_t posted, HEV* event);
/* No thread may wait on the event or use its handle any more. */
xecReturnCode xcsCloseEventSem(HEV event);
xecReturnCode xcsPostEventSem(HEV event);
xecReturnCode xcsResetEventSem(HEV event);
/* 0 posted, xecL_W_TIMEOUT, xecSTOP (also for a waiter of a condemned process),
 * xecL_E_INVALID_HANDLE, xecC_E_NOT_INIT. */
xecReturnCode xcsWaitEventSem(HEV event, uint32_t timeoutMs);

/* Wakes the waiters of the compact event at this address in this process's mapping, so that
 * those of a condemned process leave; the process condemn calls it for each of its threads
 * that waits on an event. */
void xppPshareSCBAbnormalWakeup(uint32_t unused, void* block);

XCS_END_C

#endif
