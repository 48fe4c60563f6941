/* Internal header for every subsystem: zero-filling a file. */
#ifndef XK_CS_FILE_CLEAR_H
#define XK_CS_FILE_CLEAR_H

#include <sys/types.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Writes length zero bytes in pieces of 1024, stopping at the first failing write; the
 * result is that of the last write (-1 on failure). */
ssize_t fclear(int fd, size_t length);

XCS_END_C

#endif
