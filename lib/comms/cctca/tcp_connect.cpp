// Opening, taking over and closing TCP conversations.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "return_codes.h"
#include "tcp_common.h"
#include "tcp_conversation.h"
#include "trace.h"

namespace {

using namespace xk::tcp;

// The reason of a failed connect, by its error number.
xecReturnCode connectReason(int error) {
  // The choice also decides the message: for an unavailable host allocConv reports the partner
  // with its port, for the other reasons the failing call.
  switch (error) {
    case ENETUNREACH:
      return rrcE_ALLOCATE_FAILED;
    case EADDRINUSE: case ENETDOWN: case ECONNABORTED: case ECONNRESET: case ENOBUFS:
    case EISCONN: case ETIMEDOUT: case ECONNREFUSED: case EALREADY: case EINPROGRESS:
      return rrcE_HOST_NOT_AVAILABLE;
    case ENOTSOCK: case EDESTADDRREQ: case EMSGSIZE: case EPROTOTYPE: case ENOPROTOOPT:
    case EPROTONOSUPPORT: case ESOCKTNOSUPPORT: case EOPNOTSUPP: case EPFNOSUPPORT:
    case EAFNOSUPPORT: case EADDRNOTAVAIL:
      return rrcE_INVALID_CONFIGURATION;
    default:
      return rrcE_COMMUNICATIONS_ERROR;
  }
}

// Connects; a connect interrupted by a signal goes on in the background, so its outcome is
// waited for on the socket rather than asked for again.
int connectSocket(int socket, const sockaddr_in& address) {
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
  if (errno != EINTR) return errno;
  struct pollfd p = {socket, POLLOUT, 0};
  // Waits without a time limit; another signal merely restarts the wait.
  while (poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  // A writable socket only means that the attempt is over. Whether it succeeded is in SO_ERROR,
  // where 0 means connected.
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Binds the socket to the first free local port of XKTCPSDRPORT " low , high ".
void bindSenderPort(int socket, const char* range) {
  int low = 0, high = 0;
  // Both numbers are required, so "5000" alone is refused. A refused range leaves the socket
  // unbound and the connect still goes ahead with a port chosen by the system.
  if (sscanf(range, " %d , %d ", &low, &high) != 2 || low <= 0 || high <= 0 || low > high ||
      high > 65535) {
    xtr_parms("XKTCPSDRPORT: bad ports=%d,%d", low, high);
    return;
  }
  for (int port = low; port <= high; ++port) {
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(uint16_t(port));
    if (bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) return;
    // A port in use moves the search on to the next one; an error outside these two would not
    // depend on the port and ends it.
    if (errno != EADDRINUSE && errno != EINVAL) {
      xtr_parms("XKTCPSDRPORT: bind errno=%d", errno);
      return;
    }
  }
  xtr_text("XKTCPSDRPORT: no free ports in range");
}

// A dotted address is taken as it is, which spares the lookup.
bool resolve(CONV* conv, const char* host, in_addr& out) {
  return inet_pton(AF_INET, host, &out) == 1 || lookUpHost(conv, host, out);
}

// Only the value 1 asks for keepalive. If it was asked for and cannot be set, the conversation
// fails, unlike with the linger and no-delay options.
xecReturnCode keepAlive(CONV* conv, const CCXP* parms) {
  if (parms->u.tcp.keepAlive != 1) return 0;
  int on = 1;
  if (setsockopt(conv->socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    // Saved at once, because later calls may overwrite errno.
    int error = errno;
    cciReportError(conv, rrcE_COMMUNICATIONS_ERROR, error, error, kProtocolName,
                   " (setsockopt(SO_KEEPALIVE))", nullptr);
    return rrcE_COMMUNICATIONS_ERROR;
  }
  xtr_text("TCP/IP KEEPALIVE active");
  return 0;
}

xecReturnCode makeBlocking(CONV* conv) {
  int flags = fcntl(conv->socket, F_GETFL);
  // Clears just the one bit and keeps the other file status flags.
  if (flags < 0 || fcntl(conv->socket, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    cciReportError(conv, rrcE_COMMUNICATIONS_ERROR, error, error, kProtocolName, " (ioctl)",
                   nullptr);
    return rrcE_COMMUNICATIONS_ERROR;
  }
  return 0;
}

// Splits the connection name into host and port, resolves it and connects. Once the socket exists,
// a failure returns with it still in conv, where cciTcpFreeConv finds and closes it.
xecReturnCode allocConv(CCXP* parms, CONV* conv) {
  // The field may be filled to its full width without a terminator, hence the extra byte.
  char name[ccxCONNECTION_NAME_SIZE + 1];
  memcpy(name, parms->connectionName, ccxCONNECTION_NAME_SIZE);
  name[ccxCONNECTION_NAME_SIZE] = '\0';
  const char* portText = nullptr;
  // Cut at the parenthesis first and at the blank afterwards: "host (2000)" gives the name "host"
  // and the port text "2000)", of which atoi reads 2000.
  if (char* open = strchr(name, '(')) {
    *open = '\0';
    portText = open + 1;
  }
  if (char* blank = strchr(name, ' ')) *blank = '\0';

  int port;
  // A port in the name wins over the one in the parameters, and the service lookup is used only if
  // neither is given.
  if (portText != nullptr) {
    port = atoi(portText);
  } else if (parms->u.tcp.port != -1) {
    port = parms->u.tcp.port;
  } else {
    port = servicePort(conv);
  }
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // The range is tested before the cast to 16 bits, which would turn 70000 into 4464. A bad port
  // also skips the host lookup.
  if (port < 0 || port > 65535 || !resolve(conv, name, address.sin_addr)) {
    cciReportError(conv, rrcE_INVALID_CONFIGURATION, 0, 0, name, kProtocolName,
                   " (gethostbyname)");
    return rrcE_INVALID_CONFIGURATION;
  }
  address.sin_port = htons(uint16_t(port));

  // SOCK_CLOEXEC keeps the socket from being inherited by a program started with exec.
  conv->socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  conv->socketTimeout = 0;
  if (conv->socket < 0) {
    int error = errno;
    cciReportError(conv, rrcE_SOCKET_ERROR, error, error, kProtocolName, " (socket)", nullptr);
    return rrcE_SOCKET_ERROR;
  }
  // The local port has to be fixed before the connect, which would otherwise pick one itself.
  if (const char* range = getenv("XKTCPSDRPORT")) bindSenderPort(conv->socket, range);
  if (xecReturnCode rc = makeBlocking(conv)) return rc;

  if (int error = connectSocket(conv->socket, address)) {
    xecReturnCode reason = connectReason(error);
    if (reason == rrcE_HOST_NOT_AVAILABLE) {
      char partner[ccxPARTNER_ADDRESS_SIZE];
      // Starts from the bare name; for TCP the call below extends it with the address if the
      // lookup works, and the port is added last.
      snprintf(partner, sizeof partner, "%s", name);
      if (conv->protocol == ccxTRANSPORT_TCP) cciTcpGetNameandAddress(conv, partner);
      char text[ccxPARTNER_ADDRESS_SIZE + 16];
      snprintf(text, sizeof text, "%s (%hu)", partner, uint16_t(port));
      cciReportError(conv, reason, error, error, text, kProtocolName, nullptr);
    } else if (reason == rrcE_COMMUNICATIONS_ERROR) {
      cciReportError(conv, reason, error, error, kProtocolName, " (connect)", nullptr);
    } else {
      cciReportError(conv, reason, error, error, name, kProtocolName, " (connect)");
    }
    return reason;
  }
  if (!setLinger(conv->socket)) xtr_text("setsockopt(SO_LINGER) not supported.");
  setNoDelay(conv->socket);
  if (xecReturnCode rc = keepAlive(conv, parms)) return rc;
  conv->maxSegmentLength = kMaxSegmentLength;
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
  // Stores the resolved address, not the name that was asked for.
  setPartnerAddress(conv, dotted);
  return 0;
}

}  // namespace

namespace xk::tcp {

// Pads with blanks to the field width and then terminates, so the text can be read either as a
// fixed field or as a C string.
void setPartnerAddress(CONV* conv, const char* dotted) {
  size_t n = strnlen(dotted, ccxCONNECTION_NAME_SIZE);
  memcpy(conv->partnerAddress, dotted, n);
  memset(conv->partnerAddress + n, ' ', ccxCONNECTION_NAME_SIZE - n);
  conv->partnerAddress[ccxCONNECTION_NAME_SIZE] = '\0';
}

// Small segments then go out at once instead of waiting for earlier data to be acknowledged. A
// failure is only traced.
void setNoDelay(int socket) {
  int on = 1;
  if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0)
    xtr_text("TCP/IP TCP_NODELAY active");
  else
    xtr_text("TCP/IP TCP_NODELAY failed");
}

}  // namespace xk::tcp

void XKStart(void) {}

xecReturnCode cciTcpAllocConv(CCXP* parms, CONV* conv, int32_t* retry) {
  xk::FunctionTrace trace(xk::fn::cciTcpAllocConv);
  xecReturnCode rc = allocConv(parms, conv);
  // The flag is raised on failure and otherwise left as the caller set it.
  if (rc != 0) *retry = 1;
  return trace.exit(rc);
}

// Takes over a socket that is already connected, so it needs no name, port or connect, and gives
// it the same blocking, no-delay and keepalive setup as an outgoing one.
xecReturnCode cciTcpAcceptConv(CCXP* parms, CONV* conv) {
  xk::FunctionTrace trace(xk::fn::cciTcpAcceptConv);
  conv->socket = parms->u.tcp.acceptedSocket;
  conv->socketTimeout = 0;
  if (xecReturnCode rc = makeBlocking(conv)) return trace.exit(rc);
  setNoDelay(conv->socket);
  if (xecReturnCode rc = keepAlive(conv, parms)) return trace.exit(rc);
  conv->maxSegmentLength = kMaxSegmentLength;
  // Large enough for any address family, so that the family can be examined before the address is
  // read as IPv4.
  sockaddr_storage peer = {};
  socklen_t length = sizeof peer;
  if (getpeername(conv->socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.ss_family != AF_INET) {
    int error = errno;
    cciReportError(conv, rrcE_COMMUNICATIONS_ERROR, error, error, kProtocolName,
                   " (getpeername)", nullptr);
    return trace.exit(rrcE_COMMUNICATIONS_ERROR);
  }
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, dotted, sizeof dotted);
  setPartnerAddress(conv, dotted);
  return trace.exit(0);
}

xecReturnCode cciTcpFreeConv(CONV* conv, uint32_t) {
  xk::FunctionTrace trace(xk::fn::cciTcpFreeConv);
  if (conv->socket >= 0) {
    if (conv->optionFlags & ccxOPTION_NO_LINGER) {
      // Lingering is switched off by the first member, so close returns without waiting for unsent
      // data.
      struct linger off = {0, 1};
      if (setsockopt(conv->socket, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0)
        xtr_text("setsockopt(SO_LINGER) not supported.");
    }
    close(conv->socket);
    // Makes a second call do nothing; the old number may by then belong to another open file.
    conv->socket = -1;
  }
  return trace.exit(0);
}
