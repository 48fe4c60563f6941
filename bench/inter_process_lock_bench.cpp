// Inter-process mutexes, uncontended request + release, and a hand-off between two processes
// (one posts, the other waits, and back), for the futex and the System V objects, against a
// pthread_mutex_t (and condition) in shared memory measured in the same run; the hand-off also
// through the event semaphores of a shared subpool, of both kinds.
#include <pthread.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "cs_control.h"
#include "event_sem.h"
#include "mutex_block.h"
#include "sem_sets.h"
#include "shared_mutex.h"
#include "startup.h"
#include "xk_config.h"

namespace {

constexpr int kRounds = 200000;
constexpr int kHandOffs = 20000;

struct Shared {
  XLSB futexBlock;
  XLSB sysvBlock;
  xllSharedMutex mutex;
  xllSharedCond cond;
  pthread_mutex_t pmutex;
  pthread_cond_t pcond;
  uint32_t turn;  // whose move in a hand-off: 0 or 1
  HEV events[2];  // side n waits on events[n] and posts the other
};

constexpr char kSubpool[] = "QMB";

double ns_per(std::chrono::steady_clock::time_point begin, int n) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() / n;
}

template <class Work>
double timed(Work work, int n) {
  auto begin = std::chrono::steady_clock::now();
  work();
  return ns_per(begin, n);
}

// Two processes move `turn` back and forth; side 1 runs in a child. Nanoseconds per hand-off.
template <class Side>
double hand_off(Shared* s, Side side) {
  s->turn = 0;
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    side(1);
    _exit(0);
  }
  auto begin = std::chrono::steady_clock::now();
  side(0);
  waitpid(child, nullptr, 0);
  return ns_per(begin, 2 * kHandOffs);
}

void compact_side(Shared* s, uint32_t me) {
  for (int i = 0; i < kHandOffs; ++i) {
    xllSharedMutexLock(&s->mutex, 1, -1);
    while (s->turn != me) xllSharedCondWait(&s->cond, &s->mutex, 1, -1);
    s->turn = 1 - me;
    xllSharedCondBroadcast(&s->cond);
    xllSharedMutexUnlock(&s->mutex, 1);
  }
}

void pthread_side(Shared* s, uint32_t me) {
  for (int i = 0; i < kHandOffs; ++i) {
    pthread_mutex_lock(&s->pmutex);
    while (s->turn != me) pthread_cond_wait(&s->pcond, &s->pmutex);
    s->turn = 1 - me;
    pthread_cond_broadcast(&s->pcond);
    pthread_mutex_unlock(&s->pmutex);
  }
}

// Semaphore `me` is waited on, the other one posted.
void sysv_side(int semId, uint32_t me) {
  for (int i = 0; i < kHandOffs; ++i) {
    xllSemReq(semId, int32_t(me), -1, -1);
    xllSemRel(semId, int32_t(1 - me));
  }
}

// Side `me` waits for its event, resets it and posts the other side's; the child connects to
// the subpool first.
void event_side(Shared* s, uint32_t me) {
  HSUBPOOL h{};
  if (me == 1) {
    xcsClearCS();
    if (xcsInitialize(xcsIC_CONNECT, xcsIC_ATTR_SHARED_PERSISTENT, kSubpool, nullptr, &h) != 0) return;
  }
  for (int i = 0; i < kHandOffs; ++i) {
    if (me == 1 || i > 0) {
      xcsWaitEventSem(s->events[me], xcsEVENT_WAIT_FOREVER);
      xcsResetEventSem(s->events[me]);
    }
    xcsPostEventSem(s->events[1 - me]);
  }
  if (me == 1) xcsTerminate(h, xcsIC_DISCONNECT);
}

// The hand-off through two events of the type in a shared subpool; -1 when none can be made.
double event_hand_off(Shared* s, HSUBPOOL h, uint32_t type) {
  for (HEV& e : s->events)
    if (xcsCreateTypedEventSem(h, type, 0, &e) != 0) return -1;
  double ns = hand_off(s, [&](uint32_t me) { event_side(s, me); });
  for (HEV& e : s->events) xcsCloseEventSem(e);
  return ns;
}

}  // namespace

