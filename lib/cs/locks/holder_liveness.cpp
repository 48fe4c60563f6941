// Liveness of a lock holder: process id, start time and thread number.
#include "holder_liveness.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "cs_control.h"
#include "thread_block.h"

namespace {

struct StatFields {
  char state = '?';
  uint64_t start = 0;  // 0: unreadable
};

// Fields 3 (state) and 22 (start time) of the stat line; the command name (field 2) may hold
// spaces and parentheses, so counting starts after its last ')'.
StatFields parse_stat_line(const char* line) {
  StatFields f;
  const char* p = std::strrchr(line, ')');
  if (p == nullptr) return f;
  int field = 2;
  for (++p; *p != '\0'; ++p) {
    if (*p != ' ') continue;
    ++field;
    if (field == 3) f.state = p[1];
    if (field == 22) {
      f.start = std::strtoull(p + 1, nullptr, 10);
      break;
    }
  }
  return f;
}

StatFields read_stat(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char line[1024];
  ssize_t n;
  do {
    n = read(fd, line, sizeof line - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return {};
  line[n] = '\0';
  return parse_stat_line(line);
}

bool thread_listed(uint32_t thread) {
  if (!xk::servicesUp()) return true;  // no list to ask: the process's word counts
  xk::lockThreadList();
  bool found = xk::findThreadBlock(thread) != nullptr;
  xk::unlockThreadList();
  return found;
}

}  // namespace

extern "C" {

uint64_t xllProcessStartTime(pid_t pid) { return read_stat(pid).start; }

pid_t xllOwnPid(void) {
  static pid_t cached = [] {
    pthread_atfork(nullptr, nullptr, [] { cached = getpid(); });
    return getpid();
  }();
  return cached;
}

uint64_t xllOwnStartTime(void) {
  static pid_t read_for = 0;
  static uint64_t start = 0;
  pid_t me = xllOwnPid();
  if (__atomic_load_n(&read_for, __ATOMIC_ACQUIRE) != me) {  // again after a fork
    __atomic_store_n(&start, xllProcessStartTime(me), __ATOMIC_RELAXED);
    __atomic_store_n(&read_for, me, __ATOMIC_RELEASE);
  }
  return __atomic_load_n(&start, __ATOMIC_RELAXED);
}

uint32_t xllStartStamp(uint64_t startTime) {
  uint32_t low = uint32_t(startTime);
  return low != 0 ? low : 1;
}

uint32_t xllHolderAlive(pid_t pid, uint32_t startStamp, uint32_t thread) {
  if (pid <= 0) return 0;
  if (pid == xllOwnPid()) return thread == 0 || thread_listed(thread) ? 1 : 0;
  if (kill(pid, 0) != 0 && errno == ESRCH) return 0;
  StatFields now = read_stat(pid);
  if (now.start == 0) return 1;          // unreadable: taken as alive, never as dead
  if (now.state == 'Z' || now.state == 'X') return 0;  // ended, not yet reaped
  return startStamp == 0 || xllStartStamp(now.start) == startStamp ? 1 : 0;
}

}  // extern "C"
