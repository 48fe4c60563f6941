// The queue manager's listener: the listener program runxklsr, started by the daemon as its
// own child on a TCP port and ended with it.
#ifndef XKQM_DAEMON_LISTENER_CHILD_H
#define XKQM_DAEMON_LISTENER_CHILD_H

#include <sys/types.h>

#include <string>

namespace xkqm {

class ListenerChild {
 public:
  ListenerChild() = default;
  ListenerChild(const ListenerChild&) = delete;
  ListenerChild& operator=(const ListenerChild&) = delete;
  ~ListenerChild() { stop(); }

  // Starts "runxklsr -m QMGR -t TCP -p PORT" from the daemon's own directory; false when it
  // could not be started.
  bool start(const std::string& qmgr, int port);
  // Ends the listener (politely first) and waits for it.
  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace xkqm

#endif
