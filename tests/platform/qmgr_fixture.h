// A running queue manager for each test case (the launcher gives every case fresh roots), and
// small helpers around the queuing calls of libxkm.
#ifndef XK_TESTS_PLATFORM_QMGR_FIXTURE_H
#define XK_TESTS_PLATFORM_QMGR_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "xkm.h"

namespace qmtest {

struct Rc {
  int32_t cc = -1;
  int32_t reason = -1;
  bool operator==(const Rc&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Rc& r) {
  return o << r.cc << "/" << r.reason;
}
constexpr Rc kOk{0, 0};

// Runs the control command with the arguments; its exit code. Output goes to *out when given.
int xkqm(const std::string& args, std::string* out = nullptr);
// Runs body in a child process; the child's exit code (body's result), or -1 when it died.
int inChild(const std::function<int()>& body);
// Starts a process that runs the control command with the arguments after a delay (so that a
// call of this process is waiting by then); waitChild gives its exit code.
pid_t controlLater(const std::string& args, int delayMicros = 200000);
int waitChild(pid_t pid);

// The character set that a message put with character set 0 arrives with: a client puts its
// own in its place, the queue manager's own interface keeps the 0.
#ifdef XK_TEST_THROUGH_CLIENT
constexpr int32_t kPutCharacterSet = 1208;
#else
constexpr int32_t kPutCharacterSet = 0;
#endif

// Starts QM1 (built with XK_TEST_THROUGH_CLIENT: with its listener, and points the client
// at it); the daemon's process id in *daemon.
void startQmgr(pid_t* daemon);

std::string blank48(const std::string& s);
XKOD descriptor(const std::string& name, int32_t type = XKOT_Q, const std::string& qmgr = "");

// One connection of the calling thread to QM1.
class Conn {
 public:
  Conn();
  ~Conn();
  int32_t h = -1;
  Rc rc;
  int32_t open(const std::string& name, int32_t options, Rc* result = nullptr,
               XKOD* od = nullptr);
  Rc close(int32_t& hobj, int32_t options = XKCO_NONE);
  Rc put(int32_t hobj, const std::string& text, int32_t options = XKPMO_NO_SYNCPOINT,
         XKMD* md = nullptr, int32_t persistence = XKPER_NOT_PERSISTENT);
  Rc put1(const std::string& queue, const std::string& text, int32_t options = XKPMO_NO_SYNCPOINT,
          XKMD* md = nullptr, int32_t persistence = XKPER_NOT_PERSISTENT);
  // A get into a buffer of bufferLength bytes; text gets what was copied.
  Rc get(int32_t hobj, std::string& text, int32_t options = XKGMO_NO_WAIT, int32_t wait = 0,
         XKMD* md = nullptr, int32_t bufferLength = 1000, int32_t* dataLength = nullptr);
  Rc commit();
  Rc backout();
  int32_t inqInt(int32_t hobj, int32_t selector, Rc* result = nullptr);
  std::string inqChar(int32_t hobj, int32_t selector, int32_t length, Rc* result = nullptr);
  Rc setInt(int32_t hobj, int32_t selector, int32_t value);
  // XKPUT1 to the descriptor when od is given, else XKPUT on the handle.
  Rc putTo(XKOD* od, int32_t hobj, const std::string& text, int32_t options, XKMD* md,
           int32_t persistence);
  // Every message now on the queue, in delivery order, without removing them.
  std::vector<std::string> browseAll(const std::string& queue);
};

class QmgrTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void startDaemon();
  void killDaemon();   // kill -9 of the daemon this test started
  pid_t daemon_ = -1;
};

}  // namespace qmtest

#endif
