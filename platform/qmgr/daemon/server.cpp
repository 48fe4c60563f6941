/*
 * Accepts connections on a Unix-domain socket and runs one thread for each, which passes request
 * frames to dispatch and sends back the replies. A session that asks for a stop sets stopping_ and
 * writes to the wake_ pipe, which gets run out of its poll. run then ends reading on the
 * connections and joins their threads before it returns. mutex_ guards connections_ and stopping_.
 */
#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "dispatch.h"
#include "wire.h"

namespace xkqm {

bool Server::run() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating NUL must fit too: with a 108-byte sun_path, 107 characters is the longest path
  // accepted.
  if (path_.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return false;
  ::unlink(path_.c_str());
  mode_t old = ::umask(0117);  // the socket file is created 0660
  int rc = ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(listener, 64) != 0) {
    ::close(listener);
    return false;
  }
  uint64_t nextId = 1;
  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) break;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held until the slot has its thread, so that a connection ending at once finds a complete
    // entry to detach.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      continue;
    }
    uint64_t id = nextId++;
    auto& slot = connections_[id];
    slot.first = fd;
    slot.second = std::thread(&Server::serve, this, fd, id);
  }
  ::close(listener);
  ::unlink(path_.c_str());
  std::map<uint64_t, std::pair<int, std::thread>> all;
  {
    std::lock_guard lock(mutex_);
    // Reading ends; a reply still being made (a get ended by the stop) can be written.
    for (auto& [id, conn] : connections_) ::shutdown(conn.first, SHUT_RD);
    // The threads are joined from a local map with mutex_ released, since serve takes mutex_
    // before it ends.
    all.swap(connections_);
  }
  for (auto& [id, conn] : all)
    if (conn.second.joinable()) conn.second.join();
  return true;
}

void Server::requestStop() {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  stopping_ = true;
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
}

void Server::serve(int fd, uint64_t id) {
  Session s;
  s.connection.id = id;
  s.connection.fd = fd;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) s.uid = cred.uid;
  FrameReceiver frames(maxFrame_);
  const uint8_t* request;
  uint32_t length;
  while (frames.next(fd, request, length)) {
    FrameWriter reply;
    if (!dispatch(qm_, s, request, length, reply)) break;
    if (!sendFrame(fd, reply.finish())) break;
    if (s.stopRequested) requestStop();
  }
  {
    std::lock_guard lock(qm_.mutex);
    if (s.connected) qm_.endConnection(s.connection);
  }
  std::lock_guard lock(mutex_);
  ::close(fd);
  auto it = connections_.find(id);
  // A thread cannot join itself, so it detaches and drops its entry; once stopping_ is set, the
  // entry stays for run to join.
  if (it != connections_.end() && !stopping_) {
    it->second.second.detach();
    connections_.erase(it);
  }
}

}  // namespace xkqm
