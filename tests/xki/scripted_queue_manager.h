// A server peer for the client libraries over loopback: it listens on a free port, accepts
// any number of client connections (one thread each), accepts the initial data as proposed,
// takes the user-identifier segment, and answers every queuing call in the client call format.
// Messages put are kept in one queue in arrival order and handed out by GET. What each
// connection received is kept for the test to look at.
#ifndef XK_TESTS_XKI_SCRIPTED_QUEUE_MANAGER_H
#define XK_TESTS_XKI_SCRIPTED_QUEUE_MANAGER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xk::test {

// How the server answers the calls of one request type, instead of doing them.
struct CallAnswer {
  int32_t compCode = 0;
  int32_t reason = 0;
  bool heartbeatFirst = false;  // a heartbeat goes out first; the reply follows its echo
  bool dropConnection = false;  // the connection is closed instead of replying
};

// One call as the server received it.
struct ReceivedCall {
  int connection;                 // 0 for the first connection accepted, and so on
  uint8_t type;                   // the request type
  std::vector<uint8_t> parameters;  // from byte 44 of the first segment, the rest joined on
  std::vector<uint8_t> firstSegment;
  size_t segments;
};

class ScriptedQueueManager {
 public:
  ScriptedQueueManager();
  ~ScriptedQueueManager();
  ScriptedQueueManager(const ScriptedQueueManager&) = delete;
  ScriptedQueueManager& operator=(const ScriptedQueueManager&) = delete;

  uint16_t port() const { return port_; }
  std::string connectionName() const;  // "127.0.0.1(port)"

  // From now on, calls of this request type get this answer.
  void answer(uint8_t requestType, CallAnswer how);

  // Waits (a short while at most) until at least n connections have ended.
  bool waitForClosedConnections(size_t n);
  size_t connections() const;
  std::vector<ReceivedCall> calls() const;
  // Calls of one connection, as their request types in order.
  std::vector<uint8_t> callTypes(int connection) const;
  size_t heartbeatEchoes() const;
  // The closing status segments received (one per session a client ended).
  size_t closingStatuses() const;
  // The channel name of each initial data received, as it came.
  std::vector<std::string> initialChannelNames() const;

 private:
  void acceptLoop();
  void serve(int fd, int connection);
  std::vector<uint8_t> reply(const ReceivedCall& call, const CallAnswer& how);

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> servers_;
  std::map<uint8_t, CallAnswer> answers_;
  std::vector<ReceivedCall> calls_;
  std::deque<std::vector<uint8_t>> queue_;
  size_t closed_ = 0;
  size_t echoes_ = 0;
  size_t statuses_ = 0;
  std::vector<std::string> initialChannelNames_;
  int32_t nextObjectHandle_ = 101;
};

}  // namespace xk::test

#endif
