/* Internal header for every subsystem: whether the caller may use a file by its mode bits. */
#ifndef XK_CS_ACCESS_RIGHTS_H
#define XK_CS_ACCESS_RIGHTS_H

#include <stdint.h>
#include <sys/types.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Rights of xufCheckEffectiveRights. */
enum { xufRIGHT_EXECUTE = 1, xufRIGHT_WRITE = 2, xufRIGHT_READ = 4 };

/* 0 when the effective user has every right asked for (root has all), -1 otherwise; rights 0
 * asks only whether the path exists. The owner's bits decide for the owner, the group's bits
 * for a member of the file's group (effective or supplementary), the others' bits otherwise. */
int xufCheckEffectiveRights(const char* path, uint32_t rights);

XCS_END_C

#ifdef __cplusplus
namespace xk {

// Whether the process's effective group or any of its supplementary groups (however many) is
// the group.
bool processInGroup(gid_t group);

}  // namespace xk
#endif

#endif
