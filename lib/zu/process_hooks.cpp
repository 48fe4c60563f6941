// Process hooks of the command programs: empty start-up hooks, the termination signals, thread
// numbers and the execution controller's queue-manager option.
#include "process_hooks.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "cs_control.h"
#include "option_parser.h"
#include "signal_monitor.h"
#include "qm_details.h"
#include "thread_block.h"
#include "trace.h"

namespace {

// Gives a command program its process-level services: start-up hooks that succeed without doing
// work, a termination flag, thread numbers and the choice of a queue manager. zutSetUpTermination
// has to run before signals can set the flag through zutSigHandler; the program then polls
// zutEnded, and the flag is not cleared again.
volatile sig_atomic_t g_ended = 0;

xecReturnCode traced_nothing(xk::XkFunction function) {
  xk::FunctionTrace trace(function);
  return trace.exit(0);
}

}  // namespace

extern "C" {

void lpiQMUserInit(void) {}
xecReturnCode zutOSInit(void) { return traced_nothing(xk::fn::zutOSInit); }
xecReturnCode zutUserInit(void) { return traced_nothing(xk::fn::zutUserInit); }
xecReturnCode zutCheckThread(void) { return traced_nothing(xk::fn::zutCheckThread); }
xecReturnCode zutStartMonitorThread(void) { return traced_nothing(xk::fn::zutStartMonitorThread); }
xecReturnCode zutMonitorThread(void) { return traced_nothing(xk::fn::zutMonitorThread); }
xecReturnCode zutMarkAsRunning(void) { return 0; }

void zutSigHandler(int32_t) { g_ended = 1; }
int zutEnded(void) { return g_ended; }

xecReturnCode zutSetUpTermination(void) {
  // SIGINT is registered only after SIGTERM succeeded; if SIGINT then fails, the SIGTERM handler
  // stays registered.
  xecReturnCode rc = xcsRegisterSIGTERMhandler(zutSigHandler);
  return rc != 0 ? rc : xcsRegisterSIGINThandler(zutSigHandler);
}

void zutGetTid(uint32_t* tid) {
  // A threaded process whose calling thread has no entry also gets the fallback number.
  const XIHT* t = xk::processThreaded() ? xihPeekThreadEntry() : nullptr;
  *tid = t != nullptr ? t->xihTid : 0;
}

uint32_t zutQueryThreadId(void) {
  const XIHT* t = xk::processThreaded() ? xihPeekThreadEntry() : nullptr;
  return t != nullptr ? t->xihTid : 1;
}

xecReturnCode zutGetECParms(int argc, char* const argv[], uint32_t size, char* name,
                            char* defaultName, char* prefix) {
  xk::FunctionTrace trace(xk::fn::zutGetECParms);
  name[0] = '\0';
  for (int option; (option = xugGetOpt(argc, argv, "n:")) != -1;) {
    // size counts the terminator, so 49 admits names of up to 48 characters. A repeated -n
    // overwrites the earlier name.
    if (option != 'n' || strlen(xugoptarg) >= size) return trace.exit(zutRC_BAD_EC_OPTION);
    strcpy(name, xugoptarg);
  }
  char ownDefault[zutQM_NAME_MAX + 1] = {}, qmPrefix[zutPREFIX_MAX + 1] = {},
       defaultPrefix[zutPREFIX_MAX + 1] = {};
  xecReturnCode rc = zutPreReadMachineIniFile(2, name[0] != '\0' ? name : nullptr, qmPrefix,
                                              nullptr, defaultPrefix, ownDefault);
  if (rc != 0) return trace.exit(rc);
  // Copied without a size check, so the caller's buffer must hold zutQM_NAME_MAX + 1 bytes.
  if (defaultName != nullptr) strcpy(defaultName, ownDefault);
  // An empty -n value counts as no option too.
  if (name[0] == '\0') {
    if (ownDefault[0] == '\0' || strlen(ownDefault) >= size) return trace.exit(zutRC_NO_EC_QM);
    strcpy(name, ownDefault);
    // The first read had no name to look up, so the default queue manager's own prefix takes a
    // second read. defaultPrefix keeps its value from the first.
    rc = zutPreReadMachineIniFile(2, name, qmPrefix, nullptr, nullptr, nullptr);
    if (rc != 0) return trace.exit(rc);
  }
  if (prefix != nullptr) strcpy(prefix, qmPrefix[0] != '\0' ? qmPrefix : defaultPrefix);
  return trace.exit(0);
}

}  // extern "C"
