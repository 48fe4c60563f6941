// The control block of the gateway's services layer, its once-per-process start and its end,
// and the trace wrappers through which the rest of the gateway writes its trace.
#include "pjt_control.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pjt_codes.h"
#include "pjt_conversion.h"
#include "pjt_trace.h"

namespace pjt {
namespace {

std::atomic<ControlBlock*> g_control{nullptr};
std::atomic<int32_t> g_started{0};  // wzncsaInit: the layer was started once in this process

std::mutex g_startMutex;
const bool g_startGuarded = guardAcrossFork(g_startMutex, LockRank::start);

std::mutex* g_forkLocks[kLockRanks] = {};

// Blocks of earlier starts (another prefix, or the parent's before a fork) are kept, never
// freed: a thread of that start may still be reading one. The list itself outlives the
// process's static destructors for the same reason.
std::vector<ControlBlock*>* const g_retired = new std::vector<ControlBlock*>;

void lockAllForFork() {
  for (std::mutex* m : g_forkLocks)
    if (m) m->lock();
}
void unlockAllAfterFork() {
  for (int i = kLockRanks - 1; i >= 0; --i)
    if (g_forkLocks[i]) g_forkLocks[i]->unlock();
}

// The requested prefix matches over its own length (at most the 7 characters kept).
bool samePrefix(const ControlBlock& cb, const char* prefix) {
  size_t n = strnlen(prefix, sizeof cb.prefix - 1);
  return strncmp(cb.prefix, prefix, n) == 0 && strncmp(cb.namePrefix, prefix, n) == 0;
}

}  // namespace

ControlBlock* control() { return g_control.load(std::memory_order_acquire); }

int32_t normalisedPid() {
  long pid = long(getpid());
  if (pid < 0) pid = -pid;
  return int32_t(pid % 100000);
}

std::string processFileName(const char* namePrefix, int32_t pid, const char* extension) {
  char name[32];
  size_t n = strnlen(namePrefix, 4);
  if (n == 3)
    snprintf(name, sizeof name, "%.3s%5.5d.%s", namePrefix, int(pid), extension);
  else
    snprintf(name, sizeof name, "%.4s%4.4d.%s", namePrefix, int(pid % 10000), extension);
  return name;
}

const char* prefixVariable(const char* namePrefix, const char* suffix) {
  char name[32];
  snprintf(name, sizeof name, "%.4s%s", namePrefix, suffix);
  return getenv(name);
}

std::string withSlash(const char* dir) {
  std::string d = dir;
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

bool guardAcrossFork(std::mutex& m, LockRank rank) {
  static const int registered = pthread_atfork(lockAllForFork, unlockAllAfterFork, unlockAllAfterFork);
  (void)registered;
  g_forkLocks[int(rank)] = &m;
  return true;
}

}  // namespace pjt

using namespace pjt;

extern "C" pjtRC InitCommonServices(const char* prefix) {
  if (!prefix) prefix = "";
  const int32_t pid = normalisedPid();
  std::lock_guard<std::mutex> hold(g_startMutex);
  ControlBlock* cb = control();
  if (cb && samePrefix(*cb, prefix) && cb->pid == pid) return kOk;
  auto* fresh = new (std::nothrow) ControlBlock;
  if (!fresh) return kNoStorage;
  if (cb) g_retired->push_back(cb);
  snprintf(fresh->prefix, sizeof fresh->prefix, "%s", prefix);
  snprintf(fresh->namePrefix, sizeof fresh->namePrefix, "%s", prefix);
  fresh->pid = pid;
  g_control.store(fresh, std::memory_order_release);
  pjt_xtrInitialize();
  return xxxInitialize();
}

extern "C" void wzn_InitCommonServices(const char* prefix) {
  InitCommonServices(prefix);
  g_started.store(1, std::memory_order_release);
}

extern "C" pjtRC pjtTermCommonServices(void) {
  std::lock_guard<std::mutex> hold(g_startMutex);
  ControlBlock* cb = control();
  if (!cb) return kOk;
  pjttr_entry("pjtTermCommonServices");
  xxxTerminate();
  pjtRC rc = pjt_xtrTerminate();
  g_control.store(nullptr, std::memory_order_release);
  delete cb;
  return rc;
}

void pjt::startOnFirstUse() {
  if (!g_started.load(std::memory_order_acquire)) wzn_InitCommonServices("WZN");
}

extern "C" void wznxtr_entry(const char* name) {
  startOnFirstUse();
  pjttr_entry(name);
}

extern "C" void wznxtr_exit(const char* name, pjtRC rc) {
  startOnFirstUse();
  pjttr_exit(name, rc);
}

extern "C" void wznxtr_text(const char* text) {
  startOnFirstUse();
  pjttr_text(text);
}
