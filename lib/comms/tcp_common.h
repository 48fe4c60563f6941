/* Internal header of the TCP transport modules: what the conversation and listener modules
 * share (port look-up, lingering, the serialised name look-ups). */
#ifndef XK_COMMS_TCP_COMMON_H
#define XK_COMMS_TCP_COMMON_H

#include <netinet/in.h>
#include <stdint.h>

#include "conversation.h"

namespace xk::tcp {

inline constexpr uint32_t kMaxSegmentLength = 32766;
inline constexpr int kDefaultPort = 1414;
inline constexpr int kLingerSeconds = 10;
inline constexpr char kProtocolName[] = "TCP/IP";

// Holds the process's conversation-layer mutex (lent through the record) around host-name and
// service look-ups, when the services are up and the process is threaded.
class LookupLock {
 public:
  explicit LookupLock(const CONV* conv);
  ~LookupLock();
  LookupLock(const LookupLock&) = delete;
  LookupLock& operator=(const LookupLock&) = delete;

 private:
  HTMTX mutex_ = xcsNULL_THREAD_MUTEX;
};

// The first IPv4 address of a host name, looked up under the LookupLock; false when it has none.
bool lookUpHost(const CONV* conv, const char* host, in_addr& out);

// The port of the service "Telvaran" for "tcp", else 1414.
int servicePort(const CONV* conv);

// Lingering on for 10 seconds; false when refused (the caller only traces it).
bool setLinger(int socket);

// The text of errno for inserts.
const char* errorText(int error);

}  // namespace xk::tcp

#endif
