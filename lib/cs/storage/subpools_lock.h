/* Internal header of the common services: the machine-wide subpools lock.
 *
 * Member 0 of a System V set of two, keyed from the data root's "uyl.ini" with 'S', serialises
 * the creation, connection, validation, destruction and registration of subpools among all
 * processes of the machine. SEM_UNDO releases it for a process that dies holding it. */
#ifndef XK_CS_SUBPOOLS_LOCK_H
#define XK_CS_SUBPOOLS_LOCK_H

#include "cs_types.h"

XCS_BEGIN_C

xecReturnCode GetSubpoolsLock(void);
xecReturnCode ReleaseSubpoolsLock(void);
xecReturnCode AccessSubpoolsLock(void);

XCS_END_C

#endif
