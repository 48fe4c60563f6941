// Whether a process still uses a shared subpool.
#include "subpool_users.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process_exec.h"

extern "C" {

// A System V segment shows in /proc/<pid>/maps as "/SYSV<key>" with its shmid as the inode.
int32_t xstProcessAttached(pid_t pid, int32_t shmid) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/maps", int(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return xcsIsProcessAlive(pid) ? -1 : 0;
  FILE* maps = fdopen(fd, "r");
  if (maps == nullptr) {
    close(fd);
    return -1;
  }
  char line[512];
  int32_t found = 0;
  while (found == 0 && std::fgets(line, sizeof line, maps) != nullptr) {
    if (std::strstr(line, "/SYSV") == nullptr) continue;
    // address perms offset device inode name
    char* field = line;
    for (int skip = 0; skip < 4 && field != nullptr; ++skip) {
      field = std::strchr(field, ' ');
      if (field != nullptr) ++field;
    }
    if (field != nullptr && std::strtol(field, nullptr, 10) == shmid) found = 1;
  }
  std::fclose(maps);
  return found;
}

uint32_t xihSubpoolUserAlive(const XIHQ* q, pid_t pid) {
  if (!xcsIsProcessAlive(pid)) return 0;
  return xstProcessAttached(pid, q->shmid) != 0;
}

}  // extern "C"
