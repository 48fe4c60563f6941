/* Internal header for every subsystem: unique 8-byte tags {seconds, counter}.
 *
 * Tags are unique within a subpool: each thread takes a range of 256 (one in slot 0) from its
 * subpool, and the subpool's second only moves forward, so a tag never repeats even when the
 * counter runs out within one second or the clock steps back. */
#ifndef XK_CS_UNIQUE_TAG_H
#define XK_CS_UNIQUE_TAG_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

xecReturnCode xcsGetUniqueTag(uint8_t tag[8], HSUBPOOL subpool);

XCS_END_C

#endif
