/* Internal header for every subsystem: restricted mode of a queue manager.
 *
 * A queue manager whose "qm.ini" names an application group ("RestrictedMode" stanza, key
 * "ApplicationGroup") admits only members of that group to its shared resources, and the
 * System V objects the services create for it belong to the user "gzr" and that group. */
#ifndef XK_CS_RESTRICTED_MODE_H
#define XK_CS_RESTRICTED_MODE_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Reads the queue manager's restricted mode into CSCtrl; always 0. A missing ini file leaves
 * the mode unread (not restricted). An ini file that exists but cannot be read, and a name
 * that cannot be part of a path, mark the mode read and restricted to no group, so every
 * later validation refuses. */
xecReturnCode xgrGetQMIniRestrictedMode(const char* queueManagerName);

/* 0 when the effective user may use the queue manager, else xecX_E_NOT_AUTH (also while the
 * mode has not been read). */
xecReturnCode xgrValidateGroupId(void);

/* Reads the mode of the queue manager and checks the real user; 0 or xecX_E_NOT_AUTH. The
 * prefix is only traced. */
xecReturnCode xgrValidateUser(const char* prefix, const char* queueManagerName);

/* Give a semaphore set or shared-memory segment to "gzr" and the application group with the
 * mode bits: the result of semctl/shmctl IPC_SET, or -1 when either id is unknown. */
int xgrChangeSemOwner(int semaphoreSetId, uint32_t mode);
int xgrChangeShmOwner(int sharedMemoryId, uint32_t mode);

void set_app_gid(void);
void set_gzr_uid(void);

XCS_END_C

#endif
