/* Internal header for every subsystem: waiter records, one per thread that waits on a
 * semaphore control block.
 *
 * Records are 100-byte quick cells of the subpool's waiter cell block, chained into lists
 * whose heads are fields of the semaphore block; the callers serialise the operations on one
 * list (the compact-mutex queue under the block's compact mutex). Each block has one record
 * of its own that its first waiter borrows, so one waiter needs no allocation. */
#ifndef XK_CS_WAITER_RECORDS_H
#define XK_CS_WAITER_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "semaphore_block.h"

XCS_BEGIN_C

#define xllWAITER_EYE "XLTW"

/* Flags. */
#define xllWAITER_OWN 0x1u    /* the block's own record */
#define xllWAITER_IN_USE 0x2u /* the own record is borrowed */

/* States: moved once from waiting, by whoever comes first. */
#define xllWAITER_WAITING 0u
#define xllWAITER_GAVE_UP 1u
#define xllWAITER_WOKEN 2u

typedef struct XLTW {
  char eye[4];
  HQCB cells; /* the cell block the record came from */
  HQC next;
  uint32_t pid; /* 0: the waiter has gone or given up */
  uint32_t thread;
  uint32_t flags;
  uint32_t state;
} XLTW;

/* The record of a handle in this process; null when none. */
XLTW* xllWaiterOf(HQC handle);
/* A record for the calling thread: the block's own one when it is free, else a new cell. The
 * null handle when none can be had. The caller fills in the process and thread. */
HQC xllCreateWaiter(XLSB* block);
/* Gives an own record back to its block; frees any other. */
void xllDestroyWaiter(HQC handle, XLTW* record);
/* From waiting to the new state: 0 (done) or the state found (nothing changed). */
uint32_t xllSetWaiterState(uint32_t* state, uint32_t newState);
void xllAddToHead(HQC handle, HQC* list);
/* Appends; records that gave up or whose waiter has gone are removed on the way. */
void xllAddToTail(HQC handle, HQC* list);
/* Unlinks and destroys; a record not on the list is reported and left alone. */
void xllRemoveWaiterBlock(HQC handle, HQC* list);
/* Unlinks if on the list, destroys in any case. */
void xllRemoveFromList(HQC handle, HQC* list);
/* pid 0: removes every record; else those of (pid, thread). */
void xllRecoverWaiterList(HQC* list, uint32_t pid, uint32_t thread);

XCS_END_C

static_assert(sizeof(XLTW) == 100 && offsetof(XLTW, next) == 40 && offsetof(XLTW, pid) == 84 &&
                  offsetof(XLTW, flags) == 92 && offsetof(XLTW, state) == 96,
              "waiter record");

#endif
