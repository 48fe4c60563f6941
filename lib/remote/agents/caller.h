/* Internal header of the message channel agent (used by the channel program and channel
 * start): the calling side agent of a sender, server, requester or cluster-sender channel. */
#ifndef XK_REMOTE_CALLER_H
#define XK_REMOTE_CALLER_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;

/* What the starter of a channel thread hands it; the thread frees it. */
typedef struct rriCallerArgs {
  char qmgrName[48];
  char channelName[20];
  uint16_t contextFlags;
} rriCallerArgs;

/* Runs the channel named (20 characters) on the prepared context: 0 after a normal end,
 * else 0x20009999. */
xecReturnCode rriCallerEntry(const char* channelName, struct RWRK* context);
/* Thread body: builds the context on its stack and runs the channel (the argument is a heap
 * rriCallerArgs). */
void rriCallerThread(void* argument);
/* Builds an agent's context: nothing connected, the configuration unread, the flags given. */
void rriBuildAgentContext(struct RWRK* context, const char* qmgrName, uint16_t flags);

XCS_END_C

#endif
