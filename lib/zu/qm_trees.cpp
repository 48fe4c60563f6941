// The directory trees of the queue managers under a data prefix: the machine tree, each queue
// manager's tree and its @ipcc tree, their checks, creation under a mangled name, removal and
// the group of the semaphore directories.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "directories.h"
#include "names.h"
#include "trace.h"
#include "xk_config.h"
#include "zu_reports.h"

namespace {

// Builds, checks and removes the directory trees from three tables of relative paths. Creation
// runs through make_tree, make_entries and make_entry, checking through check_tree, removal
// through delete_tree. zutCreateMangledDirs sits on top: it derives a directory name from a
// queue-manager name and calls zutCreateQMDirs until a name is free. The @ipcc tree lies inside
// the queue manager's root, so it is created after that root and removed before it. The state is
// all on disk, and zutRC_IN_USE is the signal that another name may be tried.
constexpr mode_t kDirectoryMode = 0775;
constexpr xecReturnCode kSetGroupFailed = 2195;

// A directory of a tree; `restricted` ones are written by every process of the queue manager,
// so they are kept to the administrators' group (0770) rather than made world-writable.
struct TreeEntry {
  const char* path;
  bool restricted;
};

// A parent must stand before its children, as "shmem" does before "shmem/PerQUEUE": creation walks
// the table forwards and delete_tree walks it backwards. The same holds for the other two tables.
constexpr TreeEntry kQmTree[] = {
    {"dce", false},         {"plugcomp", false},          {"isem", false},
    {"esem", false},        {"msem", false},              {"ssem", true},
    {"shmem", false},       {"shmem/PerQUEUE", false},    {"startprm", false},
    {"errors", true},       {"auth", false},              {"auth/queues", false},
    {"auth/queues/@MANGLED", false},  {"auth/procdef", false},
    {"auth/procdef/@MANGLED", false}, {"auth/namelist", false},
    {"auth/namelist/@MANGLED", false}, {"auth/qmanager", false},
    {"auth/qmanager/@MANGLED", false},
};

constexpr TreeEntry kIpccTree[] = {
    {"isem", false}, {"esem", false},  {"msem", false},
    {"ssem", true},  {"shmem", false}, {"shmem/PerQUEUE", false},
};

// These paths are relative to the data prefix itself, not to a queue manager's root.
constexpr TreeEntry kMachineTree[] = {
    {"errors", true},
    {"qmgrs", false},
    {"qmgrs/@SYSTEM", false},
    {"qmgrs/@SYSTEM/isem", false},
    {"qmgrs/@SYSTEM/esem", false},
    {"qmgrs/@SYSTEM/msem", false},
    {"qmgrs/@SYSTEM/ssem", true},
    {"qmgrs/@SYSTEM/shmem", false},
    {"qmgrs/@SYSTEM/shmem/PerQUEUE", false},
    {"qmgrs/@SYSTEM/errors", true},
};

// A directory name from the ini file names one entry of qmgrs: never a path of its own.
bool plain_directory_name(const char* d) {
  // Looks one character past the limit, so an over-long name is refused by its length before
  // strchr and strcmp run over it.
  size_t n = strnlen(d, zutDIR_NAME_MAX + 1);
  return n > 0 && n <= zutDIR_NAME_MAX && strchr(d, '/') == nullptr && strcmp(d, ".") != 0 &&
         strcmp(d, "..") != 0;
}

std::string qm_root(const char* directory, const char* prefix) {
  return std::string(prefix) + "/qmgrs/" + directory;
}

bool is_directory(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link to a directory does not count as one.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates one directory of a tree. create: it must be new or empty (zutCreateDirectory);
// otherwise an existing directory is kept.
xecReturnCode make_entry(const std::string& path, bool create, bool restricted,
                         xk::XkFunction function) {
  if (create) {
    // The result goes back unchanged, because make_tree has to tell zutRC_IN_USE from other
    // failures.
    xecReturnCode rc = zutCreateDirectory(path.c_str());
    if (rc != 0) return rc;
  } else if (mkdir(path.c_str(), kDirectoryMode) != 0 && !(errno == EEXIST && is_directory(path))) {
    return zutReportOSError(function, "mkdir");
  }
  // mkdir's mode is cut by the process umask, so the mode is set explicitly. A directory that was
  // already there gets the mode of its table entry again.
  mode_t mode = restricted ? 0770 : kDirectoryMode;
  if (zutSetDirectoryMode(path.c_str(), mode, restricted) != 0)
    return zutReportOSError(function, "chmod");
  return 0;
}

template <size_t N>
xecReturnCode make_entries(const std::string& root, const TreeEntry (&tree)[N], bool create,
                           xk::XkFunction function) {
  for (const TreeEntry& e : tree) {
    // Stops at the first failure and leaves the entries made so far; cleaning up is left to
    // make_tree.
    xecReturnCode rc = make_entry(root + "/" + e.path, create, e.restricted, function);
    if (rc != 0) return rc;
  }
  return 0;
}

// Makes a tree's root and its entries; in create mode a failure after the root was made
// removes the root again.
template <size_t N>
xecReturnCode make_tree(const std::string& root, const TreeEntry (&tree)[N], bool create,
                        xk::XkFunction function) {
  xecReturnCode rc = make_entry(root, create, false, function);
  // Only the root may report zutRC_IN_USE, which makes zutCreateMangledDirs try another name. A
  // failure inside the tree becomes zutRC_CREATE_FAILED and ends the attempts.
  if (rc != 0) return rc == zutRC_IN_USE ? rc : zutRC_CREATE_FAILED;
  rc = make_entries(root, tree, create, function);
  if (rc == 0) return 0;
  // Without create the root may have existed before this call and hold data, so it is left in
  // place.
  if (create) zutDeleteDirectory(root.c_str());
  return zutRC_CREATE_FAILED;
}

template <size_t N>
xecReturnCode check_tree(const std::string& root, const TreeEntry (&tree)[N],
                         xk::XkFunction function) {
  for (const TreeEntry& e : tree) {
    if (!is_directory(root + "/" + e.path)) {
      // When the path exists but is no directory, lstat succeeded and errno says nothing about it;
      // ENOENT gives the report a definite error.
      errno = ENOENT;
      return zutReportOSError(function, "stat", zutRC_NOT_INSTALLED_DIR);
    }
  }
  return 0;
}

template <size_t N>
xecReturnCode delete_tree(const std::string& root, const TreeEntry (&tree)[N]) {
  xecReturnCode first = 0;
  // Walks backwards so that children go before their parents; with 6 entries i runs from 5 to 0. A
  // failure does not stop the walk: the remaining entries and the root are still tried, and the
  // first failure is returned.
  for (size_t i = N; i-- > 0;) {
    xecReturnCode rc = zutDeleteDirectory((root + "/" + tree[i].path).c_str());
    if (first == 0) first = rc;
  }
  xecReturnCode rc = zutDeleteDirectory(root.c_str());
  return first != 0 ? first : rc;
}

// Replaces the two name characters that matter in a path: "QM.A/B" becomes "QM!A&B".
// zutCheckValidName admits neither '!' nor '&', so two valid names can only meet after being cut
// to zutDIR_NAME_MAX.
void mangle(const char* name, char* out) {
  size_t n = 0;
  for (; name[n] != '\0' && n < zutDIR_NAME_MAX; ++n)
    out[n] = name[n] == '.' ? '!' : name[n] == '/' ? '&' : name[n];
  out[n] = '\0';
}

}  // namespace

extern "C" {

// Neither checks the name nor knows the size of out, which must hold both strings plus 8 bytes,
// for "/qmgrs/" and the terminator.
void zutCreateRootDirName(const char* prefix, const char* name, char* out) {
  sprintf(out, "%s/qmgrs/%s", prefix, name);
}

xecReturnCode zutCheckQMDirs(const char* directory, const char* prefix) {
  xk::FunctionTrace trace(xk::fn::zutCheckQMDirs);
  if (!plain_directory_name(directory)) return trace.exit(zutRC_NO_QM_DIR);
  std::string root = qm_root(directory, prefix);
  // A missing root gives zutRC_NO_QM_DIR without a report, while a root that lacks one of its
  // entries is reported and gives zutRC_NOT_INSTALLED_DIR.
  if (!is_directory(root)) return trace.exit(zutRC_NO_QM_DIR);
  return trace.exit(check_tree(root, kQmTree, xk::fn::zutCheckQMDirs));
}

xecReturnCode zutCheckIPCCDirs(const char* directory, const char* prefix) {
  xk::FunctionTrace trace(xk::fn::zutCheckIPCCDirs);
  if (!plain_directory_name(directory)) return trace.exit(zutRC_NO_QM_DIR);
  std::string root = qm_root(directory, prefix) + "/@ipcc";
  if (!is_directory(root)) {
    errno = ENOENT;
    return trace.exit(zutReportOSError(xk::fn::zutCheckIPCCDirs, "stat", zutRC_NOT_INSTALLED_DIR));
  }
  return trace.exit(check_tree(root, kIpccTree, xk::fn::zutCheckIPCCDirs));
}

xecReturnCode zutCheckIfInstalled(const char* directory, const char* prefix) {
  xk::FunctionTrace trace(xk::fn::zutCheckIfInstalled);
  // Checked first, so that an absent queue manager gives zutRC_NO_QM_DIR and not a report about
  // its @ipcc directory.
  xecReturnCode rc = zutCheckQMDirs(directory, prefix);
  if (rc == 0) rc = zutCheckIPCCDirs(directory, prefix);
  return trace.exit(rc);
}

xecReturnCode zutEnsureQMDirTree(const char* prefix) {
  xk::FunctionTrace trace(xk::fn::zutEnsureQMDirTree);
  // mkdir makes one level only, so the parent of the prefix must exist already.
  xecReturnCode rc = make_entry(prefix, false, false, xk::fn::zutEnsureQMDirTree);
  if (rc == 0) rc = make_entries(prefix, kMachineTree, false, xk::fn::zutEnsureQMDirTree);
  return trace.exit(rc);
}

xecReturnCode zutCreateQMDirTree(const char* directory, const char* prefix, int create) {
  xk::FunctionTrace trace(xk::fn::zutCreateQMDirTree);
  if (!plain_directory_name(directory)) return trace.exit(zutRC_CREATE_FAILED);
  return trace.exit(make_tree(qm_root(directory, prefix), kQmTree, create != 0,
                              xk::fn::zutCreateQMDirTree));
}

xecReturnCode zutCreateIPCCDirTree(const char* directory, const char* prefix, int create) {
  xk::FunctionTrace trace(xk::fn::zutCreateIPCCDirTree);
  if (!plain_directory_name(directory)) return trace.exit(zutRC_CREATE_FAILED);
  return trace.exit(make_tree(qm_root(directory, prefix) + "/@ipcc", kIpccTree, create != 0,
                              xk::fn::zutCreateIPCCDirTree));
}

xecReturnCode zutCreateQMDirs(const char* directory, const char* prefix) {
  xk::FunctionTrace trace(xk::fn::zutCreateQMDirs);
  xecReturnCode rc = zutCreateQMDirTree(directory, prefix, 1);
  if (rc != 0) return trace.exit(rc);
  rc = zutCreateIPCCDirTree(directory, prefix, 1);
  // Takes back the tree made just before; the caller still gets the creation failure, not the
  // result of the removal.
  if (rc != 0) zutDeleteQMDirTree(directory, prefix);
  return trace.exit(rc);
}

xecReturnCode zutAddMangledQMDirs(const char* directory, const char* prefix) {
  xk::FunctionTrace trace(xk::fn::zutAddMangledQMDirs);
  // With create 0, directories that exist are kept and just the absent ones are added, so a
  // repeated call does no harm to their contents.
  xecReturnCode rc = zutCreateQMDirTree(directory, prefix, 0);
  if (rc == 0) rc = zutCreateIPCCDirTree(directory, prefix, 0);
  return trace.exit(rc == zutRC_IN_USE ? zutRC_CREATE_FAILED : rc);
}

xecReturnCode zutCreateMangledDirs(const char* name, const char* prefix, char* out) {
  char field[zutQM_FIELD_LENGTH];
  zutCvtXKNameFromStr(name, field, sizeof field);
  int wildcard = -1;
  // The conversion cuts a long string to 48 characters, which could then pass the check, so the
  // length of the original is tested as well.
  if (strlen(name) > sizeof field || zutCheckValidName(field, 0, 0, &wildcard) != 0)
    return zutRC_INVALID_NAME;
  char directory[zutDIR_NAME_MAX + 1];
  mangle(name, directory);
  xecReturnCode rc = zutCreateQMDirs(directory, prefix);
  // A taken name is first shortened to 8 characters, then numbered: "PAYROLL.MAIN" tries
  // "PAYROLL!MAIN", "PAYROLL!", then "PAYROLL!.000" up to "PAYROLL!.063". A name of 8 characters
  // or fewer goes straight to the numbers.
  if (rc == zutRC_IN_USE && strlen(directory) > 8) {
    directory[8] = '\0';
    rc = zutCreateQMDirs(directory, prefix);
  }
  std::string base = directory;
  for (int n = 0; rc == zutRC_IN_USE && n < 64; ++n) {
    snprintf(directory, sizeof directory, "%s.%.3d", base.c_str(), n);
    rc = zutCreateQMDirs(directory, prefix);
  }
  if (rc == zutRC_IN_USE) return zutRC_CREATE_FAILED;
  // out is written only on success and must have room for zutDIR_NAME_MAX + 1 bytes.
  if (rc == 0) strcpy(out, directory);
  return rc;
}

xecReturnCode zutDeleteIPCCDirTree(const char* directory, const char* prefix) {
  xk::FunctionTrace trace(xk::fn::zutDeleteIPCCDirTree);
  if (!plain_directory_name(directory)) return trace.exit(zutRC_DELETE_FAILED);
  return trace.exit(delete_tree(qm_root(directory, prefix) + "/@ipcc", kIpccTree));
}

xecReturnCode zutDeleteQMDirTree(const char* directory, const char* prefix) {
  xk::FunctionTrace trace(xk::fn::zutDeleteQMDirTree);
  if (!plain_directory_name(directory)) return trace.exit(zutRC_DELETE_FAILED);
  return trace.exit(delete_tree(qm_root(directory, prefix), kQmTree));
}

xecReturnCode zutDeleteQMDirs(const char* directory, const char* prefix, const char* extraPath) {
  xk::FunctionTrace trace(xk::fn::zutDeleteQMDirs);
  xecReturnCode rc = 0;
  if (extraPath != nullptr && extraPath[0] != '\0') {
    // Drops the last character without looking at it, so the path has to end in a separator:
    // "/data/x/" removes "/data/x".
    std::string extra(extraPath, strlen(extraPath) - 1);
    rc = zutDeleteDirectory(extra.c_str());
  }
  // Each step runs only if the one before succeeded, so a failed removal leaves the later trees
  // untouched.
  if (rc == 0) rc = zutDeleteIPCCDirTree(directory, prefix);
  if (rc == 0) rc = zutDeleteQMDirTree(directory, prefix);
  return trace.exit(rc);
}

// qmDirectory is the full path of the queue manager's root here, not a name under a prefix. Both
// ssem directories get their modes, but only the one under @ipcc changes owner and group.
xecReturnCode zutSetGroupId(const char* qmDirectory, const char* group) {
  xk::FunctionTrace trace(xk::fn::zutSetGroupId);
  char text[1200];
  snprintf(text, sizeof text, "zutSetGroupId  %s  %s ", qmDirectory, group ? group : "");
  xtr_text(text);
  const xk::XkFunction fn = xk::fn::zutSetGroupId;
  std::string ssem = std::string(qmDirectory) + "/ssem";
  std::string ipccSsem = std::string(qmDirectory) + "/@ipcc/ssem";
  // The 02000 bit on the @ipcc directory makes files created in it take the directory's group.
  if (zutSetDirectoryMode(ssem.c_str(), 0770, false) != 0 ||
      zutSetDirectoryMode(ipccSsem.c_str(), 02770, false) != 0)
    return trace.exit(zutReportOSError(fn, "chmod", kSetGroupFailed));
  const passwd* owner = getpwnam(XK_ADMIN_USER);
  if (owner == nullptr) {
    // getpwnam can return null for an unknown user without setting errno, so the report gets
    // ENOENT; the group lookup below does the same.
    errno = ENOENT;
    return trace.exit(zutReportOSError(fn, "getpwnam for Owner", kSetGroupFailed));
  }
  uid_t uid = owner->pw_uid;
  const struct group* g = group != nullptr ? getgrnam(group) : nullptr;
  if (g == nullptr) {
    errno = ENOENT;
    return trace.exit(zutReportOSError(fn, "getgrnam for Group", kSetGroupFailed));
  }
  int fd = open(ipccSsem.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // The mode is set again after fchown, since a change of owner can clear the set-group-ID bit.
  // Both calls use the descriptor and so act on the same directory.
  bool ok = fd >= 0 && fchown(fd, uid, g->gr_gid) == 0 && fchmod(fd, 02770) == 0;
  if (fd >= 0) close(fd);
  if (!ok) return trace.exit(zutReportOSError(fn, "chown", kSetGroupFailed));
  return trace.exit(0);
}

}  // extern "C"
