// The process's trace file: opening, closing, wrapping by size or generation, and the one
// append path that every record takes.
//
// Writers hold the shared side of the swap lock from reading the descriptor to the end of
// their writev; open, close and wrap hold the exclusive side. So no thread ever writes with a
// descriptor that another thread has closed (and the kernel may have handed to another file).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cs_control.h"
#include "pvdr.h"
#include "system_call_report.h"
#include "trace_control.h"
#include "trace_layouts.h"
#include "xk_config.h"

namespace {

constexpr mode_t kTraceFileMode = 0660;

pthread_rwlock_t g_locks[2] = {PTHREAD_RWLOCK_INITIALIZER, PTHREAD_RWLOCK_INITIALIZER};
pthread_rwlock_t* g_swap = &g_locks[0];
bool g_open_failed = false;
// Set while this thread holds the exclusive side: the records it writes meanwhile (a report
// of a failed open, a signal handler's text) are dropped instead of asking for the shared side
// of a lock this thread holds. Initial-exec, so a signal handler may read it.
__thread bool t_swapping __attribute__((tls_model("initial-exec"))) = false;

// A fork while another thread holds the lock must not leave the child's lock taken. The
// child goes on with the other lock of the pair, made fresh, rather than unlocking: a write
// lock records its holder's thread id, which the child's only thread does not have, so an
// unlock there would be taken for a reader's and leave the lock held for good.
void lock_for_fork() { pthread_rwlock_wrlock(g_swap); }
void unlock_in_parent() { pthread_rwlock_unlock(g_swap); }
void fresh_lock_in_child() {
  pthread_rwlock_t* other = g_swap == &g_locks[0] ? &g_locks[1] : &g_locks[0];
  pthread_rwlock_init(other, nullptr);
  g_swap = other;
}
pthread_once_t g_atfork_once = PTHREAD_ONCE_INIT;
void register_atfork() { pthread_atfork(lock_for_fork, unlock_in_parent, fresh_lock_in_child); }

int current_fd(const CSCtrlBlock* c) { return __atomic_load_n(&c->xihTraceFd, __ATOMIC_ACQUIRE); }
void publish_fd(CSCtrlBlock* c, int fd) { __atomic_store_n(&c->xihTraceFd, fd, __ATOMIC_RELEASE); }

class ExclusiveSwap {
 public:
  ExclusiveSwap() {
    pthread_once(&g_atfork_once, register_atfork);
    pthread_rwlock_wrlock(g_swap);
    t_swapping = true;
  }
  ~ExclusiveSwap() {
    t_swapping = false;
    pthread_rwlock_unlock(g_swap);
  }
  ExclusiveSwap(const ExclusiveSwap&) = delete;
  ExclusiveSwap& operator=(const ExclusiveSwap&) = delete;
};

// The shared side, for a writer or a look at the current file; false when not taken.
class SharedSwap {
 public:
  SharedSwap() : held_(!t_swapping && pthread_rwlock_rdlock(g_swap) == 0) {}
  ~SharedSwap() {
    if (held_) pthread_rwlock_unlock(g_swap);
  }
  SharedSwap(const SharedSwap&) = delete;
  SharedSwap& operator=(const SharedSwap&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// Opens the trace file named in the control block; -1 on failure (errno kept).
int open_named_file(const CSCtrlBlock* c) {
  int fd = open(c->xihTraceFile, O_WRONLY | O_APPEND | O_NONBLOCK | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                kTraceFileMode);
  if (fd >= 0) fchmod(fd, kTraceFileMode);  // whatever the umask
  return fd;
}

// The previous generation's name: the trace file name with its last letter made 'S'.
bool copy_name(const CSCtrlBlock* c, char* out, size_t size) {
  size_t n = strnlen(c->xihTraceFile, sizeof c->xihTraceFile);
  if (n == 0 || n >= size) return false;
  memcpy(out, c->xihTraceFile, n + 1);
  out[n - 1] = 'S';
  return true;
}

// Under the exclusive lock: keep the current file as the .TRS copy and start a new one. The
// new descriptor is published before the old one is closed.
void wrap_locked(CSCtrlBlock* c) {
  int old = current_fd(c);
  if (old < 0) return;
  xtrCopyTraceFile();
  int fresh = open_named_file(c);
  if (fresh < 0) return;  // tracing goes on in the old file
  publish_fd(c, fresh);
  close(old);
}

// Is a new file due? Generation first, then size.
// The size limit and slot change under no lock when the trace status is set up again; the
// wrap word is written by other processes.
bool wrap_due(const CSCtrlBlock* c, int fd) {
  uint32_t max = __atomic_load_n(&c->xihTraceMaxSize, __ATOMIC_RELAXED);
  if (max == 0) return false;
  const auto* seg = static_cast<const xtrControlSegment*>(c->xihTraceSegment);
  uint32_t slot = __atomic_load_n(&c->xihTraceSlot, __ATOMIC_RELAXED);
  if (seg != nullptr && slot < xtrCONTROL_SLOTS &&
      c->xihTraceWrapSeen < __atomic_load_n(&seg->slot[slot].wrapWord, __ATOMIC_RELAXED))
    return true;
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_size >= off_t(max);
}

}  // namespace

namespace xk {

bool trace_open_has_failed() { return __atomic_load_n(&g_open_failed, __ATOMIC_RELAXED); }

void trace_file_name(char* out, size_t size, unsigned long pid) {
  snprintf(out, size, "%s/trace/VDX%lu.TRC", XK_DATA_ROOT, pid);
}

void trace_file_append(const struct iovec* pieces, int count) {
  const CSCtrlBlock* c = CSCtrl;
  if (c == nullptr || current_fd(c) < 0) return;
  SharedSwap lock;
  if (!lock.held()) return;
  int fd = current_fd(c);
  if (fd >= 0) {
    ssize_t rc;
    do rc = writev(fd, pieces, count);
    while (rc < 0 && errno == EINTR);
  }
}

}  // namespace xk

extern "C" {

xecReturnCode xtrOpenTraceFile(void) {
  CSCtrlBlock* c = CSCtrl;
  if (c == nullptr) return 0;
  ExclusiveSwap lock;
  if (current_fd(c) >= 0) return 0;
  xk::trace_file_name(c->xihTraceFile, sizeof c->xihTraceFile, (unsigned long)getpid());
  int fd = open_named_file(c);
  if (fd < 0) {
    int error = errno;
    __atomic_store_n(&g_open_failed, true, __ATOMIC_RELAXED);
    xk::reportSystemCallFailure(xk::fn::xtrOpenTraceFile, 50, "open", error, 0);
    return 0;
  }
  publish_fd(c, fd);
  return 0;
}

xecReturnCode xtrCloseTraceFile(void) {
  CSCtrlBlock* c = CSCtrl;
  if (c == nullptr) return 0;
  ExclusiveSwap lock;
  int fd = current_fd(c);
  if (fd >= 0) {
    publish_fd(c, -1);
    close(fd);
  }
  return 0;
}

xecReturnCode xtrCheckTraceFile(void) {
  CSCtrlBlock* c = CSCtrl;
  if (c == nullptr) return 0;
  if (current_fd(c) < 0) return 0;
  {
    // A first look under the shared side: the descriptor it examines stays this file's.
    SharedSwap look;
    int fd = current_fd(c);
    if (!look.held() || fd < 0 || !wrap_due(c, fd)) return 0;
  }
  ExclusiveSwap lock;
  int fd = current_fd(c);  // another thread may have wrapped meanwhile
  if (fd < 0 || !wrap_due(c, fd)) return 0;
  const auto* seg = static_cast<const xtrControlSegment*>(c->xihTraceSegment);
  uint32_t slot = __atomic_load_n(&c->xihTraceSlot, __ATOMIC_RELAXED);
  if (seg != nullptr && slot < xtrCONTROL_SLOTS)
    c->xihTraceWrapSeen = __atomic_load_n(&seg->slot[slot].wrapWord, __ATOMIC_RELAXED);
  wrap_locked(c);
  return 0;
}

xecReturnCode xtrCopyTraceFile(void) {
  const CSCtrlBlock* c = CSCtrl;
  char copy[sizeof c->xihTraceFile];
  if (c == nullptr || !copy_name(c, copy, sizeof copy)) return 0;
  // rename replaces an older copy in one step; if it fails the trace file stays where it is.
  rename(c->xihTraceFile, copy);
  return 0;
}

}  // extern "C"
