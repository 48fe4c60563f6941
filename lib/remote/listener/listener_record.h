/* Internal header of libxkmr (also used by the listener program): the record that a running
 * listener gives over its job-control socket when it is queried, and the reply that carries
 * it. Machine byte order. */
#ifndef XK_REMOTE_LISTENER_RECORD_H
#define XK_REMOTE_LISTENER_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

#define RLSI_EYECATCHER "RLSI"
#define rriLISTENER_RECORD_VERSION 1u
#define rriLISTENER_RECORD_LENGTH 224u

typedef struct RLSI {
  char eyeCatcher[4];     /* "RLSI" */
  uint32_t version;
  uint32_t pid;           /* the listener's process */
  uint32_t transportType; /* ccxTRANSPORT_... */
  int32_t port;           /* TCP: the port listened on */
  int32_t backlog;
  uint32_t startTime;     /* when the listener started, seconds since 1970 */
  char qmgrName[48];      /* blank padded */
  uint8_t reserved[148];
} RLSI;
static_assert(offsetof(RLSI, port) == 16 && offsetof(RLSI, qmgrName) == 28, "RLSI");
static_assert(sizeof(RLSI) == rriLISTENER_RECORD_LENGTH, "RLSI");

/* The answer to a listener query: the job-control reply header, then the record. */
typedef struct rriListenerReply {
  uint16_t length;
  uint16_t type;
  uint32_t result; /* 0: the record follows */
  RLSI record;
} rriListenerReply;
static_assert(sizeof(rriListenerReply) == 232, "listener reply");

XCS_END_C

#endif
