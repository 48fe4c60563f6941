#include "repository_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include "names.h"

namespace xkqm {

namespace {

std::string lockPath(const std::string& qmgr) { return qmgrPath(qmgr) + "/repository.lock"; }

struct flock wholeFile() {
  struct flock l{};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  return l;
}

}  // namespace

// A record lock rather than flock: another process can ask who holds it without taking it,
// so a stop that only looks never keeps a starting repository process out.
bool lockRepository(const std::string& qmgr) {
  int fd = ::open(lockPath(qmgr).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return false;
  struct flock l = wholeFile();
  if (::fcntl(fd, F_SETLK, &l) == 0) return true;  // kept open: the lock lives with it
  ::close(fd);
  return false;
}

pid_t repositoryHolder(const std::string& qmgr) {
  int fd = ::open(lockPath(qmgr).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock l = wholeFile();
  pid_t holder = ::fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK ? l.l_pid : 0;
  ::close(fd);
  return holder;
}

bool repositoryEverRan(const std::string& qmgr) {
  return ::access(lockPath(qmgr).c_str(), F_OK) == 0;
}

}  // namespace xkqm
