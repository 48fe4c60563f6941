/* Internal header for every subsystem: the semaphore anchor XLAB of a shared subpool and the
 * chains of System V set records its semaphores are numbered from.
 *
 * The anchor is a block of the set that holds the subpool control block; the control block
 * keeps its handle. It holds the isem set (semaphore 0 serialises the numbering of mutex
 * semaphores, 1 that of event semaphores), the mutex and event lists with their quick-cell
 * blocks and spin locks, and the two set-record chains. */
#ifndef XK_CS_SEMAPHORE_ANCHOR_H
#define XK_CS_SEMAPHORE_ANCHOR_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "spin_lock.h"
#include "storage_handles.h"

XCS_BEGIN_C

struct XIHQ;
struct XLSB;

#define xllANCHOR_EYE "XLAB"
#define xllSET_RECORD_EYE "XLSS"

typedef struct XLAB {
  char eye[4];
  HSHMEMS set;
  HSHMEMB self;
  int32_t isemKey;
  int32_t isemId;
  XLLSPINLOCK mutexListLock;
  HQC mutexHead;
  HQC mutexTail;
  HSHMEMB mutexSetRecords;
  HQCB mutexCells;
  XLLSPINLOCK eventListLock;
  HQC eventHead;
  HQC eventTail;
  HSHMEMB eventSetRecords;
  HQCB eventCells;
  HQCB waiterCells;
} XLAB;

typedef struct XLSS {
  char eye[4];
  HSHMEMB self;
  HSHMEMB next;
  uint32_t key;
  int32_t semId;
  uint32_t map[2]; /* bit (31 - n % 32) of word n / 32 set: semaphore n is free */
} XLSS;

/* Makes the anchor and the isem set; 0, xecS_E_NONE or xecSTOP_ALL. */
xecReturnCode xllSemsInit(struct XIHQ* subpool);
/* Frees the cell blocks, the set records and the anchor, and removes the subpool's sets and
 * key files; 0 or xecSTOP_ALL. */
xecReturnCode xllSemsTerm(struct XIHQ* subpool);
/* Removes the sets named by the key files of the subpool's isem, msem, esem and ssem
 * directories (only sets of the purging user and of the sizes the services make) and the
 * files: 0 or xecSTOP_ALL (a directory that is missing or cannot be read). */
xecReturnCode xllCleanUpSems(struct XIHQ* subpool);
/* The numbered key files 1, 2, ... up to the first without a set, then every other entry. */
xecReturnCode xllPurgeNames(const char* directory);
/* existed := 1 when the file was there. */
xecReturnCode xllDeleteFile(const char* path, uint32_t* existed);
/* Removes the set the key file names; more := 0 when the file exists and no set has its key. */
xecReturnCode xllDeleteSemSet(const char* keyFile, uint32_t* more);

/* The anchor of a subpool in this process; null when it has none. */
XLAB* xllSubpoolAnchor(const struct XIHQ* subpool);

/* The semaphore control block a mutex or event handle names, in this process; null when the
 * handle is null, cannot be resolved or names no block. */
struct XLSB* xllSemaphoreBlockOf(HQC handle);
/* The anchor of the subpool a semaphore control block belongs to; null when none. */
XLAB* xllAnchorOfBlock(const struct XLSB* block);

/* A semaphore number from a chain (a new set from the next key file in dir when every set
 * is full); the caller holds the isem semaphore of the chain. 0, xecS_E_NONE or xecSTOP. */
xecReturnCode xllAllocSemNum(struct XIHQ* subpool, const char* dir, HSHMEMB* chainHead,
                             key_t* key, int32_t* semId, int32_t* semNum);
xecReturnCode xllFreeSem(const HSHMEMB* chainHead, key_t key, int32_t semId, int32_t semNum);

XCS_END_C

static_assert(sizeof(XLAB) == 448 && offsetof(XLAB, isemKey) == 68 &&
                  offsetof(XLAB, mutexListLock) == 76 && offsetof(XLAB, mutexHead) == 84 &&
                  offsetof(XLAB, mutexSetRecords) == 172 && offsetof(XLAB, mutexCells) == 208 &&
                  offsetof(XLAB, eventListLock) == 244 && offsetof(XLAB, eventCells) == 376 &&
                  offsetof(XLAB, waiterCells) == 412,
              "semaphore anchor");
static_assert(sizeof(XLSS) == 92 && offsetof(XLSS, next) == 40 && offsetof(XLSS, key) == 76 &&
                  offsetof(XLSS, map) == 84,
              "semaphore set record");

#endif
