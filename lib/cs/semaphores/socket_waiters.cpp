// Socket waiters: the wake-up of the socket kinds of mutex and event by a connection to the
// waiting thread's own Unix-domain socket.
//
// A waiter's socket listens from the moment it is made, so a waker's connection waits in the
// backlog even when the waiter has not begun to poll yet. A connection is only a hint: a
// mutex waiter owns the mutex when the owner fields name it (the releaser writes them before
// it connects), so a connection left over from an earlier round never makes a second owner,
// and a wake-up whose connect failed is still found at the waiter's next owner check. Those
// checks also find an owner that died: its mutex is handed on for it, with the warning for the
// next owner.
#include "socket_waiters.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cs_control.h"
#include "holder_liveness.h"
#include "return_codes.h"
#include "semaphore_list.h"
#include "subpool_memory.h"
#include "thread_block.h"
#include "trace.h"
#include "unexpected_rc_report.h"
#include "waiter_records.h"

namespace {

constexpr size_t kPathStorage = 1024;
constexpr int kBacklog = 16;
constexpr int32_t kOwnerCheckMs = 200;
constexpr int kRefusedTries = 1000;    // a full backlog clears quickly; a dead socket never does
constexpr size_t kWaitersOffset = 160;
constexpr uint32_t kForever = 0xFFFFFFFFu;

static_assert(kWaitersOffset + sizeof(HQC) <= xllSCB_SIZE &&
                  kWaitersOffset == offsetof(XLSB, xllSCBPthreadMutex),
              "the socket waiter list takes the place of the process-shared objects");

struct Me {
  uint32_t pid;
  uint32_t thread;
};

bool me(Me* out) {
  XIHT* t = xihQueryThreadEntry();
  if (t == nullptr) return false;
  *out = Me{uint32_t(xllOwnPid()), t->xihTid};
  return true;
}

int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

XIHQ* subpool_of(const XLSB* b) {
  XIHQ* q = nullptr;
  return xihHANDLEtoSUBPOOLFn(b->xllSCBSubpool, &q) == 0 ? q : nullptr;
}

// The socket address of a waiter; false when the path does not fit.
bool address_of(const XIHQ* q, uint32_t pid, uint32_t thread, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  int n = std::snprintf(a->sun_path, sizeof a->sun_path, "%s/qmgrs/%s/ssem/socket.%u.%u",
                        q->prefix, q->name, pid, thread);
  return n > 0 && size_t(n) < sizeof a->sun_path;
}

class SpinLock {
 public:
  explicit SpinLock(XLSB* b) : b_(b) {
    rc_ = xllSpinLockRequest(&b->xllSCBSpinLock, -1);
    if (rc_ == xecL_W_SEM_OWNER_DIED) rc_ = 0;  // the lock guards single stores
    held_ = rc_ == 0;
  }
  ~SpinLock() { release(); }
  void release() {
    if (held_) xllSpinLockRelease(&b_->xllSCBSpinLock);
    held_ = false;
  }
  void take() {
    if (held_) return;
    rc_ = xllSpinLockRequest(&b_->xllSCBSpinLock, -1);
    if (rc_ == xecL_W_SEM_OWNER_DIED) rc_ = 0;
    held_ = rc_ == 0;
  }
  xecReturnCode rc() const { return rc_; }

 private:
  XLSB* b_;
  xecReturnCode rc_;
  bool held_;
};

enum class Wake { Connected, Gone, GoneAfterTry, NoSocket, Failed };

// Connects to the waiter's socket and closes the connection at once.
Wake wake(const XIHQ* q, const XLTW* w, xk::XkFunction function) {
  sockaddr_un a{};
  if (!address_of(q, w->pid, w->thread, &a)) return Wake::Gone;
  int s = -1;
  do s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  while (s < 0 && errno == EINTR);
  if (s < 0) {
    xk::reportSystemCall(function, 2, "socket", errno);
    return Wake::NoSocket;
  }
  Wake result = Wake::Failed;
  for (int tried = 0;; ++tried) {
    if (::kill(pid_t(w->pid), 0) != 0 && errno != EPERM) {
      result = tried == 0 ? Wake::Gone : Wake::GoneAfterTry;
      break;
    }
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      result = Wake::Connected;
      break;
    }
    const int e = errno;
    if ((e == ECONNREFUSED || e == EAGAIN || e == EINTR) && tried < kRefusedTries) {
      usleep(1000);
      continue;
    }
    // No socket bound at the path: the waiter's thread has ended.
    if (e == ENOENT) {
      result = Wake::GoneAfterTry;
      break;
    }
    xk::reportSystemCall(function, 1, "connect", e);
    break;
  }
  ::close(s);
  return result;
}

