// Shared pieces of the transport tests: the services started once per test binary, comms
// parameters as the session code makes them, and a scripted TCP peer on a loopback port.
#ifndef XK_TESTS_CLIENT_TRANSPORT_FIXTURE_H
#define XK_TESTS_CLIENT_TRANSPORT_FIXTURE_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "conversation.h"
#include "error_block.h"

namespace xk::test {

// Starts the common services for the process (once).
void startServices();

RERR emptyErrorBlock();

// Comms parameters as the session code makes them: 0xFF bytes, then the fields set.
CCXP commsParameters(const std::string& connectionName, const char* qmgrName = "*");

// The loopback address with the port.
sockaddr_in loopbackAddress(int port);

// A socket listening with the backlog on a free loopback port, which it gives back.
int listenOnLoopback(int backlog, int& port);

// A TCP peer on a free loopback port that accepts one connection and runs a script on it.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::function<void(int socket)> script);
  ~ScriptedPeer();
  int port() const { return port_; }
  std::string connectionName() const { return "127.0.0.1(" + std::to_string(port_) + ")"; }
  void join();

 private:
  int listening_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Reads exactly n bytes (fewer when the peer closes).
std::vector<uint8_t> readBytes(int socket, size_t n);
void writeBytes(int socket, const std::vector<uint8_t>& bytes);

// A segment of the given total length with the header filled ("TSH ", big-endian length).
std::vector<uint8_t> segment(uint32_t length, uint8_t type = 4, bool ebcdic = false);

// The number of open descriptors of this process.
size_t openDescriptors();

// Binds one file over another path for as long as it lives. The tests run in a mount namespace
// of their own, so nothing outside the test sees it.
class BoundFile {
 public:
  BoundFile(const std::string& from, const std::string& onto);
  ~BoundFile();
  BoundFile(const BoundFile&) = delete;
  BoundFile& operator=(const BoundFile&) = delete;
  bool bound() const { return bound_; }
  const std::string& path() const { return onto_; }

 private:
  std::string onto_;
  bool bound_ = false;
};

// Writes a file of the given name and contents into the data root; its path.
std::string dataFile(const std::string& name, const std::string& contents);

}  // namespace xk::test

#endif
