// Directories of the command programs: checks, creation, emptying and removal. Removal walks
// the tree through directory descriptors, so a symbolic link inside is removed as a link and
// whatever it points at is never touched.
#include "directories.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "function_ids.h"
#include "qm_details.h"
#include "trace.h"
#include "zu_reports.h"

namespace {

constexpr mode_t kDirectoryMode = 0775;
// O_DIRECTORY refuses anything but a directory, and O_NOFOLLOW refuses a path whose last component
// is a symbolic link. Together they stop a link from being opened and emptied as if it were a
// subdirectory.
constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// lost+found belongs to the file system at the root of some mounts, so a directory that is itself
// a mount point can still count as empty.
bool kept_entry(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "lost+found") == 0;
}

// Removes every entry of the open directory `dfd` but the kept ones, and closes it. false with
// errno kept on the first failure.
bool empty_open_directory(int dfd) {
  // On success the stream owns dfd, and closedir closes it. On failure it is still ours, so it is
  // closed here, with errno saved because close may change it.
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    int error = errno;
    close(dfd);
    errno = error;
    return false;
  }
  bool ok = true;
  while (ok) {
    // readdir returns null both at the end and on an error. Clearing errno before each call is
    // what tells the two apart.
    errno = 0;
    const dirent* e = readdir(d);
    if (e == nullptr) {
      ok = errno == 0;
      break;
    }
    if (kept_entry(e->d_name)) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // ENOENT means the entry vanished after it was read, which is the result wanted anyway. The
      // two removals below accept it for the same reason.
      ok = errno == ENOENT;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      ok = unlinkat(dirfd(d), e->d_name, 0) == 0 || errno == ENOENT;
      continue;
    }
    // The recursive call takes over sub and closes it. The subdirectory is removed by name from
    // its parent once it has been emptied, and one descriptor stays open for each level of depth.
    int sub = openat(dirfd(d), e->d_name, kOpenDirectory);
    ok = sub >= 0 && empty_open_directory(sub) &&
         (unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR) == 0 || errno == ENOENT);
  }
  // closedir may change errno, which zutEmptyDirectory puts in its trace text.
  int error = errno;
  closedir(d);
  errno = error;
  return ok;
}

}  // namespace

extern "C" {

xecReturnCode zutCheckDirectory(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 ? 0 : zutRC_NO_PATH;
}

xecReturnCode zutCheckForEmptyDirectory(const char* path) {
  xk::FunctionTrace trace(xk::fn::zutCheckForEmptyDirectory);
  DIR* d = nullptr;
  int fd = open(path, kOpenDirectory);
  if (fd >= 0 && (d = fdopendir(fd)) == nullptr) close(fd);
  // A path that can't be opened as a directory gives the same answer as one with entries, so 0
  // means it was really read and found empty.
  if (d == nullptr) return trace.exit(zutRC_IN_USE);
  xecReturnCode rc = 0;
  while (const dirent* e = readdir(d)) {
    if (!kept_entry(e->d_name)) {
      rc = zutRC_IN_USE;
      break;
    }
  }
  closedir(d);
  return trace.exit(rc);
}

xecReturnCode zutCreateDirectory(const char* path) {
  xk::FunctionTrace trace(xk::fn::zutCreateDirectory);
  if (mkdir(path, kDirectoryMode) != 0) {
    if (errno != EEXIST) return trace.exit(zutReportOSError(xk::fn::zutCreateDirectory, "mkdir"));
    if (zutCheckForEmptyDirectory(path) != 0) return trace.exit(zutRC_IN_USE);
  }
  // mkdir's mode is reduced by the process's umask: 0775 under a umask of 022 becomes 0755. The
  // mode is therefore set again afterwards, which also covers an empty directory that already
  // existed.
  if (zutSetDirectoryMode(path, kDirectoryMode, false) != 0)
    return trace.exit(zutReportOSError(xk::fn::zutCreateDirectory, "chmod"));
  return trace.exit(0);
}

xecReturnCode zutEmptyDirectory(const char* path) {
  xk::FunctionTrace trace(xk::fn::zutEmptyDirectory);
  int fd = open(path, kOpenDirectory);
  // A directory that doesn't exist has nothing to empty, so this is success.
  if (fd < 0 && errno == ENOENT) return trace.exit(0);
  if (fd >= 0 && empty_open_directory(fd)) return trace.exit(0);
  char text[32];
  snprintf(text, sizeof text, "errno:%d", errno);
  xtr_text(text);
  return trace.exit(zutRC_DELETE_FAILED);
}

xecReturnCode zutDeleteDirectory(const char* path) {
  xk::FunctionTrace trace(xk::fn::zutDeleteDirectory);
  xecReturnCode rc = zutEmptyDirectory(path);
  if (rc != 0) return trace.exit(rc);
  // A directory already gone is no failure. EBUSY, as for a mount point, is accepted too: the
  // directory stays in place, emptied, and the result is 0.
  if (rmdir(path) != 0 && errno != ENOENT && errno != EBUSY && errno != ENOTDIR)
    return trace.exit(zutReportOSError(xk::fn::zutDeleteDirectory, "rmdir", zutRC_DELETE_FAILED));
  return trace.exit(0);
}

}  // extern "C"
