// Catalogue messages on standard error and in a subpool's error log.
//
// The log is three files in the subpool's errors directory; VDXERR01.LOG is the newest. An
// entry is written while this process holds locks on all three files (taken 3, 2, 1), so
// appends and rotations of different processes never overlap. The locks are open-file locks,
// which keep the threads of one process apart as well, so no thread mutex is needed (a report
// written while a thread-mutex latch is held can log safely). A lock taken after a wait is
// kept only when its file is still the one that carries the name: the holder may have rotated.
#include "error_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cs_control.h"
#include "datetime.h"
#include "message_catalogue.h"
#include "name_tables.h"
#include "process_query.h"
#include "pvdr.h"
#include "return_codes.h"
#include "storage.h"
#include "subpool_handles.h"
#include "system_call_report.h"
#include "thread_block.h"
#include "trace.h"
#include "xk_config.h"

namespace {

// The fetch is limited to kMessageLength, two bytes less than the storage. The same 6001 bytes
// also bound each prepared signal entry, which has to hold the message, its sections, the headings
// and the separator together.
constexpr uint32_t kBufferSize = 6001;
constexpr uint32_t kMessageLength = 5999;
constexpr mode_t kFileMode = 0660;
constexpr mode_t kDirectoryMode = 0770;
constexpr int kFiles = 3;
constexpr long kDefaultRotation = 256000;
constexpr long kLargestRotation = 1000000;
constexpr uint32_t kExplanationHeading = 0x6160;
constexpr uint32_t kResponseHeading = 0x6161;
constexpr uint32_t kSubpoolDataPath = 6;

// Matches whole values, not bit masks: 0xF0000010 passes, but a combination such as 0xF0000011 is
// refused. The five 0xF000000x values are not told apart later; each of them leads to the error
// log.
bool valid_destination(uint32_t d) {
  switch (d) {
    case xcsDEST_STDERR: case xcsDEST_STDERR_STAMPED: case 0xF0000001u: case 0xF0000002u:
    case 0xF0000004u: case 0xF0000008u: case 0xF0000010u:
      return true;
    default:
      return false;
  }
}

bool to_stderr(uint32_t d) { return d == xcsDEST_STDERR || d == xcsDEST_STDERR_STAMPED; }

// Unset, "0" and text that does not start with a number all give 0 from atol and so the default of
// 256000. A negative or too large value becomes 1000000, while a small one is taken as it stands:
// "5000" rotates once the file is over 5000 bytes.
long rotation_size() {
  const char* value = getenv("XKMAXERRORLOGSIZE");
  long size = value != nullptr ? atol(value) : 0;
  if (size == 0) return kDefaultRotation;
  if (size > kLargestRotation || size < 0) return kLargestRotation;
  return size;
}

// The subpool's errors directory, without a trailing "/@ipcc".
xecReturnCode log_directory(HSUBPOOL subpool, char* out, size_t size) {
  char path[1024];
  // Without a control block there is no subpool to ask for its path, so the log goes under the
  // data root whatever handle was passed.
  if (CSCtrl == nullptr) {
    snprintf(path, sizeof path, "%s", XK_DATA_ROOT);
  } else {
    // In: the room, one byte short of the array so that a terminator fits. Out: the length of the
    // value, which is clamped below before it is used as an index.
    uint16_t length = sizeof path - 1;
    memset(path, 0, sizeof path);
    xecReturnCode rc = xcsQueryValueForSubpool(subpool, kSubpoolDataPath, path, &length);
    if (rc != 0) return rc;
    path[length < sizeof path ? length : sizeof path - 1] = '\0';
  }
  size_t n = strlen(path);
  // The length test keeps path + n - 6 inside the array for short paths. "/data/SP1/@ipcc" becomes
  // "/data/SP1", and the result is "/data/SP1/errors".
  if (n > 5 && strcmp(path + n - 6, "/@ipcc") == 0) path[n - 6] = '\0';
  snprintf(out, size, "%s/errors", path);
  return 0;
}

void make_directory(const char* dir) {
  // An existing directory also ends here, so its mode is left as it was found. Other failures are
  // not reported at this point; they show up when the log files are opened.
  if (mkdir(dir, kDirectoryMode) != 0) return;
  // The mode is set through a descriptor opened with O_NOFOLLOW, so it cannot land on the target
  // of a symbolic link that has taken the directory's name.
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    fchmod(fd, kDirectoryMode);  // whatever the umask
    close(fd);
  }
}

