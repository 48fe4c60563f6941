/* Internal header for every subsystem: per-thread destructors.
 *
 * Code that keeps per-thread resources registers a routine that runs when the thread's last
 * subpool connection ends or the thread ends; routines run newest first. */
#ifndef XK_CS_THREAD_DESTRUCTORS_H
#define XK_CS_THREAD_DESTRUCTORS_H

#include <stdint.h>

#include "cs_control.h"
#include "cs_types.h"

XCS_BEGIN_C

typedef void (*xcsDestructorFn)(uint16_t rmid, void* argument);

/* record: storage of the caller's for the registration, or null to have one allocated. */
xecReturnCode xcsRegisterDestructor(xcsDestructorFn routine, uint16_t rmid,
                                    void* argument, xihDestructor* record);
/* Removes every registration of that id and argument (and routine, unless null); runFlag 1
 * runs each one removed. */
xecReturnCode xcsUnregisterDestructor(xcsDestructorFn routine, uint16_t rmid,
                                      void* argument, uint32_t runFlag);

xecReturnCode xppInitialiseDestructorRegistrations(XIHT* block, uint32_t traceFlag);
xecReturnCode xppRunDestructors(XIHT* block);
xecReturnCode xppCleanupDestructorRegistrations(XIHT* block);

XCS_END_C

#endif
