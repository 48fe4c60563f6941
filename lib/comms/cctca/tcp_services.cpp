// Socket buffers, storage and the questions about this machine's TCP configuration.
#include <ctype.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "return_codes.h"
#include "storage.h"
#include "tcp_common.h"
#include "tcp_conversation.h"
#include "trace.h"

namespace {

using namespace xk::tcp;

constexpr int kOtherSideBuffer = 2048;
// Bounds both a line read from the configuration file and the service name cut out of it.
constexpr size_t kConfigLine = 512;

// A buffer size from the environment; the maximum segment length when unset or unreadable.
int bufferSize(const char* variable, int fallback, const char* setText, const char* defaultText) {
  // With 4096 in the variable the result is 4096. Unset, "abc", 0 and -5 all give the fallback.
  const char* value = getenv(variable);
  char* end = nullptr;
  long size = value != nullptr ? strtol(value, &end, 10) : 0;
  // end equal to value means strtol found no digits; the upper bound keeps the cast to int from
  // changing the number.
  if (value == nullptr || end == value || size <= 0 || size > 0x7FFFFFFF) {
    xtr_text(defaultText);
    return fallback;
  }
  xtr_parms(setText, int(size));
  return int(size);
}

// Does the inetd line start the responder for this queue manager?
bool servesQueueManager(const char* line, const CCXP* parms) {
  const char* word = strstr(line, "vdxcrsta");
  if (word == nullptr) word = strstr(line, "VDXCRSTA");
  if (word == nullptr) return false;
  // A '#' ahead of the program name means the entry is commented out; one after it does not
  // matter.
  const char* hash = strchr(line, '#');
  if (hash != nullptr && hash < word) return false;
  bool hasM = strstr(line, "-m") != nullptr;
  // When qmgrWord is nonzero, an entry without " -m" is accepted without comparing names.
  if (parms->qmgrWord != 0 && strstr(line, " -m") == nullptr) return true;
  char name[ccxQMGR_NAME_SIZE + 1];
  // The name is blank padded or fills its whole field, so it is cut at the first blank or NUL and
  // terminated here before strstr can use it.
  size_t n = 0;
  while (n < ccxQMGR_NAME_SIZE && parms->qmgrName[n] != ' ' && parms->qmgrName[n] != '\0') ++n;
  memcpy(name, parms->qmgrName, n);
  name[n] = '\0';
  return n > 0 && hasM && strstr(line + 1, name) != nullptr;
}

}  // namespace

// Only the side that carries segments takes its size from the environment, else from
// maxSegmentLength; the other gets 2048 bytes. A size the system refuses does not fail the call.
xecReturnCode cciTcpSetBuffers(CONV* conv, uint32_t sending) {
  xk::FunctionTrace trace(xk::fn::cciTcpSetBuffers);
  int send, receive;
  if (sending) {
    send = bufferSize("XK_COMMS_IP_SDRBUF", int(conv->maxSegmentLength),
                      "Set Send Buffer Size = %d", "Using default value for Send Buffer Size");
    receive = kOtherSideBuffer;
  } else {
    send = kOtherSideBuffer;
    receive = bufferSize("XK_COMMS_IP_RCVBUF", int(conv->maxSegmentLength),
                         "Set Receive Buffer Size = %d",
                         "Using default value for Receive Buffer Size");
  }
  setsockopt(conv->socket, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
  setsockopt(conv->socket, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
  return trace.exit(0);
}

// On failure the error is reported on the conversation and *address is null.
xecReturnCode cciTcpAllocMem(CONV* conv, uint32_t, uint32_t length, void** address) {
  *address = nullptr;
  xecReturnCode rc = xcsGetMem(xk::fn::cciTcpAllocMem, length, 0, address);
  if (rc != 0) {
    *address = nullptr;
    cciReportError(conv, rc, 0, 0, nullptr, nullptr, nullptr);
  }
  return rc;
}

xecReturnCode cciTcpFreeMem(CONV*, void* address) {
  return xcsFreeMem(xk::component::kCommunications, address);
}

xecReturnCode cciTcpCheckComms(void) {
  xk::FunctionTrace trace(xk::fn::cciTcpCheckComms);
  // Creating a socket is the whole test: it is closed again without being bound or connected.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return trace.exit(rrcE_SOCKET_ERROR);
  close(s);
  return trace.exit(0);
}

// Finds the inetd entry for the queue manager, then turns its service name into the port left in
// parms. XK_COMMS_CONFIG_LIB wins over ETC as the directory.
xecReturnCode cciTcpCheckConfig(CCXP* parms) {
  xk::FunctionTrace trace(xk::fn::cciTcpCheckConfig);
  const char* directory = getenv("XK_COMMS_CONFIG_LIB");
  if (directory == nullptr) directory = getenv("ETC");
  if (directory == nullptr) return trace.exit(rrcE_INVALID_CONFIGURATION);
  const char* file = getenv("XK_COMMS_CONFIG_FILE");
  if (file == nullptr) file = "inetd.conf";
  char path[4096];
  size_t d = strlen(directory);
  // A slash is added only when missing: "/etc" and "/etc/" both give "/etc/inetd.conf".
  snprintf(path, sizeof path, "%s%s%s", directory, d > 0 && directory[d - 1] == '/' ? "" : "/",
           file);
  FILE* in = fopen(path, "re");
  if (in == nullptr) return trace.exit(rrcE_INVALID_CONFIGURATION);
  char line[kConfigLine];
  // The loop tests found before reading again, so line still holds the matching entry afterwards.
  bool found = false;
  while (!found && fgets(line, sizeof line, in) != nullptr) found = servesQueueManager(line, parms);
  fclose(in);
  if (!found) return trace.exit(rrcE_LISTENER_NOT_DEFINED);
  // As large as line, so the first word and its NUL fit.
  char service[kConfigLine];
  size_t n = strcspn(line, " \t\n");
  memcpy(service, line, n);
  service[n] = '\0';
  struct servent entry;
  struct servent* result = nullptr;
  char buffer[1024];
  int port = 0;
  if (getservbyname_r(service, "tcp", &entry, buffer, sizeof buffer, &result) == 0 &&
      result != nullptr)
    port = ntohs(uint16_t(result->s_port));
  // Stored even when the look-up failed, so parms then holds port 0.
  parms->u.tcp.port = port;
  if (port == 0) return trace.exit(rrcE_TCP_SERVICES_ERROR);
  return trace.exit(0);
}
