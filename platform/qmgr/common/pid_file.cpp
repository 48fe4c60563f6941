/*
 * Records a process as its number plus its kernel start time, and later accepts the number only
 * while /proc still shows the same time. Writer and checker both get the time from startTime,
 * where 0 means no usable process, so a recorded 0 never matches.
 */
#include "pid_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace xkqm {

namespace {

// Field 22 of /proc/<pid>/stat, counted after the command name in parentheses; 0 when the
// process is gone or has ended and not been reaped yet.
unsigned long long startTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last parenthesis is sought because a command name may itself hold spaces or parentheses;
  // field 3, the state, begins two characters on.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3 && (field == "Z" || field == "X")) return 0;
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

}  // namespace

bool writePidFile(const std::string& path) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  ::fchmod(fd, 0640);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%ld %llu\n", long(::getpid()), startTime(::getpid()));
  bool ok = ::write(fd, text, size_t(n)) == n;
  ::close(fd);
  return ok;
}

pid_t livePidOf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  long pid = 0;
  unsigned long long started = 0;
  // Both numbers must parse, and numbers up to 1 are refused before /proc is consulted.
  if (n <= 0 || std::sscanf(text, "%ld %llu", &pid, &started) != 2 || pid <= 1) return 0;
  return startTime(pid_t(pid)) == started && started != 0 ? pid_t(pid) : 0;
}

}  // namespace xkqm
