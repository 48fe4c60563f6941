// Commit and back-out of the agent's unit of work.
#include "agent_services.h"
#include "batch.h"
#include "channel_context.h"
#include "return_codes.h"
#include "trace.h"
#include "xkm.h"

// Commits or backs out the unit of work on the connection. A failed commit is recorded in the
// error block with the caller's insert, where callers can find it later; a failed back-out only
// returns its reason.
XCS_BEGIN_C

xecReturnCode rriCommit(RWRK* context, const char* insert) {
  xk::FunctionTrace trace(xk::fn::rriCommit);
  int32_t cc = 0, reason = 0;
  XKCMIT(context->connectionHandle, &cc, &reason);
  if (cc == XKCC_OK) return trace.exit(0);
  rrxError(&context->errorBlock, rrcE_COMMIT_FAILED, reason, 0, -1, insert, 0, nullptr, 0,
           nullptr);
  return trace.exit(rrcE_COMMIT_FAILED);
}

xecReturnCode rriRollback(RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rriRollback);
  // Without a connection there is nothing to undo.
  if (context->connectionHandle == -1) return trace.exit(0);
  int32_t cc = 0, reason = 0;
  XKBACK(context->connectionHandle, &cc, &reason);
  return trace.exit(cc == XKCC_OK ? 0 : xecReturnCode(reason));
}

XCS_END_C
