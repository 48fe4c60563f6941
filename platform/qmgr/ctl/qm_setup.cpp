/*
 * Creates and removes a queue manager's files and tells whether its daemon runs. Creation builds
 * the directory trees first, then qm.ini, then the entries in the machine-wide uyl.ini, stopping
 * at the first step that fails. Deletion goes the other way, stanzas before the tree. The running
 * test relies on a file lock in the queue manager's directory rather than on a stored state.
 */
#include "qm_setup.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

#include "directories.h"
#include "names.h"
#include "stanza_file.h"
#include "xk_config.h"

namespace xkqm {

namespace {

// A new file in a shared directory: never through a link, never over an existing file.
bool writeNewFile(const std::string& path, const std::string& text, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0640);
  // A short write counts as a failure, and the fsync makes success mean that the text has reached
  // the disk.
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) error = path + ": cannot be written";
  return ok;
}

// Builds the stanza as a linked list, header first, each attribute appended behind the last line.
// A null from any append ends the building, and the file is then left untouched. The list belongs
// to this function and is freed on both outcomes.
bool addStanza(const char* stanza, const std::vector<std::pair<const char*, std::string>>& keys,
               std::string& error) {
  std::string headerText = std::string(stanza) + ":";
  xcsStanzaLine* header = xusAddStanzaLineList(headerText.data(), xcsLINE_HEADER);
  xcsStanzaLine* last = header;
  for (const auto& [key, value] : keys)
    if (last) last = xcsAddNewIniAttribute(last, key, value.c_str());
  std::string path = uylIniPath();
  bool ok = header && last && xcsAddStanza(path.c_str(), header) == 0;
  while (header) {
    // The link is read before its line is deleted, since the line is gone afterwards.
    xcsStanzaLine* next = header->next;
    xusDelStanzaLineList(header);
    header = next;
  }
  if (!ok) error = path + ": the stanza cannot be added";
  return ok;
}

// Drops the stanzas that name the queue manager.
uint32_t dropStanzasOf(void* userData, xcsStanzaLine* first, xcsStanzaLine* header,
                       xcsStanzaLine* last) {
  (void)first;
  const auto* name = static_cast<const std::string*>(userData);
  bool qmgrStanza = strcasecmp(header->key, "QueueManager") == 0 ||
                    strcasecmp(header->key, "DefaultQueueManager") == 0;
  // Stanzas of other kinds skip the loop and are kept. The test for the last line comes after the
  // comparison, so that line is examined too, but the walk doesn't run on past this stanza.
  for (xcsStanzaLine* line = header; qmgrStanza && line; line = line->next) {
    if (line->kind == xcsLINE_KEY && std::strcmp(line->key, "Name") == 0 && line->value &&
        *name == line->value)
      return 1;  // any value but the keep and stop ones drops the stanza and goes on
    if (line == last) break;
  }
  return xcsBROWSE_KEEP;
}

// FTW_DP marks a directory whose contents were already visited, so rmdir finds it empty. A nonzero
// result stops the walk and becomes nftw's own result.
int removeEntry(const char* path, const struct stat*, int flag, struct FTW*) {
  return flag == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

}  // namespace

bool createQmgrFiles(const std::string& name, std::string& error) {
  std::string dir = qmgrPath(name);
  // The machine's tree and the queue manager's whole tree, as the command programs check them.
  if (zutEnsureQMDirTree(XK_DATA_ROOT) != 0) {
    error = std::string(XK_DATA_ROOT) + ": the directory tree cannot be made";
    return false;
  }
  uint32_t made = zutCreateQMDirs(directoryOf(name).c_str(), XK_DATA_ROOT);
  if (made != 0) {
    error = made == zutRC_IN_USE ? "queue manager " + name + " already exists"
                                 : dir + ": the directory tree cannot be made";
    return false;
  }
  std::string qmIni = "#* Queue manager " + name + "\nLog:\n   Journal=journal\n";
  if (!writeNewFile(dir + "/qm.ini", qmIni, error)) return false;
  std::string uyl = uylIniPath();
  struct stat st {};
  // lstat doesn't follow links, so even a dangling link counts as an existing file and isn't
  // written over.
  if (::lstat(uyl.c_str(), &st) != 0 &&
      !writeNewFile(uyl, std::string("AllQueueManagers:\n   DefaultPrefix=") + XK_DATA_ROOT + "\n",
                    error))
    return false;
  // A machine file made by someone else may lack the default prefix, without which a client
  // finds no queue manager.
  std::string existingPrefix;
  if (!readDefaultPrefix(existingPrefix) &&
      !addStanza("AllQueueManagers", {{"DefaultPrefix", XK_DATA_ROOT}}, error))
    return false;
  std::string existingDefault;
  if (!addStanza("QueueManager",
                 {{"Name", name}, {"Prefix", XK_DATA_ROOT}, {"Directory", directoryOf(name)}},
                 error))
    return false;
  // Only a machine without a default gets this stanza, so a second queue manager leaves the first
  // one's default in place.
  if (!readDefaultQmgr(existingDefault) && !addStanza("DefaultQueueManager", {{"Name", name}}, error))
    return false;
  return true;
}

bool deleteQmgrFiles(const std::string& name, std::string& error) {
  std::string uyl = uylIniPath();
  std::string copy = name;
  xcsBrowseIniCallback(uyl.c_str(), xcsBROWSE_UPDATE, &copy, nullptr, dropStanzasOf);
  std::string dir = qmgrPath(name);
  // FTW_DEPTH hands over contents before their directory, as removeEntry needs; FTW_PHYS has a
  // symbolic link removed itself instead of followed to its target.
  if (::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool qmgrRunning(const std::string& name, long* pid) {
  std::string path = qmgrPath(name) + "/qmgr.lock";
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The shared lock is refused while another process holds an exclusive one, yet two of these
  // probes don't block each other. If it is granted, closing the descriptor releases it. A missing
  // lock file has already returned false above.
  bool running = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  if (running && pid) {
    // Reading one byte less than the zeroed buffer keeps the text terminated for strtol.
    char buf[32] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    *pid = n > 0 ? std::strtol(buf, nullptr, 10) : 0;
  }
  ::close(fd);
  return running;
}

}  // namespace xkqm
