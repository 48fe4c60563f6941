// The program name of the process.
#include "process_query.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>


namespace {

// The program name, cached by the first query that read it; until the cache is published
// (state 2) every query reads it for itself. No lock: the signal path asks for it too.
char programName[32];
std::atomic<int> programNameState{0};  // 0 empty, 1 being written, 2 ready

}  // namespace

extern "C" {

int xihQueryProgramName(char* buffer, uint16_t length) {
  if (length == 0) return -1;
  char name[sizeof programName] = {};
  if (programNameState.load(std::memory_order_acquire) == 2) {
    std::memcpy(name, programName, sizeof name);
  } else {
    // The short command name, as the process status records it.
    int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    if (n <= 0) return -1;
    if (name[n - 1] == '\n') name[n - 1] = 0;
    int empty = 0;
    if (programNameState.compare_exchange_strong(empty, 1, std::memory_order_acquire)) {
      std::memcpy(programName, name, sizeof programName);
      programNameState.store(2, std::memory_order_release);
    }
  }
  std::strncpy(buffer, name, length - 1);
  buffer[length - 1] = 0;
  return 0;
}

}  // extern "C"
