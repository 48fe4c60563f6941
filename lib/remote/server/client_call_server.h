/* Internal header of libxkmr: the client-call server, the queue manager's end of a client
 * connection, which the responding agent runs for a server-connection session. */
#ifndef XK_REMOTE_CLIENT_CALL_SERVER_H
#define XK_REMOTE_CLIENT_CALL_SERVER_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;

/* Serves the client's calls one at a time until the client ends the session, the
 * conversation fails or a segment breaks the protocol. 0 after the client's own end, else the
 * reason recorded in the context. */
xecReturnCode rriXKIServer(struct RWRK* context);

/* XKCMIT on the context's connection; its reason, or 0. */
xecReturnCode rriXKCMIT(struct RWRK* context, int32_t* compCode, int32_t* reason);

XCS_END_C

#endif
