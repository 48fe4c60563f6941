// The live areas of private storage, in shards by address so that threads allocating at
// once seldom meet on one lock.
#include "live_areas.h"

#include <pthread.h>

#include <cstdint>
#include <new>
#include <unordered_set>

namespace {

constexpr size_t kShards = 16;

struct Shard {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  // Made when the shard's first area goes live and freed when its last one goes: a copy of
  // these services that is unloaded with the module that brought it in then leaves no heap
  // behind that nothing points to any more.
  std::unordered_set<const void*>* areas = nullptr;
};

Shard g_shards[kShards];
pthread_once_t g_atfork_once = PTHREAD_ONCE_INIT;

// A fork while another thread holds a shard's lock must not leave it taken in the child,
// whose only thread then frees and allocates on its own.
void lockAll() {
  for (Shard& s : g_shards) pthread_mutex_lock(&s.mutex);
}
void unlockAll() {
  for (Shard& s : g_shards) pthread_mutex_unlock(&s.mutex);
}
void registerAtfork() { pthread_atfork(lockAll, unlockAll, unlockAll); }

Shard& shardOf(const void* data) {
  pthread_once(&g_atfork_once, registerAtfork);
  uintptr_t a = reinterpret_cast<uintptr_t>(data);
  return g_shards[(a >> 4 ^ a >> 12) % kShards];
}

class ShardLock {
 public:
  explicit ShardLock(Shard& s) : s_(s) { pthread_mutex_lock(&s_.mutex); }
  ~ShardLock() { pthread_mutex_unlock(&s_.mutex); }
  ShardLock(const ShardLock&) = delete;
  ShardLock& operator=(const ShardLock&) = delete;

 private:
  Shard& s_;
};

}  // namespace

namespace xk {

bool addLiveArea(const void* data) {
  Shard& s = shardOf(data);
  ShardLock lock(s);
  try {
    if (s.areas == nullptr) s.areas = new std::unordered_set<const void*>();
    s.areas->insert(data);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool removeLiveArea(const void* data) {
  Shard& s = shardOf(data);
  ShardLock lock(s);
  if (s.areas == nullptr || s.areas->erase(data) == 0) return false;
  if (s.areas->empty()) {
    delete s.areas;
    s.areas = nullptr;
  }
  return true;
}

bool isLiveArea(const void* data) {
  Shard& s = shardOf(data);
  ShardLock lock(s);
  return s.areas != nullptr && s.areas->count(data) != 0;
}

}  // namespace xk
