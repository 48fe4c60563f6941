// The put queue cache.
#include "put_cache.h"

#include <atomic>
#include <cstring>

#include "channel_context.h"
#include "function_ids.h"
#include "put.h"
#include "storage.h"
#include "xki.h"
#include "xko.h"

namespace xk::put {
namespace {

// Keeps target queues open between messages so that each put need not open its queue again.
// cacheOf creates the table on first use and hangs it on the channel context; lookUp then returns
// either a matching open entry or a cleared slot that the caller must fill after its own open.
// inUse alone tells whether a slot holds a handle.
std::atomic<int64_t> clockOffset{0};

bool sameIdentity(const CacheEntry& e, const char* userId, const uint8_t* securityId) {
  return std::memcmp(e.userId, userId, sizeof e.userId) == 0 &&
         std::memcmp(e.securityId, securityId, sizeof e.securityId) == 0;
}

}  // namespace

time_t cacheClock() { return time(nullptr) + time_t(clockOffset.load()); }
void setCacheClockOffsetForTests(int64_t seconds) { clockOffset.store(seconds); }

PutCache* cacheOf(RWRK* context, xecReturnCode& rc) {
  rc = 0;
  if (context->putQueueCache == nullptr) {
    void* storage = nullptr;
    rc = xcsGetMem(xk::fn::rriAddMessage, sizeof(PutCache), 0, &storage);
    if (rc != 0) {
      rrxError(&context->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
      return nullptr;
    }
    // Zeroing marks each entry as free.
    std::memset(storage, 0, sizeof(PutCache));
    context->putQueueCache = storage;
  }
  return static_cast<PutCache*>(context->putQueueCache);
}

CacheEntry& lookUp(RWRK* context, PutCache& cache, const char* queueName, const char* qmgrName,
                   bool byContext, const char* userId, const uint8_t* securityId, time_t now,
                   bool& hit) {
  CacheEntry* free = nullptr;
  CacheEntry* oldest = nullptr;
  for (CacheEntry& e : cache.entries) {
    if (!e.inUse) {
      if (free == nullptr) free = &e;
      continue;
    }
    if (std::memcmp(e.queueName, queueName, 48) == 0 &&
        std::memcmp(e.qmgrName, qmgrName, 48) == 0 &&
        (!byContext || sameIdentity(e, userId, securityId))) {
      e.lastUse = now;
      hit = true;
      return e;
    }
    // Of entries with equal times the earlier slot stays the oldest: times 50, 40, 40 choose the
    // second.
    if (oldest == nullptr || e.lastUse < oldest->lastUse) oldest = &e;
  }
  hit = false;
  // With no free slot each entry was in use and compared, so oldest is set.
  CacheEntry& chosen = free != nullptr ? *free : *oldest;
  closeEntry(context, chosen);
  return chosen;
}

void closeEntry(RWRK* context, CacheEntry& entry) {
  if (entry.inUse) {
    int32_t cc = 0, reason = 0;
    XKCLOSE(context->connectionHandle, &entry.hobj, XKCO_NONE, &cc, &reason);
  }
  // The slot is freed whatever XKCLOSE returned.
  std::memset(&entry, 0, sizeof entry);
}

void closeIdle(RWRK* context, PutCache& cache, time_t now) {
  for (CacheEntry& e : cache.entries)
    if (e.inUse && now - e.lastUse > kIdleSeconds) closeEntry(context, e);
}

}  // namespace xk::put