int main() {
  std::ofstream(XK_DATA_ROOT "/uyl.ini", std::ios::app);
  mkdir(XK_DATA_ROOT "/errors", 0770);
  char dir[] = "/tmp/xk-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string keyFile = std::string(dir) + "/1";
  xcsClearCS();
  if (xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr, nullptr) != 0)
    return 1;
  auto* s = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  key_t key = 0;
  int32_t semId = -1;
  if (xllGetSemSet(keyFile.c_str(), &key, &semId, xllSEMS_PER_SET, nullptr) != 0) return 1;
  s->sysvBlock.xllSCBSemID = semId;
  s->sysvBlock.xllSCBSemNum = 2;
  xllInitMutexBlock(&s->futexBlock, xllPTHREADMUTEX, 0);
  xllInitMutexBlock(&s->sysvBlock, xllSYSVMUTEX, 0);
  xllSharedMutexInit(&s->mutex);
  xllSharedCondInit(&s->cond);
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(&s->pmutex, &ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_cond_init(&s->pcond, &ca);

  double base = timed([&] {
    for (int i = 0; i < kRounds; ++i) {
      pthread_mutex_lock(&s->pmutex);
      pthread_mutex_unlock(&s->pmutex);
    }
  }, kRounds);
  double compact = timed([&] {
    for (int i = 0; i < kRounds; ++i) {
      xllSharedMutexLock(&s->mutex, 1, -1);
      xllSharedMutexUnlock(&s->mutex, 1);
    }
  }, kRounds);
  double futexMutex = timed([&] {
    for (int i = 0; i < kRounds; ++i) {
      xllRequestMutexBlock(&s->futexBlock, -1);
      xllReleaseMutexBlock(&s->futexBlock);
    }
  }, kRounds);
  double sysvMutex = timed([&] {
    for (int i = 0; i < kRounds; ++i) {
      xllRequestMutexBlock(&s->sysvBlock, -1);
      xllReleaseMutexBlock(&s->sysvBlock);
    }
  }, kRounds);
  std::printf("uncontended request + release, ns (x pthread_mutex_t in shared memory):\n");
  std::printf("  pthread_mutex_t            %8.1f\n", base);
  std::printf("  compact futex mutex        %8.1f (%.2f x)\n", compact, compact / base);
  std::printf("  futex inter-process mutex  %8.1f (%.2f x)\n", futexMutex, futexMutex / base);
  std::printf("  System V inter-process     %8.1f (%.2f x)\n", sysvMutex, sysvMutex / base);

  double pthreadHand = hand_off(s, [&](uint32_t me) { pthread_side(s, me); });
  double compactHand = hand_off(s, [&](uint32_t me) { compact_side(s, me); });
  xllSemSetVal(semId, 0, 1);
  xllSemSetVal(semId, 1, 0);
  double sysvHand = hand_off(s, [&](uint32_t me) { sysv_side(semId, me); });
  std::printf("post + wait between two processes, ns per hand-off (x pthread condition):\n");
  std::printf("  pthread mutex + condition  %8.1f\n", pthreadHand);
  std::printf("  compact mutex + condition  %8.1f (%.2f x)\n", compactHand, compactHand / pthreadHand);
  std::printf("  System V semaphores        %8.1f (%.2f x)\n", sysvHand, sysvHand / pthreadHand);

  semctl(semId, 0, IPC_RMID);
  unlink(keyFile.c_str());
  rmdir(dir);
  xcsTerminate(xcsIC_MINI_SUBPOOL, 7);

  // Events live in a shared subpool, with its key-file directories.
  for (const char* d : {"/qmgrs", "/qmgrs/QMB", "/qmgrs/QMB/shmem", "/qmgrs/QMB/isem",
                        "/qmgrs/QMB/msem", "/qmgrs/QMB/esem", "/qmgrs/QMB/ssem"})
    mkdir((std::string(XK_DATA_ROOT) + d).c_str(), 0770);
  xcsClearCS();
  HSUBPOOL h{};
  if (xcsInitialize(xcsIC_CREATE, xcsIC_ATTR_SHARED_PERSISTENT, kSubpool, nullptr, &h) != 0) {
    std::fprintf(stderr, "no shared subpool for the events\n");
    return 1;
  }
  CSCtrl->xihProcessShared = 1;
  double futexEvents = event_hand_off(s, h, 1);
  double sysvEvents = event_hand_off(s, h, 2);
  std::printf("event post + wait between two processes, ns per hand-off (x pthread condition):\n");
  std::printf("  futex events               %8.1f (%.2f x)\n", futexEvents, futexEvents / pthreadHand);
  std::printf("  System V events            %8.1f (%.2f x)\n", sysvEvents, sysvEvents / pthreadHand);
  xcsTerminate(h, xcsIC_DESTROY);
  return 0;
}
