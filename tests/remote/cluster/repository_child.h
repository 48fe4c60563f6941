// The repository process runxkrep of a queue manager, run as a child of the test.
#ifndef XK_TESTS_REMOTE_REPOSITORY_CHILD_H
#define XK_TESTS_REMOTE_REPOSITORY_CHILD_H

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "xk_config.h"

namespace xktest {

// Starts runxkrep for the queue manager and waits for its first line (its pid, once the cache
// is made and restored). The child's pid, also when it printed nothing; `ready` tells which.
inline pid_t startRepositoryChild(const std::string& qmgr, bool parkBeforeCommit, bool& ready) {
  ready = false;
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    if (parkBeforeCommit) setenv("XKREP_PARK_BEFORE_COMMIT", "1", 1);
    execl(XK_BIN_DIR "/runxkrep", "runxkrep", "-m", qmgr.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  char line[32] = {};
  ready = pid > 0 && read(fds[0], line, sizeof line - 1) > 0;
  close(fds[0]);
  return pid;
}

// Gives the child five seconds to end with its queue manager, then kills it; reaped.
inline void endRepositoryChild(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

}  // namespace xktest

#endif