// Hands a socket mutex on, the spin lock held: to the first waiter that lives (the owner
// fields name it before it is woken), else it becomes free.
void hand_on(XLSB* b, const XIHQ* q) {
  HQC* list = xllSocketWaiters(b);
  for (;;) {
    HQC first = *list;
    XLTW* w = xllWaiterOf(first);
    if (w == nullptr) {
      __atomic_store_n(&b->xllSCBOwningPID, 0u, __ATOMIC_RELEASE);
      __atomic_store_n(&b->xllSCBOwningTID, 0u, __ATOMIC_RELEASE);
      return;
    }
    if (w->pid == 0 || xllSetWaiterState(&w->state, xllWAITER_WOKEN) != 0) {
      xllRemoveFromList(first, list);
      continue;
    }
    __atomic_store_n(&b->xllSCBOwningTID, w->thread, __ATOMIC_RELEASE);
    __atomic_store_n(&b->xllSCBOwningPID, w->pid, __ATOMIC_RELEASE);
    xtr_text("Entering cma_connect");
    Wake r = wake(q, w, xk::fn::xllReleaseSocketMutex);
    if (r == Wake::NoSocket) {
      // Nobody could be woken now: the mutex stays free for the waiters' next owner checks,
      // and the live waiter keeps its record.
      w->state = xllWAITER_WAITING;
      __atomic_store_n(&b->xllSCBOwningPID, 0u, __ATOMIC_RELEASE);
      __atomic_store_n(&b->xllSCBOwningTID, 0u, __ATOMIC_RELEASE);
      return;
    }
    if (r == Wake::Gone || r == Wake::GoneAfterTry) {
      // Its process or thread went: the next in line.
      xllRemoveFromList(first, list);
      continue;
    }
    return;  // the woken waiter takes its record off the list
  }
}

bool owned_by(const XLSB* b, Me m) {
  return __atomic_load_n(&b->xllSCBOwningPID, __ATOMIC_ACQUIRE) == m.pid &&
         __atomic_load_n(&b->xllSCBOwningTID, __ATOMIC_ACQUIRE) == m.thread;
}

// The owner check of a waiter, the spin lock held: a mutex whose owner died is handed on for
// it, with the warning for the next owner; a free one with waiters goes to the first.
void check_owner(XLSB* b, const XIHQ* q) {
  uint32_t pid = __atomic_load_n(&b->xllSCBOwningPID, __ATOMIC_ACQUIRE);
  uint32_t thread = __atomic_load_n(&b->xllSCBOwningTID, __ATOMIC_ACQUIRE);
  if (pid != 0 && xllHolderAlive(pid_t(pid), 0, thread) != 0) return;
  if (pid != 0) __atomic_or_fetch(&b->xllSCBTakeOver, xllTAKEOVER_RELEASED, __ATOMIC_ACQ_REL);
  hand_on(b, q);
}

xecReturnCode owned_result(XLSB* b) {
  return __atomic_exchange_n(&b->xllSCBTakeOver, uint8_t(0), __ATOMIC_ACQ_REL) != 0
             ? xecL_W_SEM_OWNER_DIED
             : 0;
}

// Takes the connections that wait on the socket, so that none is taken for a later wake-up.
void drain(int s) {
  for (int32_t count = 1; count > 0 && xllSelectAcceptAndClose(s, 0, &count) == 0;) {
  }
}

int32_t left_of(uint32_t timeoutMs, int64_t deadline) {
  if (timeoutMs == kForever) return -1;
  int64_t left = deadline - now_ms();
  return left > 0 ? int32_t(left) : 0;
}

}  // namespace

