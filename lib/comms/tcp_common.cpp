// What the two TCP modules share: the serialised service look-up and lingering.
#include "tcp_common.h"

#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

#include "cs_control.h"

namespace xk::tcp {

// mutex_ is set only once the mutex is really held, so the destructor releases nothing when the
// look-up ran without it.
LookupLock::LookupLock(const CONV* conv) {
  if (conv == nullptr || conv->mutex == nullptr || !xk::servicesUp() || !xk::processThreaded())
    return;
  if (*conv->mutex == xcsNULL_THREAD_MUTEX) return;
  if (xcsRequestThreadMutexSem(*conv->mutex, xcsTHREAD_MUTEX_WAIT) == 0) mutex_ = *conv->mutex;
}

LookupLock::~LookupLock() {
  if (mutex_ != xcsNULL_THREAD_MUTEX) xcsReleaseThreadMutexSem(mutex_);
}

// The address is copied out before the list is freed, and the lock lasts until return.
bool lookUpHost(const CONV* conv, const char* host, in_addr& out) {
  LookupLock lock(conv);
  addrinfo hints = {};
  // Restricting the answer to IPv4 is what makes the sockaddr_in cast below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

int servicePort(const CONV* conv) {
  LookupLock lock(conv);
  struct servent entry;
  struct servent* found = nullptr;
  char buffer[1024];
  // An unknown service can also return 0, with found left null, so both are tested before s_port
  // is converted from network order.
  if (getservbyname_r("Telvaran", "tcp", &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr)
    return ntohs(uint16_t(found->s_port));
  return kDefaultPort;
}

bool setLinger(int socket) {
  // With lingering on, close waits up to 10 seconds for unsent data.
  struct linger l = {1, kLingerSeconds};
  return setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0;
}

const char* errorText(int error) { return strerror(error); }

}  // namespace xk::tcp
