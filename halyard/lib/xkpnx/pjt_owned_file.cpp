/*
 * Opens files that may sit at predictable names and checks the opened descriptor itself, not the
 * path, so the file tested is the one later written.
 */
#include "pjt_owned_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pjt {

int openOwnedForAppend(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK,
                0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  // O_NONBLOCK only kept a planted FIFO from blocking the open.
  fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

// Resumes after a short write where the last one stopped, so a record can take more than one
// write.
void appendRecord(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= size_t(n);
  }
}

}  // namespace pjt