extern "C" {

HQC* xllSocketWaiters(XLSB* block) {
  return reinterpret_cast<HQC*>(reinterpret_cast<uint8_t*>(block) + kWaitersOffset);
}

xecReturnCode xllFitSocketPathname(XIHQ* q, XIHT* t, uint32_t pid, uint32_t thread) {
  // The name is freed with the thread's block at its end (closeSubpoolSocketForThread), where
  // the storage service cannot be called: it is plain heap.
  char*& name = t->xihSocketNames[q->slot];
  std::free(name);
  name = nullptr;
  sockaddr_un a{};
  if (!address_of(q, pid, thread, &a)) return xecF_E_INVALID_PARAMETER;
  name = static_cast<char*>(std::malloc(kPathStorage));
  if (name == nullptr) {
    xk::reportUnexpectedRc(xk::fn::xllFitSocketPathname, 3, xecS_E_NO_MEM);
    return xecS_E_NO_MEM;
  }
  std::memcpy(name, a.sun_path, sizeof a.sun_path);
  return 0;
}

int xllOurSocket(XIHQ* q) {
  XIHT* t = xihQueryThreadEntry();
  if (t == nullptr || q == nullptr || q->slot >= XIHT_SOCKET_SLOTS) return -1;
  int& slot = t->xihSockets[q->slot];
  if (slot != -1) return slot;
  int s = -1;
  do s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  while (s < 0 && errno == EINTR);
  if (s < 0) {
    xk::reportSystemCall(xk::fn::xllOurSocket, 2, "socket", errno);
    return -1;
  }
  // Without its name the socket could be neither bound nor removed again.
  if (xllFitSocketPathname(q, t, uint32_t(xllOwnPid()), t->xihTid) != 0) {
    ::close(s);
    return -1;
  }
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, t->xihSocketNames[q->slot], sizeof a.sun_path);
  ::unlink(a.sun_path);
  const char* failed = nullptr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) failed = "bind";
  // Wakers must be able to connect; nobody outside the administration group may.
  else if (::fchmodat(AT_FDCWD, a.sun_path, 0660, AT_SYMLINK_NOFOLLOW) != 0) failed = "fchmod";
  else if (::listen(s, kBacklog) != 0) failed = "listen";
  if (failed != nullptr) {
    xk::reportSystemCall(xk::fn::xllOurSocket, std::strcmp(failed, "fchmod") == 0 ? 0 : 1, failed,
                         errno);
    ::close(s);
    closeSubpoolSocketForThread(q->slot, t);
    return -1;
  }
  slot = s;
  return s;
}

xecReturnCode xllSelectAcceptAndClose(int socket, int32_t timeoutMs, int32_t* count) {
  xk::FunctionTrace trace(xk::fn::xllSelectAcceptAndClose);
  *count = 0;
  const int64_t deadline = timeoutMs > 0 ? now_ms() + timeoutMs : 0;
  pollfd p{socket, POLLIN, 0};
  for (;;) {
    int wait = timeoutMs < 0 ? -1 : timeoutMs == 0 ? 0 : int(deadline - now_ms());
    if (wait < 0 && timeoutMs >= 0) wait = 0;
    int n = ::poll(&p, 1, wait);
    if (n > 0) break;
    if (n == 0) return trace.exit(0);
    if (errno != EINTR || timeoutMs == 0) {
      xk::reportSystemCall(xk::fn::xllSelectAcceptAndClose, 21, "select", errno);
      return trace.exit(xecSTOP);
    }
  }
  int c = -1;
  do c = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
  while (c < 0 && errno == EINTR);
  if (c < 0) {
    xk::reportSystemCall(xk::fn::xllSelectAcceptAndClose, 22, "accept", errno);
    return trace.exit(xecSTOP);
  }
  ::close(c);  // the connection itself is the wake-up
  *count = 1;
  return trace.exit(0);
}

