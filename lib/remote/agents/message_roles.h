/* Internal header of the message channel agent (used by both agents): the message-moving
 * roles of a running session, once the session is up. Each returns 0 or the error recorded
 * in the context. */
#ifndef XK_REMOTE_MESSAGE_ROLES_H
#define XK_REMOTE_MESSAGE_ROLES_H

#include "cs_types.h"

struct RWRK;

namespace xk::agents {

// Receiving roles: the channel's sync record into the status entry (a fresh one when it has
// none), the started event, then the receiving loop.
xecReturnCode receiveMessages(struct RWRK* context);
// Sending roles: the sync check (resolving a batch left in doubt), the started event, then
// the sending loop.
xecReturnCode sendMessages(struct RWRK* context);

}  // namespace xk::agents

#endif
