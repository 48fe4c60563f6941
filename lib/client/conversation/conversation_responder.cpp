// The responder entry: accept a connection that the listener handed over and run the
// responding agent on it, on a thread of its own.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "agent_services.h"
#include "conversation.h"
#include "conversation_trace.h"
#include "startup.h"
#include "threads.h"

namespace {

std::atomic<ccxResponderBody> gResponderBody{nullptr};

xecReturnCode runAgent(const char* qmgrName, CONV* conv, uint32_t threadFlag) {
  if (ccxResponderBody body = gResponderBody.load()) return body(qmgrName, conv, threadFlag);
  return rrxResponder(qmgrName, conv, threadFlag);
}
}  // namespace

void ccxSetResponderBody(ccxResponderBody body) { gResponderBody.store(body); }

// The responder owns the accepted connection from here on: every path ends with it closed and
// its record freed, whether the agent ran, refused it, or no record could be opened. The agent
// only uses the record it is given.
xecReturnCode ccxResponder(CCXP* parms, uint32_t threadFlag) {
  xk::FunctionTrace trace(xk::fn::ccxResponder);
  RERR local = {};
  memcpy(local.eyeCatcher, RERR_EYECATCHER, 4);
  CONV* conv = nullptr;
  xecReturnCode rc = ccxNetworkInit(parms, &conv, &local, 0);
  if (conv == nullptr) {
    // No record took the socket over, so it is closed here.
    close(parms->u.tcp.acceptedSocket);
    parms->u.tcp.acceptedSocket = -1;
  }
  if (rc == 0) rc = ccxAcceptConv(parms, conv);
  if (rc != 0 || local.reason != 0) {
    rrxReportError(xcsIC_SYSTEM_SUBPOOL, &local, rrxDEST_ERROR_LOG);
    if (conv != nullptr) ccxFreeConv(conv, 0, 1);
    return trace.exit(rc != 0 ? rc : local.reason);
  }
  char qmgrName[ccxQMGR_NAME_SIZE];
  memcpy(qmgrName, parms->qmgrName, sizeof qmgrName);
  rc = runAgent(qmgrName, conv, threadFlag);
  ccxFreeConv(conv, 0, 1);
  return trace.exit(rc);
}

void cciResponderThread(void* parms) {
  ccxResponder(static_cast<CCXP*>(parms), 1);
  free(parms);
  xcsExitThread(nullptr);
}