void file_name(char* out, size_t size, const char* dir, int number) {
  snprintf(out, size, "%s/VDXERR%2.2u.LOG", dir, (unsigned)number);
}

// Device and inode together identify a file. A name that no longer exists also gives false, which
// makes the caller open again and so create the file.
bool same_file(int fd, const char* path) {
  struct stat open_, named;
  return fstat(fd, &open_) == 0 && stat(path, &named) == 0 && open_.st_dev == named.st_dev &&
         open_.st_ino == named.st_ino;
}

void report_file_call(uint32_t probe, const char* call, int error, const char* name) {
  xcsDumpList* list = nullptr;
  xcsBuildDumpPtr(&list, xcsDUMP_NEW, "File Name", name, uint16_t(strlen(name) + 1));
  xk::reportSystemCallFailure(xk::fn::xcsDisplayMessageForSubpool, probe, call, error, 0, list);
}

// Owns the descriptors and locks of one log entry. Slot number - 1 belongs to file number, and -1
// marks a slot with nothing to unlock, so the destructor can clean up after an open_all that
// stopped half way.
class LogFiles {
 public:
  ~LogFiles() { release(); }

  // Opens and locks the three files, rotating first when VDXERR01.LOG has grown too large.
  xecReturnCode open_all(HSUBPOOL subpool) {
    char dir[1100];
    xecReturnCode rc = log_directory(subpool, dir, sizeof dir);
    if (rc != 0) return rc;
    make_directory(dir);
    for (;;) {
      // Every writer takes the locks in this same order; two writers using different orders could
      // each hold a file the other waits for.
      for (int number = kFiles; number >= 1; --number) {
        rc = open_locked(dir, number);
        if (rc != 0) return rc;
      }
      struct stat st;
      // The size is tested before the entry is written: a file of exactly 256000 bytes still takes
      // one more entry, and the next writer rotates it. A failing fstat counts as no need to
      // rotate.
      if (fstat(fd_[0], &st) != 0 || st.st_size <= rotation_size()) return 0;
      // The renames happen under all three locks. Afterwards the descriptors still refer to the
      // renamed files, so they are released and the loop opens the names afresh, creating a new
      // VDXERR01.LOG.
      rc = rotate(dir);
      release();
      if (rc != 0) return rc;
    }
  }

  int newest() const { return fd_[0]; }

  // Unlocks from where this entry started, newest last, and closes.
  void release() {
    for (int i = kFiles - 1; i >= 0; --i) {
      if (fd_[i] < 0) continue;
      struct flock range = {};
      range.l_type = F_UNLCK;
      range.l_whence = SEEK_SET;
      // The file has grown by the entry since it was locked, so the start must be the remembered
      // one; unlocking from the present end would leave the earlier part of the range locked.
      range.l_start = start_[i];
      // An explicit unlock takes effect even if a forked child still has a copy of the descriptor,
      // whereas close alone would then keep the lock alive.
      if (fcntl(fd_[i], F_OFD_SETLK, &range) != 0) {
        XMSA m = xk::emptyInserts();
        xcsPVDR(xk::fn::xcsDisplayMessageForSubpool, 13, xecF_E_UNEXPECTED_SYSTEM_RC, m,
                nullptr, 0);
      }
      close(fd_[i]);
      fd_[i] = -1;
    }
  }

