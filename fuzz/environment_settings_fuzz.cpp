// The numeric environment settings of the conversation layer and the TCP module, each of any
// text: the receive time-outs (XKRCVBLKTO, with its "x" and "+" forms, and XKRCVBLKMIN) and
// the socket buffer sizes (XK_COMMS_IP_SDRBUF, XK_COMMS_IP_RCVBUF). No text overflows, and
// the time-out always ends in the range the conversation keeps.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "conversation.h"
#include "tcp_conversation.h"

namespace {

// The input's NUL-separated parts, one per setting; a missing part leaves its setting unset.
void setFrom(const char* name, const std::string& parts, size_t& at) {
  if (at > parts.size()) {
    unsetenv(name);
    return;
  }
  size_t end = parts.find('\0', at);
  if (end == std::string::npos) end = parts.size();
  setenv(name, parts.substr(at, end - at).c_str(), 1);
  at = end + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t seconds;
  std::memcpy(&seconds, data, 4);
  std::string parts(reinterpret_cast<const char*>(data) + 4, size - 4);
  size_t at = 0;
  for (const char* name : {"XKRCVBLKTO", "XKRCVBLKMIN", "XK_COMMS_IP_SDRBUF", "XK_COMMS_IP_RCVBUF"})
    setFrom(name, parts, at);
  CONV conv = {};
  CONV* p = &conv;
  ccxSetTimeOut(&p, seconds);
  if (conv.receiveTimeout < 0) abort();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
    conv.socket = ends[0];
    conv.maxSegmentLength = 32768;
    cciTcpSetBuffers(&conv, 1);
    cciTcpSetBuffers(&conv, 0);
    close(ends[0]);
    close(ends[1]);
  }
  return 0;
}
