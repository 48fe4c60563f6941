/* Internal header for every subsystem: the shared memory of a shared subpool.
 *
 * A subpool's root is its control block XIHQ, a block of its "SUBPOOL" set; the control block
 * lists the subpool's sets. The phases below run under the machine-wide subpools lock. */
#ifndef XK_CS_SUBPOOL_MEMORY_H
#define XK_CS_SUBPOOL_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "shared_records.h"

XCS_BEGIN_C

#define xihSUBPOOL_EYE "XIHQ"
#define xihSUBPOOL_SETS 100
#define xihSUBPOOL_NAME_SIZE 64

typedef struct xihSubpoolSetRef {
  int32_t shmid; /* of the set's first extent; -1 unused */
  char name[10];
  uint8_t zero;
  uint8_t reserved;
} xihSubpoolSetRef;

typedef struct XIHQ {
  char eye[4];
  uint32_t length; /* 4008 */
  uint32_t creatorStartStamp; /* start stamp of the creating process (holder_liveness.h) */
  char name[xihSUBPOOL_NAME_SIZE];
  uint32_t slot; /* low four bits of the attribute word */
  HSHMEMB self;  /* this block; its set handle is the "SUBPOOL" set's */
  XLLSPINLOCK setListLock;
  uint32_t setCount;
  xihSubpoolSetRef sets[xihSUBPOOL_SETS];
  uint32_t kind;
  uint32_t blockOffset;
  uint32_t attributes;
  int32_t shmid;
  uint32_t state; /* 1 after phase 1 and from termination phase 1; 2 after phase 2 */
  HMTX mutex;
  uint32_t anonymousSets;
  HQCB connectorCells;
  HSHMEMB semaphoreBlock;
  uint32_t handleAttributes;
  int32_t creatorPid;
  uint32_t creatorEuid;
  HQC firstConnector;
  char prefix[1028];
  uint32_t tag[2];
  XLLSPINLOCK tagLock;
  uint32_t exitPathRead;
  uint32_t exitPathLength;
  char exitPath[1032];
} XIHQ;

/* Phases and connection. */
xecReturnCode xstSharedMemInitPhase1(const char* name, uint16_t attributes, const char* prefix,
                                     XIHQ** block);
xecReturnCode xstSharedMemInitPhase2(XIHQ* block);
xecReturnCode xstSharedMemTermPhase1(XIHQ* block);
xecReturnCode xstSharedMemTermPhase2(XIHQ* block);
xecReturnCode ConnectToSubpoolSharedMem(const char* name, const char* prefix, uint16_t attributes,
                                        XIHQ** block);
xecReturnCode DisconnectFromSubpoolSharedMem(XIHQ* block);
xecReturnCode xstAgentSharedMemTerm(XIHQ* block);
/* Removes the key files of the subpool's tree and the segments that provably belong to them. */
xecReturnCode xstCleanUpFileTree(const char* prefix, const char* name);

/* The connected subpool of that name: 0, or xecI_E_NO_SUCH_SUBPOOL (block null). */
xecReturnCode xihSubpoolByName(const char* name, XIHQ** block);
/* 0 when this process is connected to a subpool of that name, else xecI_E_NO_SUCH_SUBPOOL. */
xecReturnCode xihIsSubpoolConn(const char* name);

/* The subpool of a handle among the connected ones; null (and 0) when none. */
xecReturnCode xihHANDLEtoSUBPOOLFn(HSUBPOOL handle, XIHQ** block);

XCS_END_C

static_assert(sizeof(XIHQ) == 4008 && offsetof(XIHQ, self) == 80 && offsetof(XIHQ, sets) == 128 &&
              offsetof(XIHQ, kind) == 1728 && offsetof(XIHQ, state) == 1744 &&
              offsetof(XIHQ, connectorCells) == 1796 && offsetof(XIHQ, handleAttributes) == 1868 &&
              offsetof(XIHQ, firstConnector) == 1880 && offsetof(XIHQ, prefix) == 1924 &&
              offsetof(XIHQ, tag) == 2952 && offsetof(XIHQ, exitPath) == 2976,
              "subpool control block");

#endif
