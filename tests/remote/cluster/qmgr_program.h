// A program of a queue manager (the repository process runxkrep, the workload server runxkwlm)
// run as a child of the test: it prints its pid once it serves.
#ifndef XK_TESTS_REMOTE_QMGR_PROGRAM_H
#define XK_TESTS_REMOTE_QMGR_PROGRAM_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace xktest {

// Starts "PATH -m QMGR" and waits for its first line. The child's pid, also when it ended
// without printing one; `ready` tells which.
inline pid_t startQmgrProgram(const char* path, const std::string& qmgr, bool& ready) {
  ready = false;
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    execl(path, path, "-m", qmgr.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  char line[32] = {};
  ready = pid > 0 && read(fds[0], line, sizeof line - 1) > 0;
  close(fds[0]);
  return pid;
}

// Gives the child five seconds to end with its queue manager, then kills it; reaped.
inline void endQmgrProgram(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

}  // namespace xktest

#endif
