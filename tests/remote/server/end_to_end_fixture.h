// A queue manager with a listener in a process of its own, and the client of this process
// reaching it over loopback through libxkic.
#ifndef XK_TESTS_REMOTE_END_TO_END_FIXTURE_H
#define XK_TESTS_REMOTE_END_TO_END_FIXTURE_H

#include <string>

#include "listener_fixture.h"
#include "xki.h"
#include "xko.h"

namespace e2e {

using qmtest::kOk;
using qmtest::Rc;

std::string blank(const std::string& s, size_t width);

class EndToEnd : public qmtest::ListenerTest {
 protected:
  // Threads and open descriptors of the listener process.
  int listenerThreads() const;
  int listenerDescriptors() const;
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