xecReturnCode xllRequestSocketMutex(XLSB* b, uint32_t timeoutMs) {
  xk::FunctionTrace trace(xk::fn::xllRequestSocketMutex);
  Me m{};
  XIHQ* q = subpool_of(b);
  if (!me(&m) || q == nullptr) return trace.exit(xecSTOP);
  const int64_t deadline = timeoutMs == kForever ? 0 : now_ms() + int64_t(timeoutMs);
  SpinLock lock(b);
  if (lock.rc() != 0) return trace.exit(lock.rc());
  check_owner(b, q);
  // A free mutex goes to the queue first: a requester queues behind its waiters.
  if (__atomic_load_n(&b->xllSCBOwningPID, __ATOMIC_ACQUIRE) == 0) {
    __atomic_store_n(&b->xllSCBOwningTID, m.thread, __ATOMIC_RELEASE);
    __atomic_store_n(&b->xllSCBOwningPID, m.pid, __ATOMIC_RELEASE);
    return trace.exit(owned_result(b));
  }
  if (timeoutMs == 0) return trace.exit(xecL_W_TIMEOUT);
  HQC mine = xllCreateWaiter(b);
  XLTW* w = xllWaiterOf(mine);
  if (w == nullptr) {
    xk::reportUnexpectedRc(xk::fn::xllRequestSocketMutex, 7, 0, xecS_E_NO_MEM);
    return trace.exit(xecS_E_NO_MEM);
  }
  int s = xllOurSocket(q);
  if (s < 0) {
    xllDestroyWaiter(mine, w);
    xk::reportUnexpectedRc(xk::fn::xllRequestSocketMutex, 8, 0, xecS_E_NO_MEM);
    return trace.exit(xecS_E_NO_MEM);
  }
  w->pid = m.pid;
  w->thread = m.thread;
  HQC* list = xllSocketWaiters(b);
  xllAddToTail(mine, list);
  xecReturnCode rc = xecL_W_TIMEOUT;
  for (;;) {
    if (owned_by(b, m)) {
      xllRemoveFromList(mine, list);
      drain(s);
      rc = owned_result(b);
      break;
    }
    // Wakers choose under the spin lock, which this thread holds: not owned now is not
    // chosen, and a waiter that gives up leaves the queue at once.
    int32_t left = left_of(timeoutMs, deadline);
    if (left == 0) {
      xllRemoveFromList(mine, list);
      break;
    }
    lock.release();
    int32_t count = 0;
    xecReturnCode waited =
        xllSelectAcceptAndClose(s, left < 0 || left > kOwnerCheckMs ? kOwnerCheckMs : left, &count);
    lock.take();
    if (lock.rc() != 0) return trace.exit(lock.rc());
    if (waited != 0 && !owned_by(b, m)) {
      xllRemoveFromList(mine, list);
      return trace.exit(waited);
    }
    check_owner(b, q);
  }
  return trace.exit(rc);
}

xecReturnCode xllReleaseSocketMutex(XLSB* b) {
  xk::FunctionTrace trace(xk::fn::xllReleaseSocketMutex);
  XIHQ* q = subpool_of(b);
  if (q == nullptr) return trace.exit(xecSTOP);
  SpinLock lock(b);
  if (lock.rc() != 0) return trace.exit(lock.rc());
  hand_on(b, q);
  return trace.exit(0);
}

xecReturnCode xllReleaseSocketMutexFor(XLSB* b, uint32_t pid, uint32_t thread, uint32_t ownerDied) {
  XIHQ* q = subpool_of(b);
  if (q == nullptr) return xecSTOP;
  SpinLock lock(b);
  if (lock.rc() != 0) return xecSTOP;
  if (__atomic_load_n(&b->xllSCBOwningPID, __ATOMIC_ACQUIRE) != pid ||
      __atomic_load_n(&b->xllSCBOwningTID, __ATOMIC_ACQUIRE) != thread)
    return 0;
  if (ownerDied != 0) __atomic_or_fetch(&b->xllSCBTakeOver, xllTAKEOVER_RELEASED, __ATOMIC_ACQ_REL);
  hand_on(b, q);
  return 0;
}

xecReturnCode xllRecoverSocketEvent(XLSB* b) {
  xk::FunctionTrace trace(xk::fn::xllRecoverSocketEvent);
  XIHQ* q = subpool_of(b);
  xecReturnCode rc = q == nullptr ? xecSTOP : 0;
  HQC* link = xllSocketWaiters(b);
  while (q != nullptr) {
    HQC at = *link;
    XLTW* w = xllWaiterOf(at);
    if (w == nullptr) break;
    if (w->pid == 0 || xllSetWaiterState(&w->state, xllWAITER_WOKEN) != 0) {
      link = &w->next;
      continue;
    }
    Wake r = wake(q, w, xk::fn::xllPostSocketEvent);
    if (r == Wake::NoSocket) {
      w->state = xllWAITER_WAITING;
      rc = xecSTOP;
      link = &w->next;
    } else if (r == Wake::Failed) {
      link = &w->next;  // its waiter lives: it finds the post at its next look
    } else {
      if (r != Wake::Connected) w->pid = 0;
      xllRemoveFromList(at, xllSocketWaiters(b));  // the link now names the next record
    }
  }
  __atomic_store_n(&b->xllSCBWakeState, xllWAKE_RELEASED, __ATOMIC_RELEASE);
  return trace.exit(rc);
}

