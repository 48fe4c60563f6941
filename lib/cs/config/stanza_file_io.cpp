// Opening, locking and the crash-safe edit of stanza files.
#include "stanza_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "access_rights.h"
#include "config_messages.h"
#include "pvdr.h"
#include "return_codes.h"
#include "system_call_report.h"
#include "trace.h"

namespace {

// Opens stanza files under a lock and carries out an edit that can be undone after a crash.
// Opening for an edit locks the file, puts back a backup left by an interrupted edit, copies the
// contents to a temporary file, forces that to disk and renames it to the backup name. The caller
// then overwrites the locked file in place, and closing cuts it at the current position, syncs it
// and removes the backup before the lock goes. A backup is thus the mark of an unfinished edit, so
// the order of these steps matters.
constexpr int kAttempts = 60;
constexpr mode_t kStanzaMode = 0664;

std::atomic<unsigned> retry_interval_ms{1000};
std::atomic<void (*)(xk::EditStep)> step_hook{nullptr};

void pause_before_retry() { usleep(useconds_t(retry_interval_ms.load()) * 1000u); }

std::string side_path(const char* name, uint32_t which) {
  return std::string(name) + (which == xufPATH_BACKUP ? ".bak" : ".tmp");
}

// Opens with retries, once per interval, giving up at once when the process has no descriptor
// left; -1 with errno set when it never succeeds.
int open_with_retries(const char* path, int flags, mode_t mode = 0) {
  for (int attempt = 1;; ++attempt) {
    int fd = open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno == EMFILE) {
      xtr_text("Too many open files");
      return -1;
    }
    // An absent file is not waited for, which lets xufRecover learn at once that there is no
    // backup.
    if (errno == ENOENT && !(flags & O_CREAT)) return -1;
    // 60 attempts mean 59 waits, so at the default interval of 1000 ms a caller is held for about
    // 59 seconds before it sees the failure.
    if (attempt == kAttempts) return -1;
    int saved = errno;
    pause_before_retry();
    errno = saved;
  }
}

bool lock_with_retries(int fd, short type) {
  // The zeroed l_len stretches the lock to the end of the file however far it grows, and
  // open-file-description locks require l_pid to be 0.
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  for (int attempt = 1;; ++attempt) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (attempt == kAttempts) return false;
    pause_before_retry();
  }
}

// Takes over the descriptor: on failure it is closed here, so the caller has nothing left to
// close.
FILE* stream_of(int fd, const char* mode) {
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

void report_call(xk::XkFunction function, uint32_t probe, const char* call, int err) {
  xk::reportSystemCallFailure(function, probe, call, err, uint32_t(err));
}

// fflush has to come first, because fsync knows nothing of text still in the stream's buffer.
bool flush_to_disk(FILE* f) { return fflush(f) == 0 && fsync(fileno(f)) == 0; }

}  // namespace

namespace xk {

void setStanzaRetryInterval(unsigned milliseconds) { retry_interval_ms = milliseconds; }
void setStanzaEditStepHook(void (*hook)(EditStep)) { step_hook = hook; }
void editStepReached(EditStep s) {
  if (auto hook = step_hook.load()) hook(s);
}

}  // namespace xk

extern "C" {

void xufGetStanzaPath(const char* name, char* out, uint32_t which) {
  if (which != xufPATH_BACKUP && which != xufPATH_TEMP) return;
  std::string p = side_path(name, which);
  std::memcpy(out, p.c_str(), p.size() + 1);
}

uint32_t xufHasAccessToStanzaFile(const char* path, uint32_t wanted) {
  xk::FunctionTrace trace(xk::fn::xufHasAccessToStanzaFile);
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  if ((wanted & xufACCESS_READ) && xufCheckEffectiveRights(path, xufRIGHT_READ) != 0) return 0;
  if ((wanted & xufACCESS_WRITE) && xufCheckEffectiveRights(path, xufRIGHT_WRITE) != 0) return 0;
  if ((wanted & xufACCESS_GROUP) && geteuid() != 0 && !xk::processInGroup(st.st_gid)) return 0;
  return 1;
}

uint32_t xufSetStanzaAccess(int fd, mode_t mode, gid_t gid) {
  xk::FunctionTrace trace(xk::fn::xufSetStanzaAccess);
  // fchmod ignores the umask, unlike the mode given to open, and the uid of -1 leaves the owner
  // unchanged.
  if (fchmod(fd, 0774) != 0 || fchmod(fd, mode) != 0 || fchown(fd, uid_t(-1), gid) != 0) return 0;
  return 1;
}

xecReturnCode xufOpenIniRead(const char* name, FILE** in) {
  xk::FunctionTrace trace(xk::fn::xufOpenIniRead);
  *in = nullptr;
  struct stat st;
  // Absence gets its own code here, because the access check below also answers 0 for a file that
  // is not there.
  if (stat(name, &st) != 0 && errno == ENOENT) return trace.exit(xecU_E_INI_FILE_NOT_FOUND);
  if (!xufHasAccessToStanzaFile(name, xufACCESS_READ)) return trace.exit(xecU_W_INI_ACCESS_DENIED);
  int fd = open_with_retries(name, O_RDONLY);
  if (fd < 0) {
    report_call(xk::fn::xufOpenIniRead, 1, "fopen", errno);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  if (!lock_with_retries(fd, F_RDLCK)) {
    close(fd);
    return trace.exit(xecU_W_COULDNT_LOCK_INI_FILE);
  }
  *in = stream_of(fd, "r");
  return trace.exit(*in ? 0 : xecU_E_INI_FILE_ERROR);
}

xecReturnCode xufCloseIniRead(FILE* in) {
  xk::FunctionTrace trace(xk::fn::xufCloseIniRead);
  return trace.exit(fclose(in) == 0 ? 0 : xecU_E_INI_FILE_ERROR);
}

// Copies from the offset to the end of the source and leaves the target positioned behind the last
// byte written, which is where xufTruncateFile cuts.
uint32_t xufCopyPerm(FILE* from, long fromOffset, FILE* to, long toOffset) {
  xk::FunctionTrace trace(xk::fn::xufCopyPerm);
  uint32_t probe = 0;
  if (fseek(from, fromOffset, SEEK_SET) != 0) {
    probe = 1;
  } else if (fseek(to, toOffset, SEEK_SET) != 0) {
    probe = 2;
  } else {
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, from)) > 0) {
      if (fwrite(block, 1, n, to) != n) {
        probe = 3;
        break;
      }
    }
    // fread gives 0 at the end of the file and on an error alike; ferror tells them apart.
    if (!probe && ferror(from)) probe = 3;
  }
  if (!probe) return trace.exit(0);
  report_call(xk::fn::xufCopyPerm, probe, probe == 3 ? "fwrite" : "fseek", errno);
  fclose(from);
  fclose(to);
  return trace.exit(2);
}

