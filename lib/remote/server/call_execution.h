/* Internal header of the client-call server: one client call performed on the queue manager
 * through the process's queuing interface, and its reply.
 *
 * The reply is written whole, from its segment header on, in this side's byte order; sending
 * it in segments is the server loop's. */
#ifndef XK_REMOTE_CALL_EXECUTION_H
#define XK_REMOTE_CALL_EXECUTION_H

#include <cstdint>
#include <functional>

#include "client_identity.h"
#include "client_request.h"
#include "cs_types.h"
#include "reusable_buffer.h"

struct RWRK;

namespace xk::server {

struct ServerSession {
  RWRK* context = nullptr;
  uint16_t clientCcsid = 0;
  uint32_t maxMsgLength = 0;     // the channel's
  int32_t heartbeatInterval = 0;  // seconds; 0: none
  ClientIdentity identity;
  // Sends a heartbeat during a waiting get and reads its answer; non-zero ends the server.
  std::function<xecReturnCode()> heartbeat;
};

// Performs the request as decoded (a structure error is answered without a call) and writes
// its reply into `reply`. Returns the reply's length; 0 when the server must end, with *ended
// giving why (a failed heartbeat, a client gone during a waiting get, or no storage for the
// reply).
uint32_t performCall(ServerSession& session, ClientRequest& request, Decoded decoded,
                     ReusableBuffer& reply, xecReturnCode* ended);

}  // namespace xk::server

#endif
