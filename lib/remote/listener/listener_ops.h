/* Internal header of libxkmr: listener operations of the conversation layer. A listener
 * accepts each connection through the listener-side transport module and hands it to a
 * responder thread; the running listener programs are found among the processes. */
#ifndef XK_REMOTE_LISTENER_OPS_H
#define XK_REMOTE_LISTENER_OPS_H

#include <stdint.h>

#include "conversation.h"
#include "listener_record.h"

XCS_BEGIN_C

struct RWRK;

/* Called for each listener that answered; its result is not passed on. */
typedef int32_t (*ccxListenerCallback)(struct RWRK* context, const RLSI* record, int connection,
                                       void* argument);

xecReturnCode ccxListenConv(CCXP* parms, CONV* conv);
xecReturnCode ccxGiveConv(CCXP* parms, CONV* conv);
xecReturnCode ccxStartListener(CCXP* parms, struct RWRK* context);
/* Counts the running listener programs (the count may be null) and calls the callback (may be
 * null) with the record of each that answers; the records of the first `capacity` answering
 * listeners are copied into the area (null with capacity 0: none). 0, or
 * rrcE_UNEXPECTED_RETURN_CODE when the process list cannot be read. */
xecReturnCode ccxQueryListeners(struct RWRK* context, RLSI* area, uint32_t capacity,
                                uint32_t* count, ccxListenerCallback callback, void* argument);

XCS_END_C

#endif
