// Start and end of the services in a channel process, its exit handler, and the ending of a
// channel agent in another process.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "holder_liveness.h"
#include "job_control.h"
#include "job_end.h"
#include "message_catalogue.h"
#include "process_exec.h"
#include "qm_services.h"
#include "return_codes.h"
#include "startup.h"
#include "status_table.h"
#include "threads.h"
#include "trace.h"
#include "xkc.h"

namespace {

constexpr char kSystemSubpool[] = "@SYSTEM";
constexpr uint16_t kSystemAttributes = 0x4107;
constexpr size_t kPrefixSize = 1025;

// Filled by xcsInitialize in cccJobStart and handed back to xcsTerminate by endServices; it has
// meaning only while gServicesUp is true.
HSUBPOOL gSubpool{};
std::atomic<bool> gServicesUp{false};  // until cccJobEnd or the exit handler ends them

// The severity is the top byte of a return code: 0x10000000 gives 0x10, and a code below 0x1000000
// gives 0.
uint32_t severity(xecReturnCode rc) { return rc >> 24; }

// The exchange lets one caller through per start. When cccJobEnd has already run, the exit handler
// finds false here and does not terminate the services a second time.
void endServices() {
  if (gServicesUp.exchange(false)) xcsTerminate(gSubpool, xcsIC_DISCONNECT);
}

}  // namespace

namespace xk::jobs {

void endProcessInOrder(int exitCode) {
  rrxReleaseRQMResource(rrxRELEASE_EXIT_HANDLER, 0);
  if (GlobalPipeName[0] != '\0') unlink(GlobalPipeName);
  // _exit does not flush stdio as exit does, so output still buffered would be lost without this
  // call.
  fflush(nullptr);
  _exit(exitCode);
}

}  // namespace xk::jobs

XCS_BEGIN_C

xecReturnCode cccJobStart(uint32_t, uint32_t withMonitor, RERR* errorBlock,
                          uint32_t showCopyright, cccQueryHandler handler) {
  xk::FunctionTrace trace(xk::fn::cccJobStart);
  errorBlock->reason = 0;
  errorBlock->arith1 = errorBlock->arith2 = 0;
  errorBlock->text1Length = errorBlock->text2Length = errorBlock->text3Length = 0;
  uint32_t status = 0, reason = 0;
  lpiQMUserInit(&status, &reason);
  if (status != 0) {
    xecReturnCode rc = reason == XKRC_NOT_AUTHORIZED ? rrcE_NOT_AUTHORISED : rrcE_QM_USER_INIT_ERROR;
    rrxError(errorBlock, rc, int32_t(status), int32_t(reason), 0, nullptr, 0, nullptr, 0, nullptr);
    return trace.exit(rc);
  }
  char prefix[kPrefixSize] = {};
  if (xecReturnCode rc = lpiObtainQMDetails(nullptr, nullptr, nullptr, prefix)) {
    rrxError(errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return trace.exit(rc);
  }
  xecReturnCode rc = xcsInitialize(xcsIC_CREATE_OR_CONNECT, kSystemAttributes, kSystemSubpool,
                                   prefix, &gSubpool);
  // Only severities 0x20 and 0x40 stop the start. A lower one, such as a warning of 0x10, goes on
  // and is returned at the end, so a non-zero result can still mean that the services are up and
  // need cccJobEnd.
  if (severity(rc) == 0x20 || severity(rc) == 0x40) {
    rrxError(errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return trace.exit(rc);
  }
  // Set only once the services are up: the failing returns above leave it false and register no
  // exit handler.
  gServicesUp = true;
  if (showCopyright) xcsDisplayCopyright();
  atexit(cccExitHandler);
  if (withMonitor) {
    uint32_t tid = 0;
    xcsCreateThread(&tid, 2, cccJobMonitor, reinterpret_cast<void*>(handler));
  }
  return trace.exit(rc);
}

int32_t cccJobEnd(uint32_t, xecReturnCode finalCode) {
  xk::FunctionTrace trace(xk::fn::cccJobEnd);
  rrxReleaseRQMResource(rrxRELEASE_PROCESS_END, 0);
  endServices();
  // Examples: 0x00000005 gives 0, 0x10000000 gives 10, and 0x20000000 or any other non-zero top
  // byte gives 20.
  int32_t code = finalCode < 0x1000000u ? 0 : severity(finalCode) == 0x10 ? 10 : 20;
  trace.exit(xecReturnCode(code));
  return code;
}

void cccExitHandler(void) {
  if (GlobalPipeName[0] != '\0') unlink(GlobalPipeName);
  rrxReleaseRQMResource(rrxRELEASE_EXIT_HANDLER, 0);
  endServices();
}

xecReturnCode cccJobKill(const cccJobTarget* target, uint32_t viaMonitor) {
  xk::FunctionTrace trace(xk::fn::cccJobKill);
  // The cast turns 0xFFFFFFFF into -1. The check below refuses it with 0 and 1, since POSIX
  // signalling takes zero and negative ids for groups of processes, not for one.
  pid_t pid = pid_t(target->pid);
  // A process id alone names nothing: the process must still be the one recorded.
  if (pid <= 1 || xllHolderAlive(pid, target->startStamp, 0) == 0)
    return trace.exit(rrcE_STOP_NOT_AVAILABLE);
  // On this path the thread number plays no part: xcsKillProgram is given the process id alone.
  if (!viaMonitor) return trace.exit(xcsKillProgram(&pid));
  int s = -1;
  if (cccProcessConnect(pid, &s) != 0) return trace.exit(rrcE_STOP_NOT_AVAILABLE);
  cccJobMessage m = {};
  m.type = cccJOB_END_THREAD;
  m.threadNumber = target->threadNumber;
  uint32_t count = 0;
  // Twelve bytes are sent, not eight, because the thread number lies behind the 8-byte head; for a
  // shorter request the monitor takes thread 0.
  xecReturnCode rc = xecReturnCode(cccProcessSend(s, &m, cccJOB_REQUEST_LENGTH, &count));
  if (rc == 0) {
    int r = cccProcessReceive(s, &m, sizeof m, &count);
    // The result can come from three places: an errno of the send, the monitor's own result, or
    // the -1 or 1 of a failed receive.
    rc = r == 0 ? m.result : xecReturnCode(r);
  }
  cccProcessDisconnect(s);
  return trace.exit(rc);
}

XCS_END_C
