/* Internal header for every subsystem: the semaphore control block XLSB of the mutexes and
 * events of a shared subpool, and the semaphore kinds.
 *
 * The block lives at the start of a 244-byte quick cell in the subpool's shared memory; every
 * attached process reads and writes it. Integers are little-endian 32-bit words. */
#ifndef XK_CS_SEMAPHORE_BLOCK_H
#define XK_CS_SEMAPHORE_BLOCK_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"
#include "shared_mutex.h"
#include "spin_lock.h"
#include "storage_handles.h"

XCS_BEGIN_C

/* Kinds: mechanism in bits 16 to 23, 0x100 for a mutex, bit 0 for the spin and socket mutexes. */
#define xllSYSVMUTEX 0x10100u
#define xllSOCKMUTEX 0x20101u
#define xllSPINMUTEX 0x30101u
#define xllPTHREADMUTEX 0x40100u
#define xllSYSVEVENT 0x10000u
#define xllSOCKEVENT 0x20000u
#define xllPTHREADEVENT 0x40000u

#define xllSCB_EYE "XLSB"
#define xllSCB_SIZE 244u

/* Take-over flags. */
#define xllTAKEOVER_RELEASED 0x01u      /* released on behalf of a dead owner */
#define xllTAKEOVER_RECORDED_LATE 0x02u /* the dead taker had never recorded itself */

/* Wake states of the pthread kinds. */
#define xllWAKE_RESET 0u
#define xllWAKE_RELEASED 3u
#define xllWAKE_ABNORMAL 8u

typedef struct XLSB {
  char eye[4];
  HQC xllSCBNext;
  uint32_t xllSCBSemKey;
  int32_t xllSCBSemID;
  int32_t xllSCBSemNum;
  XLLSPINLOCK xllSCBSpinLock;
  uint32_t xllSCBOwningPID;
  uint32_t xllSCBOwningTID;
  uint32_t xllSCBSemType;
  HSUBPOOL xllSCBSubpool;
  uint32_t reserved1;
  uint32_t xllSCBLongWait;
  uint32_t xllSCBBadRelease;
  HQC xllSCBWaiter;
  uint32_t xllSCBWakeState;
  uint8_t xllSCBTakeOver;
  uint8_t reserved2[3];
  /* The process-shared objects are the compact ones; the rest of their slots stays 0. */
  xllSharedMutex xllSCBPthreadMutex;
  uint8_t mutexRest[24 - sizeof(xllSharedMutex)];
  xllSharedCond xllSCBPthreadCond;
  uint8_t condRest[16 - sizeof(xllSharedCond)];
  HQC xllSCBWaiterList;
} XLSB;

XCS_END_C

static_assert(sizeof(XLSB) == xllSCB_SIZE && offsetof(XLSB, xllSCBNext) == 4 &&
                  offsetof(XLSB, xllSCBSemKey) == 48 && offsetof(XLSB, xllSCBSpinLock) == 60 &&
                  offsetof(XLSB, xllSCBOwningPID) == 68 && offsetof(XLSB, xllSCBSemType) == 76 &&
                  offsetof(XLSB, xllSCBSubpool) == 80 && offsetof(XLSB, xllSCBLongWait) == 100 &&
                  offsetof(XLSB, xllSCBWaiter) == 108 && offsetof(XLSB, xllSCBWakeState) == 152 &&
                  offsetof(XLSB, xllSCBTakeOver) == 156 &&
                  offsetof(XLSB, xllSCBPthreadMutex) == 160 &&
                  offsetof(XLSB, xllSCBPthreadCond) == 184 &&
                  offsetof(XLSB, xllSCBWaiterList) == 200,
              "semaphore control block");

#endif