xecReturnCode xllResetSocketEvent(XLSB* b) {
  xk::FunctionTrace trace(xk::fn::xllResetSocketEvent);
  SpinLock lock(b);
  if (lock.rc() != 0) return trace.exit(lock.rc());
  xecReturnCode rc = b->xllSCBWakeState == xllWAKE_POSTING ? xllRecoverSocketEvent(b) : 0;
  if (rc == 0) __atomic_store_n(&b->xllSCBWakeState, xllWAKE_RESET, __ATOMIC_RELEASE);
  return trace.exit(rc);
}

xecReturnCode xllPostSocketEvent(XLSB* b) {
  xk::FunctionTrace trace(xk::fn::xllPostSocketEvent);
  SpinLock lock(b);
  if (lock.rc() != 0) return trace.exit(lock.rc());
  // A post that was cut short by its poster's end is finished first.
  xecReturnCode rc = b->xllSCBWakeState == xllWAKE_POSTING ? xllRecoverSocketEvent(b) : 0;
  if (rc == 0 && b->xllSCBWakeState == xllWAKE_RESET) {
    __atomic_store_n(&b->xllSCBWakeState, xllWAKE_POSTING, __ATOMIC_RELEASE);
    rc = xllRecoverSocketEvent(b);
    if (rc != 0) __atomic_store_n(&b->xllSCBWakeState, xllWAKE_RESET, __ATOMIC_RELEASE);
  }
  return trace.exit(rc);
}

xecReturnCode xllWaitSocketEvent(XLSB* b, uint32_t timeoutMs) {
  xk::FunctionTrace trace(xk::fn::xllWaitSocketEvent);
  Me m{};
  XIHQ* q = subpool_of(b);
  if (!me(&m) || q == nullptr) return trace.exit(xecSTOP);
  int s = xllOurSocket(q);
  if (s < 0) return trace.exit(xecL_W_TIMEOUT);
  SpinLock lock(b);
  if (lock.rc() != 0) return trace.exit(lock.rc());
  HQC* list = xllSocketWaiters(b);
  xllRecoverWaiterList(list, m.pid, m.thread);  // left over from an earlier wait
  xecReturnCode rc = b->xllSCBWakeState == xllWAKE_POSTING ? xllRecoverSocketEvent(b) : 0;
  if (rc != 0 || b->xllSCBWakeState == xllWAKE_RELEASED) return trace.exit(rc);
  if (timeoutMs == 0) return trace.exit(xecL_W_TIMEOUT);
  HQC mine = xllCreateWaiter(b);
  XLTW* w = xllWaiterOf(mine);
  if (w == nullptr) return trace.exit(xecS_E_NO_MEM);
  w->pid = m.pid;
  w->thread = m.thread;
  xllAddToHead(mine, list);
  lock.release();
  // Waited in slices: a poster whose connect failed leaves the record woken for this thread
  // to find.
  const int64_t deadline = timeoutMs == kForever ? 0 : now_ms() + int64_t(timeoutMs);
  for (;;) {
    int32_t left = left_of(timeoutMs, deadline);
    int32_t count = 0;
    rc = xllSelectAcceptAndClose(s, left < 0 || left > kOwnerCheckMs ? kOwnerCheckMs : left, &count);
    if (rc == 0 && count > 0) return trace.exit(0);  // the poster removed the record
    lock.take();
    if (lock.rc() != 0) return trace.exit(lock.rc());
    // A poster that connected after the poll ended has removed the record as well.
    if (rc == 0 && xllSelectAcceptAndClose(s, 0, &count) == 0 && count > 0) return trace.exit(0);
    const bool over = rc != 0 || left_of(timeoutMs, deadline) == 0;
    const uint32_t state = over ? xllSetWaiterState(&w->state, xllWAITER_GAVE_UP) : w->state;
    if (state == xllWAITER_WOKEN || over) {
      xllRemoveFromList(mine, list);
      return trace.exit(rc != 0 ? rc : state == xllWAITER_WOKEN ? 0 : xecL_W_TIMEOUT);
    }
    lock.release();
  }
}

void xllDropSocketWaiters(XLSB* b) {
  SpinLock lock(b);
  xllRecoverWaiterList(xllSocketWaiters(b), 0, 0);
}

}  // extern "C"
