/* Internal header for every subsystem: the System V key of a file.
 *
 * Every System V object of the services takes its key from the identity of a key file. */
#ifndef XK_CS_FTOK_H
#define XK_CS_FTOK_H

#include <sys/types.h>

#include "cs_types.h"

XCS_BEGIN_C

/* (device & 0xFFF) << 18 | code << 30 | (inode & 0x3FFFF), code 0 for 'S', 1 for 'M', 2 for any
 * other identifier; -1 when the file cannot be stat'ed. */
key_t xcsFtok(const char* path, char id);

XCS_END_C

#ifdef __cplusplus
namespace xk {
// The key of a file identity.
key_t ftokKey(dev_t device, ino_t inode, char id);
}  // namespace xk
#endif

#endif
