// libxkm, the stand-in's server build of the queuing calls, reading daemon replies of any
// content: a stand-in daemon on the queue manager's socket answers each request with the
// next reply of the input ("u16 length, reply" each; the length word is added) and then ends
// the connection. Every field is read inside its reply; a short or malformed one is a broken
// connection, and the caller's records and buffers are written only within their sizes.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "names.h"
#include "wire.h"
#include "xk_config.h"
#include "xkm.h"

namespace {

const char kQmgr[] = "FUZZ";

// The queue manager's socket, made afresh for each input.
int listenAsDaemon() {
  ::mkdir(XK_DATA_ROOT "/qmgrs", 0770);
  ::mkdir(xkqm::qmgrPath(kQmgr).c_str(), 0770);
  std::string path = xkqm::socketPath(kQmgr);
  ::unlink(path.c_str());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

void serve(int listener, const std::vector<std::vector<uint8_t>>& replies) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::vector<uint8_t> request;
  for (const std::vector<uint8_t>& body : replies) {
    if (!xkqm::recvFrame(fd, request)) break;
    xkqm::FrameWriter reply;
    reply.raw(body.data(), body.size());
    if (!xkqm::sendFrame(fd, reply.finish())) break;
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int listener = listenAsDaemon();
  if (listener < 0) return 0;
  std::vector<std::vector<uint8_t>> replies = xk::fuzz::lengthPrefixedPieces(data, size);
  std::thread daemon(serve, listener, std::cref(replies));
  char name[48];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, kQmgr, sizeof kQmgr - 1);
  int32_t hconn = -1, hobj = -1, cc = 0, reason = 0;
  XKCONN(name, &hconn, &cc, &reason);
  if (cc != XKCC_FAILED) {
    XKOD od = XKOD_DEFAULT;
    std::memset(od.ObjectName, ' ', sizeof od.ObjectName);
    std::memcpy(od.ObjectName, "Q1", 2);
    XKOPEN(hconn, &od, XKOO_INPUT_AS_Q_DEF | XKOO_OUTPUT | XKOO_INQUIRE, &hobj, &cc, &reason);
    XKMD md = XKMD_DEFAULT;
    XKPMO pmo = XKPMO_DEFAULT;
    char text[] = "message";
    XKPUT(hconn, hobj, &md, &pmo, int32_t(sizeof text - 1), text, &cc, &reason);
    XKPUT1(hconn, &od, &md, &pmo, int32_t(sizeof text - 1), text, &cc, &reason);
    XKGMO gmo = XKGMO_DEFAULT;
    std::vector<char> buffer(9);  // exact, so that a write past it is caught
    int32_t dataLength = 0;
    XKGET(hconn, hobj, &md, &gmo, int32_t(buffer.size()), buffer.data(), &dataLength, &cc, &reason);
    int32_t selectors[3] = {XKIA_CURRENT_Q_DEPTH, XKIA_MAX_MSG_LENGTH, XKCA_Q_NAME};
    int32_t ints[2] = {};
    char chars[48];
    XKINQ(hconn, hobj, 3, selectors, 2, ints, int32_t(sizeof chars), chars, &cc, &reason);
    XKCMIT(hconn, &cc, &reason);
    XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &reason);
    XKDISC(&hconn, &cc, &reason);
  }
  // Wakes the daemon's accept when no connect came (a name refused before it).
  ::shutdown(listener, SHUT_RDWR);
  daemon.join();
  ::close(listener);
  // A connection the replies left open is broken now that the daemon is gone; this ends it,
  // so that the next input connects afresh.
  XKDISC(&hconn, &cc, &reason);
  return 0;
}
