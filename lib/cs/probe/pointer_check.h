/* Internal header for every subsystem: the check that a caller's range can be read (or
 * written) before the services copy from or into it. */
#ifndef XK_CS_POINTER_CHECK_H
#define XK_CS_POINTER_CHECK_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Access options: bit 0 read; bits 1 and 2 (2 or 4) ask for write access as well. */
#define xcsCP_READ  1u
#define xcsCP_WRITE 2u

/* 0 when every page of [address, address + length) can be accessed as asked, else
 * xecS_I_ACCESS_DENIED. The probe reads the first and last byte and one byte every 128 KB
 * between; for write access it rewrites each probed byte unchanged. A fault while probing is
 * caught on the calling thread and ends the check, not the process. */
xecReturnCode xcsCheckPointer(const void* address, uint32_t length, uint16_t options);

XCS_END_C

#endif
