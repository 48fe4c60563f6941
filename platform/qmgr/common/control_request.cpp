/*
 * Exchanges one framed request and one framed reply with a queue manager's daemon over its Unix
 * socket, opening and closing a connection for each call. listObjects builds on controlRequest and
 * decodes the reply into objects, so a failed exchange and an empty list look the same to its
 * caller.
 */
#include "control_request.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "names.h"

namespace xkqm {

namespace {

int connectSocket(const std::string& qmgr) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = socketPath(qmgr);
  // The path must fit with its terminating zero; a longer one counts as a failed connection.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

bool controlRequest(const std::string& qmgr, FrameWriter& request, std::vector<uint8_t>& reply) {
  int fd = connectSocket(qmgr);
  if (fd < 0) return false;
  // Eight bytes are the completion code and reason, which callers may then read without checking
  // the size.
  bool ok = sendFrame(fd, request.finish()) && recvFrame(fd, reply) && reply.size() >= 8;
  ::close(fd);
  return ok;
}

std::vector<ListedObject> listObjects(const std::string& qmgr, int32_t type,
                                      const std::string& pattern) {
  FrameWriter w;
  w.u32(uint32_t(Verb::listObjects)).i32(type).text(pattern);
  std::vector<uint8_t> reply;
  std::vector<ListedObject> objects;
  if (!controlRequest(qmgr, w, reply)) return objects;
  FrameReader r(reply.data(), reply.size());
  r.i32();
  r.i32();
  // The counts come from the reply, so the loops also stop once the reader has failed; an object
  // cut short is dropped and those before it are kept.
  for (int32_t n = r.i32(); n > 0 && !r.failed(); --n) {
    ListedObject o;
    o.name = r.text();
    for (int32_t i = r.i32(); i > 0 && !r.failed(); --i) {
      int32_t selector = r.i32();
      o.ints[selector] = r.i32();
    }
    for (int32_t i = r.i32(); i > 0 && !r.failed(); --i) {
      int32_t selector = r.i32();
      o.chars[selector] = r.text();
    }
    if (!r.failed()) objects.push_back(std::move(o));
  }
  return objects;
}

}  // namespace xkqm
