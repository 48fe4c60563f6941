/* Internal header for every subsystem: sleeping and yielding. */
#ifndef XK_CS_SLEEP_H
#define XK_CS_SLEEP_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Sleeps, then brings the process's trace settings up to date; always 0. */
xecReturnCode xcsSleep(uint32_t seconds);
/* The result of select with no descriptors. */
int xcsUSleep(uint32_t microseconds);
/* The result of sched_yield. */
int xcsYield(void);

XCS_END_C

#endif
