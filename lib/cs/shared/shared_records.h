/* Internal header of the shared storage: the records that live in shared memory.
 *
 * Every process of a subpool reads and writes them: fixed layouts of little-endian 32-bit
 * words holding offsets and shared-memory identifiers, never addresses. */
#ifndef XK_CS_SHARED_RECORDS_H
#define XK_CS_SHARED_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "spin_lock.h"
#include "storage_handles.h"

#define xstEXTENT_EYE "XSSC"
#define xstBLOCK_EYE "XSHB"
#define xstBLOCK_TAIL_EYE "XSHE"
#define xstQCB_EYE "XSQB"
#define xstQCE_EYE "XSQE"
#define xstQCB_FREED_EYE "coal"

#define xstMAX_EXTENTS 128
#define xstSET_NAME_LENGTH 10

/* The first 40 bytes of every extent. */
typedef struct xstExtentHeader {
  char eye[4];          /* "XSSC" */
  int32_t firstShmid;   /* of the set's first extent */
  int32_t ownShmid;
  uint32_t requestedSize;
  uint32_t totalSize;   /* of the whole segment */
  uint32_t pathOffset;  /* the key file path, stored inside the extent */
  uint32_t freeRoot;    /* root of the free-chunk tree; 0 none */
  uint32_t setOffset;   /* set control block, first extent only */
  XLLSPINLOCK lock;     /* guards the free-chunk tree */
} xstExtentHeader;
static_assert(sizeof(xstExtentHeader) == 40 && offsetof(xstExtentHeader, lock) == 32);

/* The extents of a set, in order of creation. */
typedef struct xstExtentList {
  XLLSPINLOCK lock;
  uint32_t count;
  int32_t shmid[xstMAX_EXTENTS]; /* -1 unused */
} xstExtentList;
static_assert(sizeof(xstExtentList) == 524);

/* Header of an allocated block; the caller's data follows, then the tail. */
typedef struct xstBlockHeader {
  char eye[4];      /* "XSHB" */
  HSHMEMB previous; /* block allocated before this one in the set; null at the chain's end */
  uint32_t size;    /* whole chunk, header and tail included */
  HMTX mutex;       /* NULL_HMTX when none */
} xstBlockHeader;
static_assert(sizeof(xstBlockHeader) == 88 && offsetof(xstBlockHeader, mutex) == 44);

typedef struct xstBlockTail {
  char eye[4];       /* "XSHE" */
  uint8_t check[16]; /* 0x00, 0x01 ... 0x0F */
} xstBlockTail;
static_assert(sizeof(xstBlockTail) == 20);

#define xstBLOCK_OVERHEAD ((uint32_t)(sizeof(xstBlockHeader) + sizeof(xstBlockTail)))

/* Set control block: the first block of the set's first extent. */
typedef struct xstSetControlBlock {
  int32_t firstShmid;
  HSUBPOOL subpool;
  HSHMEMB subpoolBlock;   /* the owning subpool's control block */
  HSHMEMB chainHead;      /* newest block of the set */
  XLLSPINLOCK chainLock;
  uint32_t size;          /* asked for at creation */
  uint32_t options;
  uint32_t creatorEuid;
  char name[11];          /* NUL-padded */
  uint8_t zero;
  HSHMEMB userBlock;      /* the set's control block for its users */
  HMTX userBlockMutex;
  uint32_t extensionRequested;
  uint32_t extensionSize;
  uint32_t extensionsMade;
  xstExtentList extents;
  XLLSPINLOCK processLock;
  uint32_t processCount;
  uint32_t processCapacity;
  HSHMEMB processArray;   /* i32 process ids, sorted; zero when none */
} xstSetControlBlock;
static_assert(sizeof(xstSetControlBlock) == 792 && offsetof(xstSetControlBlock, chainLock) == 92 &&
              offsetof(xstSetControlBlock, name) == 112 &&
              offsetof(xstSetControlBlock, userBlockMutex) == 160 &&
              offsetof(xstSetControlBlock, extents) == 216 &&
              offsetof(xstSetControlBlock, processLock) == 740 &&
              offsetof(xstSetControlBlock, processArray) == 756);

/* Set options. */
enum {
  xstSET_ZERO = 1,
  xstSET_MUTEX_FREE = 2,
  xstSET_MUTEX_HELD = 4,
  xstSET_MAY_GROW = 8
};

/* Quick-cell block header: the data of an 88-byte block. */
typedef struct xstQuickCellBlock {
  char eye[4]; /* "XSQB"; "coal" once freed */
  uint32_t cellsPerExtent;
  uint32_t cellSize;
  XLLSPINLOCK lock;
  HSHMEMS set;
  HSHMEMB head; /* newest quick-cell extent */
  uint32_t bottleneckReported;
} xstQuickCellBlock;
static_assert(sizeof(xstQuickCellBlock) == 88 && offsetof(xstQuickCellBlock, head) == 48);

/* Head of a quick-cell extent: the bitmap and the slots follow. */
typedef struct xstQuickCellExtent {
  char eye[4]; /* "XSQE" */
  uint32_t cells;
  uint32_t slotSize; /* cell size + 36: each slot starts with its extent's block handle */
  HSHMEMB next;      /* next older extent */
} xstQuickCellExtent;
static_assert(sizeof(xstQuickCellExtent) == 48);

#endif
