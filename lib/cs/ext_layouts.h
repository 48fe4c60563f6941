/* Internal header for every subsystem: the fixed external layouts of the common services.
 *
 * Records here leave the process (shared memory read by every process of a subpool, files,
 * handles handed between deliverables) and so have exactly their stated size and offsets on
 * any host: plain structs of fixed-width fields, checked at compile time. */
#ifndef XK_CS_EXT_LAYOUTS_H
#define XK_CS_EXT_LAYOUTS_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

static_assert(sizeof(HSUBPOOL) == 16, "subpool handle is four words");

/* Unique tag: unique within a subpool. */
typedef struct xcsUniqueTag {
  uint32_t seconds;
  uint32_t counter;
} xcsUniqueTag;
static_assert(sizeof(xcsUniqueTag) == 8 && offsetof(xcsUniqueTag, counter) == 4, "unique tag");

/* Spin lock word inside shared records. */
typedef struct XLLSPINLOCK {
  uint8_t lock;
  uint8_t reserved[3];
  uint32_t holderPid;
} XLLSPINLOCK;
static_assert(sizeof(XLLSPINLOCK) == 8 && offsetof(XLLSPINLOCK, holderPid) == 4, "spin lock word");

XCS_END_C

#endif
