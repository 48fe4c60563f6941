// The stand-in queue manager of the benchmarks: its control command, a start with its listener
// that points this process's client at it, and the small helpers of their queuing calls.
#ifndef XK_BENCH_QMGR_H
#define XK_BENCH_QMGR_H

#include <sys/types.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "xk_config.h"
#include "xki.h"

namespace bench {

// A name as the queuing calls take it: blank-padded to its field's width.
inline std::string blank(const std::string& s, size_t width) {
  std::string b(width, ' ');
  b.replace(0, s.size(), s);
  return b;
}

// Ends the benchmark when a queuing call failed.
inline void check(const char* call, int32_t cc, int32_t reason) {
  if (cc == XKCC_OK) return;
  std::fprintf(stderr, "%s failed: %d/%d\n", call, cc, reason);
  std::exit(1);
}

// Runs the control command; its exit code, its output in *out.
inline int control(const std::string& args, std::string* out = nullptr) {
  std::string command = std::string(XK_BIN_DIR) + "/xkqm " + args;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char line[256];
  std::string text;
  while (std::fgets(line, sizeof line, p)) text += line;
  if (out) *out = text;
  int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Creates and starts the queue manager with its listener, lets it define the channels that its
// clients name, and points the client at SYSTEM.DEF.SVRCONN through XKSERVER; false when a step
// failed. The daemon's process id goes to *daemon.
inline bool startWithListener(const std::string& qmgr, pid_t* daemon = nullptr) {
  // The start prints the daemon's process id, then the listener's port.
  std::string started;
  if (control("create " + qmgr) != 0 || control("start " + qmgr + " --listener", &started) != 0 ||
      control("alter " + qmgr + " qmgr CHANNEL_AUTO_DEF=1") != 0 ||
      started.find('\n') == std::string::npos) {
    std::fprintf(stderr, "cannot create and start the queue manager %s\n", qmgr.c_str());
    return false;
  }
  if (daemon) *daemon = pid_t(std::atoi(started.c_str()));
  const int port = std::atoi(started.substr(started.find('\n') + 1).c_str());
  const std::string server = "SYSTEM.DEF.SVRCONN/TCP/127.0.0.1(" + std::to_string(port) + ")";
  ::setenv("XKSERVER", server.c_str(), 1);
  return true;
}

}  // namespace bench

#endif
