/* Private to the put room: the put queue cache, 30 target queues kept open per channel
 * context and found by queue, queue manager and, when putting by context, user and security
 * identity. */
#ifndef XK_REMOTE_PUT_CACHE_H
#define XK_REMOTE_PUT_CACHE_H

#include <cstdint>
#include <ctime>

#include "cs_types.h"

struct RWRK;

namespace xk::put {

inline constexpr uint32_t kCacheEntries = 30;
inline constexpr time_t kIdleSeconds = 900;  // an entry idle longer is closed after a put

struct CacheEntry {
  uint32_t inUse;
  time_t lastUse;
  char queueName[48];
  char qmgrName[48];
  char userId[12];        // the user the queue was opened for
  int32_t hobj;
  uint32_t retryInterval; // the message-retry interval last used for the queue (ms)
  uint8_t securityId[40];
};

struct PutCache {
  CacheEntry entries[kCacheEntries];
};

// The context's cache, allocated zeroed on first use; null when no storage could be had (the
// failure recorded).
PutCache* cacheOf(RWRK* context, xecReturnCode& rc);

// The entry of the destination. A hit refreshes its time of use; a miss takes the first free
// entry, else the least recently used one, whose queue is closed first (*hit false).
CacheEntry& lookUp(RWRK* context, PutCache& cache, const char* queueName, const char* qmgrName,
                   bool byContext, const char* userId, const uint8_t* securityId, time_t now,
                   bool& hit);
void closeEntry(RWRK* context, CacheEntry& entry);
// Closes every entry not used for more than the idle time.
void closeIdle(RWRK* context, PutCache& cache, time_t now);

}  // namespace xk::put

#endif
