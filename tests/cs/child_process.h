// Runs a piece of a test in a forked child, so that process-wide state (the control block,
// signal actions, the signal monitor) starts fresh and a case may end its process.
#ifndef XK_TESTS_CS_CHILD_PROCESS_H
#define XK_TESTS_CS_CHILD_PROCESS_H

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "xk_config.h"

// In a child: a failed check ends it with status 1 after naming the check.
#define CHILD_CHECK(cond)                                                       \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      _exit(1);                                                                 \
    }                                                                           \
  } while (0)

namespace xktest {

// The files the start-up needs: the key file of the subpools lock and the errors directory.
inline void prepareDataRoot() {
  std::ofstream(XK_DATA_ROOT "/uyl.ini", std::ios::app);
  mkdir(XK_DATA_ROOT "/errors", 0750);
}

// Runs body in a child and returns its wait status; body returns the exit code.
template <class Body>
int inChild(Body body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

inline bool exitedWith(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

}  // namespace xktest

#endif
