// The job-control thread of a channel process: it listens on the process's socket and serves
// the requests of processes of the same user (or root), one connection at a time.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "job_control.h"
#include "job_end.h"
#include "process_query.h"
#include "pvdr.h"
#include "return_codes.h"
#include "status_table.h"
#include "subpool_handles.h"
#include "threads.h"
#include "trace.h"

namespace {

constexpr int kBacklog = 5;

// Ends the thread with a report of the failed call; the process goes on without job control.
void giveUp(int listening, int error) {
  if (listening >= 0) close(listening);
  if (GlobalPipeName[0] != '\0') unlink(GlobalPipeName);
  GlobalPipeName[0] = '\0';
  XMSA inserts = {{'X', 'M', 'S', 'A'}, uint32_t(error), 0, nullptr, nullptr, nullptr};
  xcsPVDR(xk::fn::cccJobMonitor, 1, xecF_E_UNEXPECTED_RC, inserts, nullptr, 0);
}

// A stale socket file of an earlier process with this id goes; anything else in its place is
// left alone and stops job control.
bool clearStalePath(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
    errno = EEXIST;
    return false;
  }
  return unlink(path) == 0 || errno == ENOENT;
}

// Only the process's own user, or root, may ask anything of it.
bool trustedPeer(int connection) {
  ucred peer = {};
  socklen_t length = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == 0 || peer.uid == geteuid();
}

void reply(int connection, uint16_t type, uint32_t result) {
  cccJobMessage m = {};
  m.type = type;
  m.result = result;
  uint32_t sent = 0;
  cccProcessSend(connection, &m, cccJOB_REPLY_LENGTH, &sent);
}

void serve(int connection, cccQueryHandler handler) {
  cccJobMessage m = {};
  uint32_t received = 0;
  while (cccProcessReceive(connection, &m, sizeof m, &received) == 0 &&
         received >= cccJOB_REPLY_LENGTH) {
    switch (m.type) {
      case cccJOB_END_THREAD: {
        uint32_t thread = received >= cccJOB_REQUEST_LENGTH ? m.threadNumber : 0;
        xecReturnCode rc = xcsKillThreadNumber(thread);
        rrxReleaseRQMResource(rrxRELEASE_THREAD, thread);
        reply(connection, cccJOB_END_THREAD_REPLY, rc);
        break;
      }
      case cccJOB_QUERY:
        if (handler == nullptr || handler(connection) != 0)
          reply(connection, cccJOB_QUERY_REPLY, rrcE_NO_INFORMATION);
        break;
      case cccJOB_END_PROCESS:
        reply(connection, cccJOB_END_PROCESS_REPLY, 0);
        xk::jobs::endProcessInOrder(cccJOB_END_EXIT_CODE);
        break;
      default:
        reply(connection, m.type, rrcE_BAD_PARAMETER);
    }
    m = {};
  }
}

}  // namespace

XCS_BEGIN_C

void cccJobMonitor(void* argument) {
  xk::FunctionTrace trace(xk::fn::cccJobMonitor);
  auto handler = reinterpret_cast<cccQueryHandler>(argument);
  pid_t pid = 0;
  uint16_t length = sizeof pid;
  xcsQueryValueForSubpool(xcsIC_SYSTEM_SUBPOOL, xcsQV_PID_BINARY, &pid, &length);
  char path[cccPIPE_NAME_SIZE];
  GetPipeName(pid, path);
  xtr_parms("PipeName = %s", path);
  if (!clearStalePath(path)) {
    int error = errno;
    xtr_parms("bind() errno = %d\n", error);
    return giveUp(-1, error);
  }
  int listening;
  do {
    listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  } while (listening < 0 && errno == EINTR);
  if (listening < 0) {
    int error = errno;
    xtr_parms("socket('%s') errno = %d\n", path, error);
    return giveUp(-1, error);
  }
  int on = 1;
  if (setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    xtr_text("setsockopt(SO_REUSEADDR) not supported.");
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  int r;
  do {
    r = bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (r != 0 && errno == EINTR);
  // From here the path is this process's: its end removes it.
  if (r == 0) snprintf(GlobalPipeName, sizeof GlobalPipeName, "%s", path);
  // Nobody can connect before listen: the mode is narrowed in between.
  if (r != 0 || chmod(GlobalPipeName, 0600) != 0) {
    int error = errno;
    xtr_parms("bind() errno = %d\n", error);
    return giveUp(listening, error);
  }
  do {
    r = listen(listening, kBacklog);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int error = errno;
    xtr_parms("listen() errno = %d\n", error);
    return giveUp(listening, error);
  }
  for (;;) {
    int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      int error = errno;
      xtr_parms("accept() failed errno = %d\n", error);
      return giveUp(listening, error);
    }
    if (trustedPeer(connection)) serve(connection, handler);
    close(connection);
  }
}

XCS_END_C
