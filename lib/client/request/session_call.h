/* Internal header of the client queuing interface: one queuing call over a connection's
 * session (the request engine of make_call.h on the session code's conversation), with the
 * connection's state kept up to date. */
#ifndef XK_CLIENT_REQUEST_SESSION_CALL_H
#define XK_CLIENT_REQUEST_SESSION_CALL_H

#include <stdint.h>

#include "connection.h"

XCS_BEGIN_C

/* The arguments p7 to p13 are those of runCall (make_call.h). Marks the connection busy for
 * the call; afterwards a reason of 2009 marks it broken, and a failed exit or conversation
 * also ends its session. */
xecReturnCode MakeCall(RXKC* connection, uint8_t requestType, int32_t* hobj, int32_t* compCode,
                       int32_t* reason, void* p7, void* p8, void* p9, void* p10, int32_t* p11,
                       int32_t* p12, int32_t* p13);

XCS_END_C

#endif
