// The log of the scripted exit library: every exit call a line (tests/fixtures/scripted_exit.cpp
// says what a line holds), read back as records.
#ifndef XK_TESTS_REMOTE_ACCEPT_EXIT_LOG_H
#define XK_TESTS_REMOTE_ACCEPT_EXIT_LOG_H

#include <string>
#include <vector>

#include "xk_config.h"

namespace pair {

// Where the tests let the exits of every process write (XK_EXIT_LOG).
inline constexpr char kExitLog[] = XK_DATA_ROOT "/exits.log";

// One line of the exit log.
struct ExitCall {
  std::string tag;  // which side's exit, as its user data's T step says; empty without one
  int kind = 0, reason = 0, index = 0, dataLength = 0, agentLength = 0;
  std::string data;         // the first data bytes in hexadecimal
  std::vector<int> values;  // with the V step: as the session values below
};

// What an exit that logs with the V step saw of its session.
struct SessionValues {
  int level = 0, segmentSize = 0, maxMsgLength = 0, heartbeat = 0, nonPersistentSpeed = 0,
      partnerCapabilities = 0, batchSize = 0;
  // False when the call was not logged with them.
  static bool of(const ExitCall& call, SessionValues& out);
};

// The calls of the log, those of one tag only unless the tag is "*".
std::vector<ExitCall> readExitLog(const std::string& path, const std::string& tag = "*");
// The lines as written, for failure messages.
std::string exitLogText(const std::string& path);
// The first call of this kind and reason, or null.
const ExitCall* firstCall(const std::vector<ExitCall>& calls, int kind, int reason);

}  // namespace pair

#endif
