/* Internal header of libxkmr, for the channel agents: what an agent gives back to the queue
 * manager when it ends. */
#ifndef XK_REMOTE_RESPONDER_H
#define XK_REMOTE_RESPONDER_H

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;

/* Backs out what the partner left undone and ends the connection the agent made; 0. */
xecReturnCode rriReleaseQMResources(struct RWRK* context);

XCS_END_C

#endif
