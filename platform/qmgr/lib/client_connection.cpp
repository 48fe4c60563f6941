/*
 * Keeps a table from handle to socket connection and runs one request and its reply at a time over
 * a connection. connectQmgr opens the socket, sends the conn request and enters the connection in
 * the table once the daemon has accepted it; callQmgr and disconnectQmgr then find it through
 * mine(), which hides the entries of other threads and of a parent process. gMutex guards the
 * table and the handle counter, not the traffic: requests run unlocked, which works because a
 * connection is used by its own thread alone.
 */
#include "client_connection.h"

#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "names.h"
#include "xkm.h"

namespace xkqm {

namespace {

struct ClientConnection {
  int fd = -1;
  pid_t pid = 0;
  pthread_t thread{};
  std::string qmgr;
  // Once set it stays set: exchange() then fails without touching the socket, until the thread
  // connects again or disconnects.
  bool broken = false;
  FrameReceiver replies;         // holds the body of the last reply
  // Reads from the bytes `replies` holds, so a reader handed out by callQmgr is good only until
  // the next exchange on this connection.
  FrameReader reader{nullptr, 0};
};

std::mutex gMutex;
std::map<int32_t, ClientConnection*> gConnections;
int32_t gNextHandle = 1;
std::atomic<pid_t> gProcessId{0};

// The process id without a system call on every request; a forked child reads its own.
pid_t processId() {
  pid_t pid = gProcessId.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static std::once_flag forks;
  // The child handler zeroes the cached id, so entries copied from the parent stop matching in
  // ofThisThread(). A child inherits the handler, so one registration is enough.
  std::call_once(forks, [] { ::pthread_atfork(nullptr, nullptr, [] { gProcessId = 0; }); });
  pid = ::getpid();
  gProcessId = pid;
  return pid;
}

bool ofThisThread(const ClientConnection& c) {
  return c.pid == processId() && pthread_equal(c.thread, pthread_self());
}

// The calling thread's connection of that handle, or null.
ClientConnection* mine(int32_t hconn) {
  auto it = gConnections.find(hconn);
  if (it == gConnections.end()) return nullptr;
  return ofThisThread(*it->second) ? it->second : nullptr;
}

int openSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy below takes the terminating null too, so a path as long as the field is refused: with
  // 108 bytes, 107 characters fit.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool exchange(ClientConnection& c, FrameWriter& request, int32_t* compCode, int32_t* reason) {
  const uint8_t* reply = nullptr;
  uint32_t length = 0;
  // A reply needs 8 bytes for the two codes read below. After a failure part way, a late reply
  // could be taken for the answer to another request, so the connection is given up.
  if (c.broken || !sendFrame(c.fd, request.finish()) || !c.replies.next(c.fd, reply, length) ||
      length < 8) {
    c.broken = true;
    *compCode = XKCC_FAILED;
    *reason = XKRC_CONNECTION_BROKEN;
    return false;
  }
  c.reader = FrameReader(reply, length);
  *compCode = c.reader.i32();
  *reason = c.reader.i32();
  // True means that a reply came, not that the request succeeded; callers still look at compCode.
  return true;
}

}  // namespace

void connectQmgr(const char* name48, int32_t mode, int32_t options, int32_t* hconn,
                 int32_t* compCode, int32_t* reason) {
  std::string name;
  if (!resolveQmgrName(name48 ? trimmed(name48, XK_Q_MGR_NAME_LENGTH) : "", name) ||
      !validQmgrName(name)) {
    *compCode = XKCC_FAILED;
    *reason = XKRC_Q_MGR_NAME_ERROR;
    return;
  }
  {
    std::lock_guard lock(gMutex);
    for (auto it = gConnections.begin(); it != gConnections.end();) {
      ClientConnection* c = it->second;
      // Other threads' broken entries stay, since their owners may be using them outside the lock.
      if (!ofThisThread(*c) || !c->broken) {
        ++it;
        continue;
      }
      // A broken connection is replaced by the next connect; its handle is no longer known.
      ::close(c->fd);
      delete c;
      it = gConnections.erase(it);
    }
    for (auto& [h, c] : gConnections) {
      if (!ofThisThread(*c)) continue;
      if (c->qmgr != name) {
        *compCode = XKCC_FAILED;
        *reason = XKRC_ANOTHER_Q_MGR_CONNECTED;
        return;
      }
      *hconn = h;
      *compCode = XKCC_WARNING;
      *reason = XKRC_ALREADY_CONNECTED;
      return;
    }
  }
  auto* c = new ClientConnection;
  c->fd = openSocket(socketPath(name));
  if (c->fd < 0) {
    delete c;
    *compCode = XKCC_FAILED;
    *reason = ::access(qmgrPath(name).c_str(), F_OK) == 0 ? XKRC_Q_MGR_NOT_AVAILABLE
                                                           : XKRC_Q_MGR_NAME_ERROR;
    return;
  }
  c->pid = processId();
  c->thread = pthread_self();
  c->qmgr = name;
  FrameWriter w;
  w.u32(uint32_t(Verb::conn)).raw(padded(name, 48).data(), 48).i32(mode).i32(options);
  w.text(program_invocation_short_name);
  if (!exchange(*c, w, compCode, reason) || *compCode == XKCC_FAILED) {
    if (*reason == XKRC_CONNECTION_BROKEN) *reason = XKRC_Q_MGR_NOT_AVAILABLE;
    ::close(c->fd);
    delete c;
    return;
  }
  std::lock_guard lock(gMutex);
  *hconn = gNextHandle++;
  gConnections[*hconn] = c;
}

bool callQmgr(int32_t hconn, FrameWriter& request, FrameReader*& reply, int32_t* compCode,
              int32_t* reason) {
  ClientConnection* c;
  {
    std::lock_guard lock(gMutex);
    // The pointer outlives the lock because only the owning thread removes its entry.
    c = mine(hconn);
  }
  if (!c) {
    *compCode = XKCC_FAILED;
    *reason = XKRC_HCONN_ERROR;
    return false;
  }
  if (!exchange(*c, request, compCode, reason)) return false;
  reply = &c->reader;
  return true;
}

bool ownsConnection(int32_t hconn) {
  std::lock_guard lock(gMutex);
  return mine(hconn) != nullptr;
}

bool connectionQmgr(int32_t hconn, std::string& name) {
  std::lock_guard lock(gMutex);
  ClientConnection* c = mine(hconn);
  if (c != nullptr) name = c->qmgr;
  return c != nullptr;
}

void disconnectQmgr(int32_t* hconn, int32_t* compCode, int32_t* reason) {
  ClientConnection* c;
  {
    std::lock_guard lock(gMutex);
    c = mine(*hconn);
    // Taken out before the exchange, so the handle is gone even when the daemon cannot be reached.
    if (c) gConnections.erase(*hconn);
  }
  if (!c) {
    *compCode = XKCC_FAILED;
    *reason = XKRC_HCONN_ERROR;
    return;
  }
  FrameWriter w;
  w.u32(uint32_t(Verb::disc));
  exchange(*c, w, compCode, reason);
  ::close(c->fd);
  delete c;
  *hconn = -1;
}

}  // namespace xkqm