 private:
  xecReturnCode open_locked(const char* dir, int number) {
    char name[1200];
    file_name(name, sizeof name, dir, number);
    int& fd = fd_[number - 1];
    for (;;) {
      // O_APPEND puts each write at the end of the file at that moment, even if another process
      // added to it after the end was measured below.
      do fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
      while (fd < 0 && errno == EINTR);
      if (fd < 0) {
        report_file_call(1, "open", errno, name);
        return xecF_E_UNEXPECTED_SYSTEM_RC;
      }
      off_t end = lseek(fd, 0, SEEK_END);
      if (end < 0) return fail_short(fd, 11);
      struct flock range = {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      // With l_len left at 0 the range has no upper end, so any two such locks overlap whatever
      // their starts: one from 5000 and one from 5600 both cover everything from 5600 on. Writers
      // that measured different ends therefore still exclude each other.
      range.l_start = end;  // to the end of file and beyond
      int rc;
      do rc = fcntl(fd, F_OFD_SETLKW, &range);
      while (rc != 0 && errno == EINTR);
      if (rc != 0) return fail_short(fd, 10);
      // A rotation while we waited renamed the file under us: lock the current one instead.
      if (!same_file(fd, name)) {
        // Closing also drops the lock just obtained on the renamed file.
        close(fd);
        continue;
      }
      start_[number - 1] = end;
      fchmod(fd, kFileMode);
      return 0;
    }
  }

  // Takes the slot by reference and resets it to -1, so that release() does not close the same
  // descriptor number again. Locks already taken on the other files are left to the destructor.
  xecReturnCode fail_short(int& fd, uint32_t probe) {
    close(fd);
    fd = -1;
    xcsPVDR(xk::fn::xcsDisplayMessageForSubpool, probe, xecF_E_UNEXPECTED_SYSTEM_RC,
            xk::emptyInserts(), nullptr, 0);
    return xecF_E_UNEXPECTED_SYSTEM_RC;
  }

  xecReturnCode rotate(const char* dir) {
    // Works from the oldest down: 02 replaces 03, then 01 becomes 02. The other order would
    // overwrite 02 before it had been moved. The former contents of 03 are lost.
    for (int number = kFiles - 1; number >= 1; --number) {
      char from[1200], to[1200];
      file_name(from, sizeof from, dir, number);
      file_name(to, sizeof to, dir, number + 1);
      if (rename(from, to) == 0 || errno == ENOENT) continue;
      // Saved first, because building the dump list may change errno.
      int error = errno;
      xcsDumpList* list = nullptr;
      xcsBuildDumpPtr(&list, xcsDUMP_NEW, "Old File Name", from, uint16_t(strlen(from) + 1));
      xcsBuildDumpPtr(&list, xcsDUMP_ADD, "New File Name", to, uint16_t(strlen(to) + 1));
      xk::reportSystemCallFailure(xk::fn::xcsDisplayMessageForSubpool, 2, "rename", error, 0, list);
      return xecF_E_UNEXPECTED_SYSTEM_RC;
    }
    return 0;
  }

  int fd_[kFiles] = {-1, -1, -1};
  off_t start_[kFiles] = {0, 0, 0};
};

}  // namespace

// Writes the whole length, going on after short writes: of 500 bytes, a write that takes 300 is
// followed by one for the remaining 200. A failure is reported here as well as returned. The
// report may itself try to log, which t_writing_log stops when the descriptor is the log.
extern "C" xecReturnCode xeiWrite(int fd, const void* data, uint32_t length) {
  lseek(fd, 0, SEEK_END);
  const auto* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full device.
      xk::reportSystemCallFailure(xk::fn::xcsDisplayMessageForSubpool, 3, "write",
                                  n < 0 ? errno : ENOSPC, 0);
      return xecF_E_UNEXPECTED_SYSTEM_RC;
    }
    p += n;
    length -= uint32_t(n);
  }
  return 0;
}

