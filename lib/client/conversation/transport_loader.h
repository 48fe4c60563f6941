/* Internal header of the channel code: loading of transport modules.
 *
 * Channel code never links a transport: a conversation record gets the operations of the
 * module for its transport type, loaded by name from the installation's library directory and
 * bound by a protocol prefix and the operation name ("cciTcpSend"). Listener operations come
 * from a second module, loaded only when asked for. */
#ifndef XK_CLIENT_TRANSPORT_LOADER_H
#define XK_CLIENT_TRANSPORT_LOADER_H

#include <stdint.h>

#include "conversation.h"

XCS_BEGIN_C

/* Creates the record for the transport type and binds its operations (and the listener's when
 * the flag is set); 0, or the reason recorded in the error block, with *conv null. */
xecReturnCode cciLoadLibrary(CCXP* parms, CONV** conv, uint32_t transportType,
                             RERR* errorBlock, uint32_t listener);
/* Does nothing: the module is released when its record is freed. */
xecReturnCode cciFreeLibrary(void);

XCS_END_C

#endif
