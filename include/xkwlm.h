/* Cluster workload exit: the parameter block that the exit receives at every workload choice,
 * and its call signature.
 *
 * Natural layout of this host; integers in the machine's byte order. The block is 224 bytes.
 * The destinations are the cluster-queue-manager records among which the choice is made, and
 * the queues (when the choice is for a cluster queue) the queue records beside them; both are
 * addresses valid in the process that runs the exit. */
#ifndef XKWLM_H
#define XKWLM_H

#include <stdint.h>

#include "xkc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XKWXP_STRUC_ID "WXP "
#define XKWXP_VERSION_1 1

/* Exit identifier (ExitId). */
#define XKXT_CLUSTER_WORKLOAD_EXIT 20

/* Exit reasons (ExitReason). */
#define XKXR_INIT 11

/* Exit responses (ExitResponse). */
#define XKXCC_OK 0
#define XKXCC_SUPPRESS_FUNCTION -1
#define XKXCC_SUPPRESS_EXIT -5

typedef struct XKWXP {
  char StrucId[4];          /* "WXP " */
  int32_t Version;          /* 1 */
  int32_t ExitId;           /* 20 in every call */
  int32_t ExitReason;       /* 11 for the initialisation call */
  int32_t ExitResponse;     /* 0 on entry; the exit's answer */
  uint8_t Reserved1[12];    /* passed through */
  uint8_t ExitUserArea[16]; /* the exit's own, kept from call to call */
  uint8_t ExitData[32];     /* passed through */
  XKMD* MsgDescPtr;         /* descriptor of the message being put, or null */
  void* MsgBufferPtr;       /* the message data, or null */
  int32_t MsgLength;        /* length of the message data */
  int32_t MsgBufferLength;  /* length of the message buffer */
  uint8_t Reserved2[96];    /* passed through */
  int32_t DestinationCount;
  int32_t DestinationChosen; /* 1-based; the exit may name another destination */
  void** DestinationArrayPtr;
  void** QArrayPtr;         /* null when the choice is of a queue manager alone */
} XKWXP;

/* The exit: called with the parameter block as its only argument. */
typedef void XKCLWL_EXIT(XKWXP* parameters);

#ifdef __cplusplus
}
static_assert(sizeof(XKWXP) == 224, "XKWXP is 224 bytes");
#endif

#endif
