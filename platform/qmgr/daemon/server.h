/* Platform stand-in of the queue manager: the listening socket and one thread per connection.
 */
#ifndef XK_PLATFORM_QMGR_SERVER_H
#define XK_PLATFORM_QMGR_SERVER_H

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "queue_manager.h"

namespace xkqm {

class Server {
 public:
  Server(QueueManager& qm, std::string socketPath, uint32_t maxFrame)
      : qm_(qm), path_(std::move(socketPath)), maxFrame_(maxFrame) {}
  // Listens (socket mode 0660) and serves until a stop request; false when it cannot listen.
  bool run();

 private:
  void serve(int fd, uint64_t id);
  void requestStop();

  QueueManager& qm_;
  std::string path_;
  uint32_t maxFrame_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::map<uint64_t, std::pair<int, std::thread>> connections_;
  bool stopping_ = false;
};

}  // namespace xkqm

#endif