namespace {

void write_piece(int fd, const char* text) { xeiWrite(fd, text, uint32_t(strlen(text))); }

// The section headings, fetched before the log is locked: no catalogue work (which may start
// the services and report) happens while this thread holds the log's locks.
struct Headings {
  char explanation[100] = "";
  char response[100] = "";
};

void fetch_heading(uint32_t id, char* out, uint32_t size) {
  xecReturnCode rc = xcsGetMessage(id, xcsMSG_NO_PREFIX, xk::emptyInserts(), out, size, nullptr, nullptr);
  // The top byte of a return code is its severity. Below 0x20 the text is still usable; from there
  // on the heading is dropped and the section appears without one.
  if ((rc >> 24) >= 0x20) out[0] = '\0';
}

// An entry after its date line: the message, its explanation and response under their
// headings, and a separator line.
std::string compose_entry(const char* message, const char* explanation, const char* response,
                          const Headings& headings) {
  // The three texts must not be null; an empty explanation or response leaves out its section
  // together with the heading.
  std::string entry = message;
  if (explanation[0] != '\0' || response[0] != '\0') entry += "\n";
  if (explanation[0] != '\0') entry.append(headings.explanation).append(explanation);
  if (response[0] != '\0') entry.append(headings.response).append(response);
  entry.append(79, '-').append("\n");
  return entry;
}

void write_entry(int fd, const char* message, const char* explanation, const char* response,
                 const Headings& headings) {
  char date[128], time[128];
  // If the clock query fails, the entry is still written, only without its date line.
  if (xcsQueryDateTime2(xcsZONE_LOCAL, date, time, sizeof date, sizeof time) == 0) {
    char line[260];
    snprintf(line, sizeof line, "%s%s\n", date, time);
    write_piece(fd, line);
  }
  std::string entry = compose_entry(message, explanation, response, headings);
  xeiWrite(fd, entry.data(), uint32_t(entry.size()));
}

Headings headings_for(const char* explanation, const char* response) {
  Headings headings;
  if (explanation[0] != '\0')
    fetch_heading(kExplanationHeading, headings.explanation, sizeof headings.explanation);
  if (response[0] != '\0') fetch_heading(kResponseHeading, headings.response, sizeof headings.response);
  return headings;
}

// Set while this thread holds the log's locks: a report from inside the entry (a failing
// write, say) must not wait for locks its own thread holds.
thread_local bool t_writing_log = false;

xecReturnCode append_to_log(HSUBPOOL subpool, const char* message, const char* explanation,
                            const char* response) {
  // Refuses a nested entry instead of deadlocking: open-file locks taken through a second open
  // conflict even within one thread.
  if (t_writing_log) return xecE_E_NO_LOG_FILE;
  Headings headings = headings_for(explanation, response);
  t_writing_log = true;
  xecReturnCode rc;
  {
    // The inner block makes the destructor unlock and close while t_writing_log is still set,
    // because release() can raise a report too. A failed write is reported by xeiWrite and does
    // not change rc, which tells only whether the log could be opened.
    LogFiles files;
    rc = files.open_all(subpool);
    if (rc == 0) write_entry(files.newest(), message, explanation, response, headings);
  }
  t_writing_log = false;
  return rc;
}

// The codes with which xcsGetMessage still leaves a displayable text in the buffer, if a
// substituted or shortened one.
bool remembered(xecReturnCode rc) {
  return rc == xecE_W_DEFAULT_TEXT_SUBSTITUTED || rc == xecE_W_TEXT_TRUNCATED ||
         rc == xecE_E_MSG_FILE_CORRUPTED || rc == xecE_E_MSG_FILE_NOT_LOADED;
}

}  // namespace

// Fetches the message once and sends it either to standard error or to the subpool's log, never to
// both. A caller that wants both calls twice with different destinations.
extern "C" xecReturnCode xcsDisplayMessageForSubpool(HSUBPOOL subpool, uint32_t messageId,
                                                     XMSA inserts, uint32_t destination) {
  xk::FunctionTrace trace(xk::fn::xcsDisplayMessageForSubpool);
  if (XIHT* t = xihPeekThreadEntry()) {
    t->xihParmComponent = xk::fn::xcsDisplayMessageForSubpool.component;
    t->xihParmFunction = xk::fn::xcsDisplayMessageForSubpool.number;
    t->xihParmDetail = 0;
    xtr_parms("msgid:%8.8X a1:%8.8X a2:%8.8X c1:%.20s c2:%.20s c2:%.20s", messageId,
              inserts.arith1, inserts.arith2, inserts.comment1 ? inserts.comment1 : "(null)",
              inserts.comment2 ? inserts.comment2 : "(null)",
              inserts.comment3 ? inserts.comment3 : "(null)");
  }
  if (!valid_destination(destination)) return trace.exit(xecE_S_INVALID_MTYPE);
  void* storage = nullptr;
  xecReturnCode rc = xcsGetMem(xk::fn::xcsDisplayMessageForSubpool, kBufferSize, 0, &storage);
  if (rc != 0) return trace.exit(rc);
  char* text = static_cast<char*>(storage);
  bool stderrOnly = to_stderr(destination);
  uint32_t severity = messageId >> 24;
  // Only messages of severity 0x00 and 0x10 on standard error go without the prefix. 0x20009001
  // there begins with "VDX9001: ", and in the log every message has its prefix.
  uint32_t options = (stderrOnly && (severity == 0x00 || severity == 0x10) ? xcsMSG_NO_PREFIX
                                                                           : xcsMSG_PREFIX) |
                     xcsMSG_WRAP;
  char* explanation = nullptr;
  char* response = nullptr;
  // Null pointers make the fetch return the message section alone; standard error shows no
  // explanation or response.
  xecReturnCode fetched = xcsGetMessage(messageId, options, inserts, text, kMessageLength,
                                        stderrOnly ? nullptr : &explanation,
                                        stderrOnly ? nullptr : &response);
  xecReturnCode kept = 0;
  // A substitute or shortened text is still shown: its code is set aside in kept and rc stays 0.
  // At the end it turns into xecE_E_NO_DISP_MSG, unless writing to the log failed, in which case
  // that code is returned.
  if (remembered(fetched))
    kept = fetched;
  else
    rc = fetched;
  if (rc == 0 && stderrOnly) {
    if (destination == xcsDEST_STDERR) {
      fprintf(stderr, "%s", text);
    } else {
      char date[128] = "", time[128] = "";
      xcsQueryDateTime2(xcsZONE_LOCAL, date, time, sizeof date, sizeof time);
      fprintf(stderr, "%s %s %s", date, time, text);
    }
  } else if (rc == 0) {
    rc = append_to_log(subpool, text, explanation, response);
  }
  xcsFreeMem(xk::component::kCommonServices, storage);
  if (rc == 0 && kept != 0) rc = xecE_E_NO_DISP_MSG;
  return trace.exit(rc);
}

