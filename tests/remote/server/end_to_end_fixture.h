// A queue manager with a listener in a process of its own, and the client of this process
// reaching it over loopback through libxkic.
#ifndef XK_TESTS_REMOTE_END_TO_END_FIXTURE_H
#define XK_TESTS_REMOTE_END_TO_END_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "xki.h"
#include "xko.h"

namespace e2e {

struct Rc {
  int32_t cc = -1;
  int32_t reason = -1;
  bool operator==(const Rc&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Rc& r) { return o << r.cc << "/" << r.reason; }
inline constexpr Rc kOk{0, 0};

std::string blank(const std::string& s, size_t width);
// Runs the stand-in's control command; its exit code, its output in *out.
int xkqm(const std::string& args, std::string* out = nullptr);

class EndToEnd : public ::testing::Test {
 protected:
  void startListener(const std::vector<std::string>& extra = {});
  void stopListener();
  void SetUp() override;
  void TearDown() override;
  // Starts the listener again, defining a server-connection channel with a heartbeat first.
  void restartListener(const std::string& channel, int heartbeat);
  // Points the client at the listener through XKSERVER.
  void useChannel(const std::string& channel);
  bool listenerAlive() const;
  // Threads and open descriptors of the listener process.
  int listenerThreads() const;
  int listenerDescriptors() const;
  // Bytes the listener process's heap holds in use.
  uint64_t listenerHeapBytes() const;
  // A loopback connection to the listener; -1 when it cannot be made.
  int connectToListener() const;

  int port_ = 0;
  pid_t listener_ = -1;
  int heapQuestion_ = -1, heapAnswer_ = -1;  // this end of the listener's heap pipes
};

// One connection to QM1 and its calls.
class Client {
 public:
  explicit Client(const std::string& qmgr = "QM1");
  ~Client();
  int32_t open(const std::string& queue, int32_t options, Rc* rc = nullptr);
  Rc put(int32_t hobj, const std::string& text, int32_t options = XKPMO_NO_SYNCPOINT);
  Rc get(int32_t hobj, std::string& text, int32_t options = XKGMO_NO_SYNCPOINT, int32_t wait = 0,
         int32_t bufferLength = 1024, int32_t* dataLength = nullptr, XKGMO* gmo = nullptr);
  Rc close(int32_t& hobj);
  Rc disconnect();
  int32_t hconn = -1;
  Rc connected;
};

}  // namespace e2e

#endif
