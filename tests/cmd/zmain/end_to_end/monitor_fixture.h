// The client trigger monitor runxktmc in a process of its own, reaching the stand-in queue
// manager QM1 through its listener as a client; this process looks at the queues directly
// through the queue manager's own build of the queuing calls.
#ifndef XK_TESTS_CMD_ZMAIN_MONITOR_FIXTURE_H
#define XK_TESTS_CMD_ZMAIN_MONITOR_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "qmgr_fixture.h"

namespace tmctest {

constexpr const char* kInitq = "SYSTEM.DEFAULT.INITIATION.QUEUE";
constexpr const char* kDeadLetterQueue = "TMC.DLQ";

// The text in single quotes for the shell, whatever it holds.
std::string shellQuoted(const std::string& text);
// Polls until done() holds or about twenty seconds have passed; whether it held.
bool eventually(const std::function<bool()>& done);

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts runxktmc with the arguments, in a process group of its own.
  void startMonitor(const std::vector<std::string>& args = {});
  // Waits for the monitor to end by itself; its exit code (-1 when it did not end).
  int monitorExit();
  void killMonitor();
  // What the monitor printed so far.
  std::string output() const;
  // The arguments the recording program was started with, once it has run.
  std::vector<std::string> recordedArguments() const;
  // Every message on a queue, removed, with their descriptors when wanted.
  std::vector<std::string> drain(const std::string& queue, std::vector<XKMD>* mds = nullptr);

  std::string dir_;
  pid_t monitor_ = -1;
};

}  // namespace tmctest

#endif