xecReturnCode xufTruncateFile(const char*, FILE* file) {
  xk::FunctionTrace trace(xk::fn::xufTruncateFile);
  // Buffered text must reach the file before its length is set through the descriptor.
  if (fflush(file) != 0) {
    report_call(xk::fn::xufTruncateFile, 1, "fflush", errno);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  // The stream position becomes the new length. If 640 bytes were written over an old 900, ftell
  // gives 640 and the last 260 old bytes go. The stream must therefore stand at the end of what is
  // to stay.
  long end = ftell(file);
  if (end < 0 || ftruncate(fileno(file), end) != 0 || fsync(fileno(file)) != 0) {
    report_call(xk::fn::xufTruncateFile, 2, "ftruncate", errno);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  return trace.exit(0);
}

xecReturnCode xufRemoveFile(const char* name, FILE* stream) {
  xk::FunctionTrace trace(xk::fn::xufRemoveFile);
  xecReturnCode rc = 0;
  if (stream && fclose(stream) != 0) rc = xecU_E_INI_FILE_ERROR;
  // Removing the backup completes the edit, since the next one then finds nothing to put back. A
  // backup already gone is no failure.
  if (unlink(side_path(name, xufPATH_BACKUP).c_str()) != 0 && errno != ENOENT) {
    report_call(xk::fn::xufRemoveFile, 1, "unlink", errno);
    rc = xecU_E_INI_FILE_ERROR;
  }
  return trace.exit(rc);
}

// Needs the exclusive lock on the file: the backup of an editor still at work looks just like an
// abandoned one.
xecReturnCode xufRecover(const char* name, FILE* file) {
  xk::FunctionTrace trace(xk::fn::xufRecover);
  std::string bak = side_path(name, xufPATH_BACKUP);
  int fd = open_with_retries(bak.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return trace.exit(0);
    report_call(xk::fn::xufRecover, 1, "fopen", errno);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  FILE* backup = stream_of(fd, "r");
  if (!backup) return trace.exit(xecU_E_INI_FILE_ERROR);
  // The file stays open and locked throughout, so no other editor can slip in between.
  if (xufCopyPerm(backup, 0, file, 0) != 0) return trace.exit(xecU_E_INI_FILE_ERROR);
  xecReturnCode rc = xufTruncateFile(name, file);
  if (rc == 0) rc = xufRemoveFile(name, backup);
  else fclose(backup);
  rewind(file);
  return trace.exit(rc);
}

xecReturnCode xufOpenIniEdit(const char* name, FILE** file, FILE** backup) {
  xk::FunctionTrace trace(xk::fn::xufOpenIniEdit);
  *file = *backup = nullptr;
  struct stat st;
  bool exists = stat(name, &st) == 0;
  if (!exists && errno != ENOENT) {
    report_call(xk::fn::xufOpenIniEdit, 1, "stat", errno);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  if (exists && !xufHasAccessToStanzaFile(name, xufACCESS_READ | xufACCESS_WRITE | xufACCESS_GROUP)) {
    XMSA inserts = xk::emptyInserts();
    inserts.comment1 = name;
    xcsPVDR(xk::fn::xufOpenIniEdit, 2, xecU_W_INI_ACCESS_DENIED, inserts, nullptr, 0);
    return trace.exit(xecU_W_INI_ACCESS_DENIED);
  }
  int fd = open_with_retries(name, exists ? O_RDWR : O_RDWR | O_CREAT, kStanzaMode);
  if (fd < 0) {
    report_call(xk::fn::xufOpenIniEdit, 1, "fopen", errno);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  if (!exists) {
    // The umask may have trimmed the mode given to open; with 022, for example, 0664 would have
    // become 0644.
    fchmod(fd, kStanzaMode);
    xtr_text("StanzaFile created");
  }
  if (!lock_with_retries(fd, F_WRLCK)) {
    close(fd);
    return trace.exit(xecU_W_COULDNT_LOCK_INI_FILE);
  }
  FILE* f = stream_of(fd, "r+");
  if (!f) return trace.exit(xecU_E_INI_FILE_ERROR);
  xk::editStepReached(xk::EditStep::locked);
  if (exists) {
    xecReturnCode rc = xufRecover(name, f);
    if (rc != 0) {
      fclose(f);
      return trace.exit(rc);
    }
  }
  // Asks the open file again, so that the group is also known for a file created just now; the
  // copy is given the same group.
  if (fstat(fd, &st) != 0) {
    report_call(xk::fn::xufOpenIniEdit, 3, "fstat", errno);
    fclose(f);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }

  // The copy is made under a fresh name that nobody else can have planted.
  std::string tmp = side_path(name, xufPATH_TEMP);
  // A temporary file left by an interrupted edit would make the O_EXCL open below fail.
  unlink(tmp.c_str());
  int tfd = open_with_retries(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kStanzaMode);
  if (tfd < 0) {
    report_call(xk::fn::xufOpenIniEdit, 4, "fopen", errno);
    fclose(f);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  if (!xufSetStanzaAccess(tfd, kStanzaMode, st.st_gid)) {
    close(tfd);
    unlink(tmp.c_str());
    fclose(f);
    return trace.exit(xecU_W_INI_ACCESS_DENIED);
  }
  FILE* t = stream_of(tfd, "w+");
  if (!t) {
    fclose(f);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  xk::editStepReached(xk::EditStep::temp_created);
  if (xufCopyPerm(f, 0, t, 0) != 0) return trace.exit(xecU_E_INI_FILE_ERROR);
  // The copy must be on disk before it gets the backup name, because recovery takes a file of that
  // name to be complete.
  if (!flush_to_disk(t)) {
    report_call(xk::fn::xufOpenIniEdit, 5, "fflush", errno);
    fclose(t);
    fclose(f);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  xk::editStepReached(xk::EditStep::temp_copied);

  std::string bak = side_path(name, xufPATH_BACKUP);
  // The rename lets the backup appear whole or not at all. The stream t stays on the same file, so
  // from here on it reads the backup.
  if (rename(tmp.c_str(), bak.c_str()) != 0) {
    int err = errno;
    fclose(t);
    fclose(f);
    if (err == EEXIST || err == ENOTEMPTY) {
      XMSA inserts = xk::emptyInserts();
      inserts.comment1 = tmp.c_str();
      inserts.comment2 = bak.c_str();
      xk::showConfigMessage(xecU_E_INI_FILE_USER_ERROR, inserts);
      return trace.exit(xecU_E_INI_FILE_USER_ERROR);
    }
    if (err != ENOENT) report_call(xk::fn::xufOpenIniEdit, 8, "rename", err);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  xk::editStepReached(xk::EditStep::backup_renamed);
  // Both streams stand at the end after the copy. The caller reads the backup from its start and
  // writes over the old text, which has not been cut yet.
  rewind(f);
  rewind(t);
  *file = f;
  *backup = t;
  return trace.exit(0);
}

xecReturnCode xufCloseIniEdit(const char* name, uint32_t option, FILE* file, FILE* backup) {
  xk::FunctionTrace trace(xk::fn::xufCloseIniEdit);
  if (!file || !backup) {
    XMSA inserts = xk::emptyInserts();
    inserts.comment1 = "Invalid file ptrs - passed in to xufCloseIniEdit";
    xcsPVDR(xk::fn::xufCloseIniEdit, 1, xecU_E_INI_FILE_ERROR, inserts, nullptr, 0);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  if (option == xufRESTORE_OLD || option == xufABANDON) {
    // Both options put the old contents back. The copy leaves the file positioned at their end, so
    // the truncation below removes whatever the new text had beyond that.
    if (xufCopyPerm(backup, 0, file, 0) != 0) return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  xecReturnCode rc = xufTruncateFile(name, file);
  if (rc != 0) {
    // The ".bak" stays, so the next edit puts the old contents back.
    fclose(backup);
    fclose(file);
    return trace.exit(rc);
  }
  xk::editStepReached(xk::EditStep::truncated);
  rc = xufRemoveFile(name, backup);
  xk::editStepReached(xk::EditStep::backup_removed);
  // Closed last because this gives up the lock: an editor let in while the backup still existed
  // would restore it over the new contents.
  if (fclose(file) != 0) {
    report_call(xk::fn::xufCloseIniEdit, 2, "fclose", errno);
    rc = xecU_E_INI_FILE_ERROR;
  }
  return trace.exit(rc);
}

}  // extern "C"
