/* Internal header for the workload exit's callers and its serving process: the shared
 * workload control block and the request blocks of safe mode.
 *
 * Both live in one shared-memory set; every process maps it elsewhere, so the request blocks
 * hold no addresses: the parameter block's pointer slots hold offsets within the request
 * block, and its arrays hold offsets from the cluster cache's header. Words that the other
 * side changes while one looks (flags, state) are reached through std::atomic_ref. */
#ifndef XK_REMOTE_WORKLOAD_LAYOUT_H
#define XK_REMOTE_WORKLOAD_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"
#include "storage_handles.h"

XCS_BEGIN_C

typedef struct RFXWLMCB {
  char eye[4];            /* "WLMC" */
  HMTX chainMutex;        /* guards the chain of request blocks */
  HMTX initMutex;         /* guards the initialisation call */
  uint8_t reserved1[36];
  HEV wake;               /* posted to wake the serving process */
  uint8_t reserved2[8];
  HSHMEMB first;          /* first request block, null handle when none */
  uint8_t reserved3[8];
  HSUBPOOL subpool;       /* where the request blocks' events are made */
  HSHMEMS set;            /* where request blocks are allocated */
  uint32_t flags;
  uint32_t serverPid;     /* the serving process, 0 while none serves */
  uint32_t serverStart;   /* its start stamp (xllStartStamp) */
  uint32_t reserved4;
} RFXWLMCB;

/* The parameter block as it travels in a request block: 208 bytes of 32-bit words. */
typedef struct RFXWLMXP {
  char StrucId[4];
  uint32_t Version;
  uint32_t ExitId;
  uint32_t ExitReason;
  int32_t ExitResponse;
  uint8_t Reserved1[12];
  uint8_t ExitUserArea[16];
  uint8_t ExitData[32];
  uint32_t MsgDescOffset;   /* within the request block, 0 for none */
  uint32_t MsgBufferOffset; /* within the request block, 0 for none */
  uint32_t MsgLength;
  uint32_t MsgBufferLength;
  uint8_t Reserved2[96];
  uint32_t DestinationCount;
  int32_t DestinationChosen;
  uint32_t DestinationArrayOffset; /* within the request block */
  uint32_t QArrayOffset;           /* within the request block, 0 for none */
} RFXWLMXP;

typedef struct RFXWLMRQ {
  char eye[4];            /* "ZLWR" */
  uint32_t size;          /* of the block, a multiple of 256 */
  uint32_t state;
  HEV event;              /* the requester waits on it */
  HSHMEMB next;           /* null handle at the end */
  uint8_t messageDescriptor[364];
  uint32_t zero;          /* the writer's mapping once stood here: offsets make it unneeded */
  uint32_t descriptorCopied;
  uint32_t dataCopied;
  uint32_t queuesCopied;
  RFXWLMXP parameters;
  /* the destination array, the queue array and the message data follow */
} RFXWLMRQ;

XCS_END_C

#ifdef __cplusplus
namespace xk::workload {

// Control-block flags.
enum : uint32_t { kInitialised = 0x2, kSafeCallsOff = 0x4, kFastMode = 0x8, kSuppressed = 0x10 };

// Request states: the server claims a posted request (0 -> 2) and answers it (2 -> 5, or 1 when
// it failed); a requester that gives up on a dead server withdraws it (0 or 2 -> 4). Blocks in
// state 4 are never taken again; the server gives them back to the set.
enum : uint32_t {
  kPosted = 0,
  kFailed = 1,
  kServing = 2,
  kFree = 3,
  kWithdrawn = 4,
  kAnswered = 5,
};

constexpr uint32_t kRequestFixed = 680;
constexpr uint32_t kRequestRound = 256;
constexpr uint32_t kKeepLimit = 2080;  // larger blocks made for one call are not reused

static_assert(sizeof(RFXWLMCB) == 284 && offsetof(RFXWLMCB, chainMutex) == 4 &&
              offsetof(RFXWLMCB, initMutex) == 48 && offsetof(RFXWLMCB, wake) == 128 &&
              offsetof(RFXWLMCB, first) == 180 && offsetof(RFXWLMCB, subpool) == 224 &&
              offsetof(RFXWLMCB, set) == 240 && offsetof(RFXWLMCB, flags) == 268 &&
              offsetof(RFXWLMCB, serverPid) == 272);
static_assert(sizeof(RFXWLMXP) == 208 && offsetof(RFXWLMXP, MsgDescOffset) == 80 &&
              offsetof(RFXWLMXP, MsgLength) == 88 && offsetof(RFXWLMXP, DestinationCount) == 192 &&
              offsetof(RFXWLMXP, QArrayOffset) == 204);
static_assert(sizeof(RFXWLMRQ) == kRequestFixed && offsetof(RFXWLMRQ, event) == 12 &&
              offsetof(RFXWLMRQ, next) == 56 && offsetof(RFXWLMRQ, messageDescriptor) == 92 &&
              offsetof(RFXWLMRQ, zero) == 456 && offsetof(RFXWLMRQ, queuesCopied) == 468 &&
              offsetof(RFXWLMRQ, parameters) == 472);

}  // namespace xk::workload
#endif

#endif
