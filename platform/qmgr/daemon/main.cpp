// xkqmd: the queue-manager daemon of the platform stand-in.
//   usage: xkqmd QMGR-NAME [PORT]
// Serves the queue manager whose directory "<data root>/qmgrs/<directory>" the control command
// created, until a stop request; with a port, its listener program listens there meanwhile.
// Exit codes: 0 stopped, 1 usage, 2 no such queue manager, 3 already running, 4 the journal,
// the socket or the listener failed. XKQMD_MAX_FRAME sets the longest request frame taken, in
// bytes; a longer one ends its connection.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "listener_child.h"
#include "names.h"
#include "queue_manager.h"
#include "server.h"
#include "wire.h"

int main(int argc, char** argv) {
  const int port = argc == 3 ? std::atoi(argv[2]) : 0;
  if ((argc != 2 && argc != 3) || !xkqm::validQmgrName(argv[1]) || port < 0 || port > 65535 ||
      (argc == 3 && port == 0)) {
    std::fprintf(stderr, "usage: xkqmd QMGR-NAME [PORT]\n");
    return 1;
  }
  uint32_t maxFrame = 0;
  if (!xkqm::readMaxFrameSetting(std::getenv("XKQMD_MAX_FRAME"), maxFrame)) {
    std::fprintf(stderr, "xkqmd: XKQMD_MAX_FRAME must be a number of bytes from %u to %u\n",
                 xkqm::kMinMaxFrame, xkqm::kMaxFrame);
    return 1;
  }
  std::string name = argv[1];
  std::string dir = xkqm::qmgrPath(name);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "xkqmd: queue manager %s does not exist\n", name.c_str());
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // One daemon per queue manager: the lock lasts as long as this process.
  std::string lockPath = dir + "/qmgr.lock";
  int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "xkqmd: queue manager %s is already running\n", name.c_str());
    return 3;
  }
  ::fchmod(lock, 0640);
  ::ftruncate(lock, 0);
  std::string pid = std::to_string(::getpid()) + "\n";
  (void)!::write(lock, pid.data(), pid.size());
  xkqm::QueueManager qm(name, dir);
  if (!qm.start()) {
    std::fprintf(stderr, "xkqmd: cannot write the journal of %s\n", name.c_str());
    return 4;
  }
  xkqm::ListenerChild listener;
  if (port != 0 && !listener.start(name, port)) {
    std::fprintf(stderr, "xkqmd: cannot start the listener of %s\n", name.c_str());
    return 4;
  }
  xkqm::Server server(qm, xkqm::socketPath(name), maxFrame);
  if (!server.run()) {
    std::fprintf(stderr, "xkqmd: cannot listen on %s\n", xkqm::socketPath(name).c_str());
    return 4;
  }
  return 0;
}