namespace {

constexpr int kSignalEntries = 2;
// Static storage filled in advance, so that writing the entries later needs no allocation,
// catalogue or conversion. An empty file name means nothing has been prepared.
char g_signal_log[1200] = "";
char g_signal_entries[kSignalEntries][kBufferSize] = {};

// Unlike xeiWrite it gives up silently: reporting would allocate and fetch messages, which a
// signal handler must not do.
void write_all(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= size_t(n);
  }
}

}  // namespace

namespace xk {

// Composes up to kSignalEntries entries for the mini subpool's log. Both arrays need count
// elements; elements beyond the second are ignored, and slots without a message are emptied.
void prepareSignalLogEntries(const uint32_t* messageIds, const XMSA* inserts, int count) {
  char dir[1100];
  if (log_directory(xcsIC_MINI_SUBPOOL, dir, sizeof dir) != 0) return;
  std::vector<char> text(kBufferSize);
  for (int i = 0; i < kSignalEntries; ++i) {
    g_signal_entries[i][0] = '\0';
    if (i >= count) continue;
    char* explanation = nullptr;
    char* response = nullptr;
    xecReturnCode rc = xcsGetMessage(messageIds[i], xcsMSG_PREFIX | xcsMSG_WRAP, inserts[i],
                                     text.data(), kMessageLength, &explanation, &response);
    // The slot was cleared above, so a message that could not be fetched leaves an empty entry,
    // which the writer skips.
    if (rc != 0 && !remembered(rc)) continue;
    std::string entry = compose_entry(text.data(), explanation ? explanation : "",
                                      response ? response : "",
                                      headings_for(explanation ? explanation : "",
                                                   response ? response : ""));
    // Cuts the entry to 6000 characters; a cut loses the end, including the separator line.
    snprintf(g_signal_entries[i], kBufferSize, "%s", entry.c_str());
  }
  // Set last: during the first preparation a signal that arrives before this point finds no file
  // name and writes nothing, not half-made entries.
  file_name(g_signal_log, sizeof g_signal_log, dir, 1);
}

// Uses only open, write, close and strlen, which may be called from a signal handler. It takes no
// locks and never rotates, since waiting for a lock could hang the handler. dateLine comes from
// the caller without a newline and is repeated before each entry.
void writeSignalLogEntries(const char* dateLine) {
  if (g_signal_log[0] == '\0') return;
  int fd = open(g_signal_log, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return;
  for (const char* entry : g_signal_entries) {
    if (entry[0] == '\0') continue;
    write_all(fd, dateLine, strlen(dateLine));
    write_all(fd, "\n", 1);
    write_all(fd, entry, strlen(entry));
  }
  close(fd);
}

}  // namespace xk
