/* Private header of the cluster cache room: the mutex discipline, areas, queries and the
 * reports that the cache's files share. */
#ifndef XK_REMOTE_CACHE_INTERNAL_H
#define XK_REMOTE_CACHE_INTERNAL_H

#include <stdint.h>

#include <string>

#include "cache_access.h"
#include "function_ids.h"

namespace xk::cache {

inline CacheHandle* handleOf(void* h) { return static_cast<CacheHandle*>(h); }

// Takes the cache mutex unless the handle already holds it, and gives it back only if it took
// it, so that the operations can call each other. A mutex taken over from a dead holder has
// its free chains repaired from the tiling first.
class CacheLock {
 public:
  CacheLock(RWRK* context, CacheHandle& h);
  ~CacheLock();
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;
  xecReturnCode rc() const { return rc_; }

 private:
  CacheHandle& h_;
  bool took_ = false;
  xecReturnCode rc_ = 0;
};
xecReturnCode takeCacheMutex(RWRK* context, CacheHandle& h);
void releaseCacheMutex(CacheHandle& h);
// Clears header flag 0x08 when the process that set it is gone; the second form is a reader's
// after a slice of waiting: it tries the mutex too, so that a dead collector's chains are
// repaired.
void clearDeadCollection(CacheHandle& h);
void recoverDeadCollection(CacheHandle& h);

// Areas (the allocator takes the mutex itself).
xecReturnCode allocArea(RWRK* context, CacheHandle& h, uint32_t length, void** address);
xecReturnCode freeArea(RWRK* context, CacheHandle& h, void* address);
// After a holder died: rebuilds both free chains from the areas that are on both and in the
// tiling. false when the tiling itself is broken; the cache is then marked not ready.
bool repairFreeChains(CacheHandle& h);
// The invariants of the store: tiling, ordered chains holding the same areas, bytes adding up;
// empty when they hold, else what is wrong.
std::string checkStore(const CacheHandle& h);

// Queries: entering waits while a collection runs (a nested entry of this thread never waits).
void enterQuery(RWRK* context, CacheHandle& h);
void leaveQuery(CacheHandle& h);
class QueryScope {
 public:
  QueryScope(RWRK* context, CacheHandle& h, bool take = true) : h_(h), held_(take) {
    if (held_) enterQuery(context, h_);
  }
  ~QueryScope() { leave(); }
  void leave() {
    if (held_) leaveQuery(h_);
    held_ = false;
  }
  void enter(RWRK* context) {
    if (!held_) enterQuery(context, h_);
    held_ = true;
  }
  QueryScope(const QueryScope&) = delete;
  QueryScope& operator=(const QueryScope&) = delete;

 private:
  CacheHandle& h_;
  bool held_;
};

// Replays the entries of one repository-queue message, each at the previous one's end; a bad
// entry ends it with 0x20009421.
xecReturnCode replayEntries(RWRK* context, CacheHandle& h, uint32_t options, const uint8_t* data,
                            uint32_t length);

// A registration area's process lives (pid and recorded start time).
bool registrationAlive(const RegistrationArea& r);
void initRegistration(RegistrationArea& r);
// One slice of the waits for a collection or for queries; tests shorten it.
void sleepSlice();
void setCacheSliceForTest(int32_t milliseconds);

// Records the failure in the context and returns it.
xecReturnCode recordError(RWRK* context, xecReturnCode rc, int32_t arith1 = 0,
                          int32_t arith2 = 0, const char* text1 = nullptr,
                          const char* text2 = nullptr);
// A first-failure report of component 20 with up to two dump areas.
void report(XkFunction function, xecReturnCode rc, const char* label1 = nullptr,
            const void* area1 = nullptr, uint32_t length1 = 0, const char* label2 = nullptr,
            const void* area2 = nullptr, uint32_t length2 = 0);
// Prints under header flag 0x02.
void debugPrint(const CacheHandle& h, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Test hook: the process stops itself (SIGSTOP) at the armed point, so that a test can kill it
// there; nothing is armed outside tests.
void parkPoint(const char* name);
void setCacheParkForTest(const char* name);

}  // namespace xk::cache

#endif
