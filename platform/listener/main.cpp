// runxklsr: the listener program of a queue manager. It starts as a channel process (job
// control included), then accepts connections on its transport and gives each to a responder
// thread; asked over job control, it tells what it listens on.
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "conversation.h"
#include "job_control.h"
#include "listener_ops.h"
#include "listener_record.h"
#include "subpool_handles.h"
#include "transport_config.h"

namespace {

RLSI gRecord = {};

int32_t answerQuery(int connection) {
  rriListenerReply reply = {};
  reply.type = cccJOB_QUERY_REPLY;
  reply.result = 0;
  reply.record = gRecord;
  uint32_t sent = 0;
  return cccProcessSend(connection, &reply, sizeof reply, &sent) == 0 ? 0 : 1;
}

void describe(const CCXP& parms) {
  std::memcpy(gRecord.eyeCatcher, RLSI_EYECATCHER, 4);
  gRecord.version = rriLISTENER_RECORD_VERSION;
  gRecord.pid = uint32_t(getpid());
  gRecord.transportType = parms.transportType;
  gRecord.port = parms.u.tcp.port;
  gRecord.backlog = parms.u.tcp.backlog;
  gRecord.startTime = uint32_t(std::time(nullptr));
  std::memcpy(gRecord.qmgrName, parms.qmgrName, sizeof gRecord.qmgrName);
}

void initialParms(CCXP& parms) {
  std::memset(&parms, 0, sizeof parms);
  std::memcpy(parms.eyeCatcher, CCXP_EYECATCHER, 4);
  parms.transportType = 0xFFFF;
  std::memset(parms.qmgrName, ' ', sizeof parms.qmgrName);
  parms.u.tcp.port = -1;
  parms.u.tcp.backlog = -1;
  parms.u.tcp.acceptedSocket = -1;
  parms.u.tcp.listeningSocket = -1;
}

// Reports the failure recorded and ends the process with the exit code of its severity.
int end(RERR& errors, xecReturnCode rc) {
  rrxReportError(xcsIC_SYSTEM_SUBPOOL, &errors, rrxDEST_ERROR_LOG);
  return cccJobEnd(0, rc);
}

}  // namespace

int main(int argc, char** argv) {
  RERR errors = {};
  std::memcpy(errors.eyeCatcher, RERR_EYECATCHER, 4);
  xecReturnCode rc = cccJobStart(0, 1, &errors, 0, answerQuery);
  if ((rc >> 24) >= 0x20) return end(errors, rc);
  CCXP parms;
  initialParms(parms);
  if ((rc = cciParseListenerParms(argc, argv, &parms, &errors)) != 0) return end(errors, rc);
  if ((rc = ccxParseIni(&parms, &errors)) != 0) return end(errors, rc);
  CONV* conv = nullptr;
  if ((rc = ccxNetworkInit(&parms, &conv, &errors, 1)) != 0) return end(errors, rc);
  describe(parms);
  for (;;) {
    if ((rc = ccxListenConv(&parms, conv)) != 0) break;
    gRecord.port = parms.u.tcp.port;  // the port actually listened on
    if (ccxGiveConv(&parms, conv) != 0) rrxReportError(xcsIC_SYSTEM_SUBPOOL, &errors, rrxDEST_ERROR_LOG);
  }
  ccxFreeConv(conv, 0, 1);
  return end(errors, rc);
}
