/* Internal header for every subsystem: guarded private storage.
 *
 * Every process-local area of the services comes from xcsGetMem and goes back through
 * xcsFreeMem. The caller's data sits between two identical 16-byte guard tags; a free or a
 * resize checks both, so that an overwrite at either end or a second free is reported and never
 * reaches the heap. */
#ifndef XK_CS_STORAGE_H
#define XK_CS_STORAGE_H

#include <stdint.h>

#include "cs_types.h"
#include "function_ids.h"

XCS_BEGIN_C

#define XSPG_EYECATCHER "XSPG"

/* Values of the guard tag's state word. */
enum {
  xcsSTORAGE_IN_USE = 0,
  xcsSTORAGE_FREED = 1,
  xcsSTORAGE_DAMAGED = 2 /* only a head tag carries it */
};

/* Guard tag, in front of the data and, byte for byte the same, directly behind it. */
typedef struct XSPG {
  char eyecatcher[4]; /* "XSPG", no terminator; '?' first when freed or found damaged */
  uint16_t state;
  uint16_t component; /* of the caller that obtained the area; shown when a tag is dumped */
  uint32_t function;
  uint32_t length; /* of the caller's data */
} XSPG;

/* The largest length whose framed block (data and both tags) still fits 32 bits. */
#define xcsMAX_PRIVATE_LENGTH (UINT32_MAX - 2u * (uint32_t)sizeof(XSPG))

/* Stores the data address in *pointer. xecS_E_NONE (with a null address) when the heap has no
 * room or the length is above xcsMAX_PRIVATE_LENGTH. The options are accepted and not used. */
xecReturnCode xcsGetMem(uint16_t component, uint32_t function, uint32_t length,
                        uint16_t options, void** pointer);

/* xecSTOP when a guard tag is damaged (the area is reported and kept). */
xecReturnCode xcsFreeMem(uint16_t component, void* pointer);

/* Resizes the area at *pointer (a null *pointer allocates). On xecS_E_NONE the old area and
 * *pointer are unchanged; on xecSTOP a tag was damaged and nothing was changed. */
xecReturnCode xcsReallocMem(uint16_t component, uint32_t function, uint32_t length,
                            uint32_t options, void** pointer);

XCS_END_C

#ifdef __cplusplus
// An area for a function named by its constant.
inline xecReturnCode xcsGetMem(xk::XkFunction function, uint32_t length, uint16_t options,
                               void** pointer) {
  return xcsGetMem(function.component, function.number, length, options, pointer);
}
#endif

#endif
