/* Internal header for every subsystem: the subpool handles that need no start-up of their own.
 *
 * Every service that takes a subpool handle compares it with these; the handles of real
 * subpools come from xcsInitialize. */
#ifndef XK_CS_SUBPOOL_HANDLES_H
#define XK_CS_SUBPOOL_HANDLES_H

#include "cs_types.h"

XCS_BEGIN_C

extern const HSUBPOOL xcsIC_NULL_SUBPOOL;
extern const HSUBPOOL xcsIC_SYSTEM_SUBPOOL;
extern const HSUBPOOL xcsIC_MINI_SUBPOOL;

/* 1 when the two handles are the same, word for word. */
int xcsSameSubpool(HSUBPOOL a, HSUBPOOL b);

XCS_END_C

#endif
