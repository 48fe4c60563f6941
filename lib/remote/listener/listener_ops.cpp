// Listener operations: accept, hand over, start a listener program, find the running ones.
#include "listener_ops.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "agent_services.h"
#include "channel_context.h"
#include "job_control.h"
#include "return_codes.h"
#include "trace.h"
#include "xkm.h"

namespace {

constexpr char kListenerProgram[] = "runxklsr";
constexpr uint16_t kVerbose = 0x0004;

// The program name of a process (from /proc/<pid>/comm); false when it cannot be read.
bool programOf(const char* pid, std::string& name) {
  std::string path = std::string("/proc/") + pid + "/comm";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    xtr_parms("Unable to open '%s'. Errno = %d \n", path.c_str(), errno);
    return false;
  }
  char buffer[64];
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  // Kept before close, which may overwrite the errno of the read.
  int error = errno;
  close(fd);
  if (n < 0) {
    xtr_parms("Unable to read '%s'. Errno = %d \n", path.c_str(), error);
    return false;
  }
  name.assign(buffer, size_t(n));
  // The kernel ends the name in comm with a newline.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  xtr_parms("Opened '%s' is '%s'\n", path.c_str(), name.c_str());
  return true;
}

// Picks the process directories out of /proc: "1234" passes, while "self", "1a" and an empty name
// do not.
bool isNumber(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Asks one listener for its record; true when it answered with one.
bool GetListenerInfo(RWRK* context, pid_t pid, RLSI* record, ccxListenerCallback callback,
                     void* argument) {
  int s = -1;
  // A process that has no job-control socket, or does not accept this user, ends the query here.
  if (cccProcessConnect(pid, &s) != 0) return false;
  cccJobMessage request = {};
  request.type = cccJOB_QUERY;
  uint32_t count = 0;
  rriListenerReply reply = {};
  // The steps stop at the first failure. The size must match exactly because a monitor that has no
  // record to give answers with the bare 8-byte reply, which carries no RLSI.
  bool answered = cccProcessSend(s, &request, cccJOB_REPLY_LENGTH, &count) == 0 &&
                  cccProcessReceive(s, &reply, sizeof reply, &count) == 0 &&
                  count == sizeof reply && reply.result == 0;
  if (answered) {
    *record = reply.record;
    // The callback runs while the connection is still open and may use the socket, but must not
    // close it: that is done below.
    if (callback != nullptr) callback(context, record, s, argument);
  }
  cccProcessDisconnect(s);
  return answered;
}

}  // namespace

XCS_BEGIN_C

xecReturnCode ccxListenConv(CCXP* parms, CONV* conv) {
  xk::ComponentInterfaceTrace trace(xk::fn::ccxListenConv);
  // The work is done by the function in the conversation's own table, so conv must have been set
  // up before, as ccxNetworkInit does in ccxStartListener.
  return trace.exit(conv->ops.ListenConv(conv, parms));
}

xecReturnCode ccxGiveConv(CCXP* parms, CONV* conv) {
  xk::ComponentInterfaceTrace trace(xk::fn::ccxGiveConv);
  return trace.exit(conv->ops.GiveConv(conv, parms));
}

xecReturnCode ccxStartListener(CCXP* parms, RWRK* context) {
  xk::ComponentInterfaceTrace trace(xk::fn::ccxStartListener);
  memcpy(parms->qmgrName, context->qmgrName, ccxQMGR_NAME_SIZE);
  CONV* conv = nullptr;
  if (xecReturnCode rc = ccxNetworkInit(parms, &conv, &context->errorBlock, 1)) return trace.exit(rc);
  bool connectedHere = false;
  // A handle of -1 means not connected; an existing connection is used as it is and left open.
  if (context->connectionHandle == -1) {
    int32_t compCode = 0, reason = 0;
    zrtXKCONN(context->qmgrName, &context->connectionHandle, &compCode, &reason);
    if (compCode == XKCC_FAILED) {
      rrxError(&context->errorBlock, rrcE_XKCONN_FAILED, reason, 0, 0, nullptr, ccxQMGR_NAME_SIZE,
               context->qmgrName, 0, nullptr);
      return trace.exit(rrcE_XKCONN_FAILED);
    }
    // XKRC_ALREADY_CONNECTED means that the connection was there before this call, so
    // disconnecting it below would take it away from its owner.
    connectedHere = reason != XKRC_ALREADY_CONNECTED;
  }
  xecReturnCode rc = rrxQueryQMName(context);
  if (rc == 0) {
    // StartListener reads the name from parms, so it is copied again to match the context after
    // rrxQueryQMName.
    memcpy(parms->qmgrName, context->qmgrName, ccxQMGR_NAME_SIZE);
    rc = conv->ops.StartListener(conv, parms);
  }
  // Reached after a failed query or start too. The codes of the disconnect stay local, so rc still
  // tells how the start went, and the handle returns to -1 so that a later call connects anew.
  if (connectedHere) {
    int32_t compCode = 0, reason = 0;
    XKDISC(&context->connectionHandle, &compCode, &reason);
    context->connectionHandle = -1;
  }
  return trace.exit(rc);
}

// Finds listeners by scanning /proc for processes with the listener's program name and asking each
// over its job-control socket. The area may be null and count may be null; only a failure to open
// /proc is returned as an error.
xecReturnCode ccxQueryListeners(RWRK* context, RLSI* area, uint32_t capacity, uint32_t* count,
                                ccxListenerCallback callback, void* argument) {
  xk::ComponentInterfaceTrace trace(xk::fn::ccxQueryListeners);
  bool verbose = (context->agentFlags & kVerbose) != 0;
  if (verbose) printf("ccxQueryListeners\n");
  uint32_t found = 0, copied = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    int error = errno;
    xtr_parms("Unable to open directory /proc. Errno = %d \n", error);
    rrxError(&context->errorBlock, rrcE_UNEXPECTED_RETURN_CODE, error, 0, 0, nullptr, 0, nullptr,
             0, nullptr);
    if (count != nullptr) *count = 0;
    return trace.exit(rrcE_UNEXPECTED_RETURN_CODE);
  }
  if (verbose) printf("Directory /proc opened\n");
  while (dirent* d = readdir(proc)) {
    if (!isNumber(d->d_name)) continue;
    if (verbose) printf("Directrory %s \n", d->d_name);
    std::string program;
    if (!programOf(d->d_name, program)) {
      if (verbose) printf("Open failed\n");
      continue;
    }
    // A match anywhere in the name is enough. The 8 characters looked for fit within the 15 that
    // Linux keeps in comm.
    if (program.find(kListenerProgram) == std::string::npos) continue;
    if (verbose) printf("Calling GetListenerInfo\n");
    RLSI record = {};
    // The query stands first in the condition so that the callback still runs for each listener
    // that answers when the area is null or full.
    if (GetListenerInfo(context, pid_t(atol(d->d_name)), &record, callback, argument) &&
        copied < capacity && area != nullptr)
      area[copied++] = record;
    // Counts matching processes, not stored records. With capacity 2 and three listeners, the area
    // gets at most 2 records and count is 3; one that did not answer is counted as well, so count
    // must not be used as the number of filled entries.
    ++found;
  }
  if (verbose) printf("Directory scan finished Errno = %d\n", errno);
  closedir(proc);
  if (count != nullptr) *count = found;
  return trace.exit(0);
}

XCS_END_C
