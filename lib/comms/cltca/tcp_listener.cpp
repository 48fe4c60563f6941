// The TCP listener: bind and listen once per process, accept one connection per call, hand
// each to a responder thread with its own copy of the comms parameters, and start the
// listener program.
#include "tcp_listener.h"

#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "error_log.h"
#include "process_exec.h"
#include "process_query.h"
#include "startup.h"
#include "threads.h"
#include "return_codes.h"
#include "tcp_common.h"
#include "trace.h"

namespace {

using namespace xk::tcp;

constexpr char kListenerProgram[] = "runxklsr";
constexpr uint16_t kProgramDirectoryValue = 3;
constexpr uint16_t kProgramDirectorySize = 128;

// The listening socket is set up once per process; a failed set-up is tried again by the next
// call, so that a passing condition (a port still in use) does not leave the listener dead.
std::mutex gSetUpLock;
bool gListening = false;

bool gFailResponderCopies = false;

xecReturnCode setUpListeningSocket(CONV* conv, CCXP* parms) {
  std::lock_guard<std::mutex> lock(gSetUpLock);
  if (gListening) return 0;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    int error = errno;
    cciReportError(conv, rrcE_COMMUNICATIONS_ERROR, error, error, kProtocolName, " (socket)",
                   nullptr);
    return rrcE_COMMUNICATIONS_ERROR;
  }
  int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    xtr_text("setsockopt(SO_REUSEADDR) not supported.");
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(uint16_t(parms->u.tcp.port));
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, parms->u.tcp.backlog) != 0) {
    int error = errno;
    close(s);
    cciReportError(conv, rrcE_LISTENER_BIND_FAILURE, error, parms->u.tcp.port, nullptr, nullptr,
                   nullptr);
    return rrcE_LISTENER_BIND_FAILURE;
  }
  // Port 0 asks the system for a free port; the one given is written back.
  socklen_t length = sizeof address;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    parms->u.tcp.port = ntohs(address.sin_port);
  parms->u.tcp.listeningSocket = s;
  gListening = true;
  return 0;
}

// Accepts one connection, retrying when a signal interrupts the wait or the peer gave up
// before it was taken.
int acceptOne(int listening) {
  for (;;) {
    int s = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (s >= 0 || (errno != EINTR && errno != ECONNABORTED)) return s;
  }
}

// The argument block of the listener program: NUL-separated strings ended by an empty one.
std::string listenerArguments(const CCXP* parms) {
  std::string block;
  auto add = [&block](const std::string& s) {
    block += s;
    block += '\0';
  };
  add(kListenerProgram);
  if (parms->qmgrName[0] != '\0' && parms->qmgrName[0] != ' ') {
    add("-m");
    add(std::string(parms->qmgrName, strnlen(parms->qmgrName, ccxQMGR_NAME_SIZE)));
  }
  add("-t");
  add("TCP");
  if (parms->u.tcp.port != -1) {
    add("-p");
    add(std::to_string(parms->u.tcp.port));
  }
  block += '\0';
  return block;
}

}  // namespace

void xk::tcp::failResponderCopiesForTest(bool fail) { gFailResponderCopies = fail; }

void XKStart(void) {}

xecReturnCode cciTcpListenConv(CONV* conv, CCXP* parms) {
  xk::FunctionTrace trace(xk::fn::cciTcpListenConv);
  if (parms->u.tcp.port == -1) parms->u.tcp.port = servicePort(conv);
  if (xecReturnCode rc = setUpListeningSocket(conv, parms)) return trace.exit(rc);
  int s = acceptOne(parms->u.tcp.listeningSocket);
  if (s < 0) {
    int error = errno;
    cciReportError(conv, rrcE_LISTENER_ACCEPT_FAILED, error, error, kProtocolName, nullptr,
                   nullptr);
    return trace.exit(rrcE_LISTENER_ACCEPT_FAILED);
  }
  parms->u.tcp.acceptedSocket = s;
  return trace.exit(0);
}

xecReturnCode cciTcpStartListener(CONV* conv, CCXP* parms) {
  xk::FunctionTrace trace(xk::fn::cciTcpStartListener);
  std::string arguments = listenerArguments(parms);
  char directory[kProgramDirectorySize + 1] = {};
  uint16_t length = kProgramDirectorySize;
  xecReturnCode rc = xcsQueryValueForSubpool(xcsIC_SYSTEM_SUBPOOL, kProgramDirectoryValue,
                                             directory, &length);
  if (rc != 0 && ((rc >> 24) == 0x20 || (rc >> 24) == 0x40)) {
    XMSA inserts = {{'X', 'M', 'S', 'A'}, 0, 0, nullptr, nullptr, nullptr};
    xcsDisplayMessageForSubpool(xcsIC_SYSTEM_SUBPOOL, rc, inserts, rrxDEST_ERROR_LOG);
    return trace.exit(rc);
  }
  directory[kProgramDirectorySize] = '\0';
  directory[strcspn(directory, " ")] = '\0';
  std::string path = directory[0] ? std::string(directory) + "/" + kListenerProgram
                                  : std::string(kListenerProgram);
  pid_t pid = 0;
  rc = xcsExecProgram(path.c_str(), 2, arguments.data(), nullptr, 1, 0, &pid);
  if (rc != 0) {
    cciReportError(conv, rc, 0, 0, path.c_str(), nullptr, nullptr);
    rrxReportError(xcsIC_SYSTEM_SUBPOOL, conv->errorBlock, rrxDEST_ERROR_LOG);
    cciReportError(conv, rrcE_LISTENER_NOT_STARTED, 0, 0, kProtocolName, nullptr, nullptr);
    return trace.exit(rrcE_LISTENER_NOT_STARTED);
  }
  return trace.exit(0);
}

xecReturnCode cciTcpGiveConv(CONV* conv, CCXP* parms) {
  xk::FunctionTrace trace(xk::fn::cciTcpGiveConv);
  int s = parms->u.tcp.acceptedSocket;
  if (!setLinger(s)) xtr_text("setsockopt(SO_LINGER) not supported.");
  void* copy = gFailResponderCopies ? nullptr : malloc(sizeof(CCXP));
  if (copy == nullptr) {
    // No responder can take the connection: close it rather than leave it open to nobody.
    close(s);
    parms->u.tcp.acceptedSocket = -1;
    if (conv != nullptr)
      cciReportError(conv, rrcE_NO_STORAGE, int32_t(sizeof(CCXP)), 0, kProtocolName, nullptr,
                     nullptr);
    return trace.exit(rrcE_NO_STORAGE);
  }
  memcpy(copy, parms, sizeof(CCXP));
  if (const char* delay = getenv("XKSCHLDELAY")) {
    long seconds = strtol(delay, nullptr, 10);
    if (seconds > 0) sleep(unsigned(seconds));
  }
  uint32_t tid = 0;
  xecReturnCode rc = xcsCreateThread(&tid, 2, cciResponderThread, copy);
  if (rc != 0) {
    // The connection stays with the listener when no thread took it over.
    free(copy);
    close(s);
    parms->u.tcp.acceptedSocket = -1;
  }
  return trace.exit(rc);
}
