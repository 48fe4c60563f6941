/* Internal header of the cluster cache: the process's cache handle and the checked way from
 * offsets of the set to addresses in this process.
 *
 * Offsets read from the set are checked against the cache size before they are followed;
 * words that other processes change while this one reads are loaded with acquire and stored
 * with release order (records are published by the store of the link that exposes them). */
#ifndef XK_REMOTE_CACHE_ACCESS_H
#define XK_REMOTE_CACHE_ACCESS_H

#include <stdint.h>

#include <atomic>
#include <cstring>

#include "cache_layout.h"
#include "channel_context.h"
#include "storage_handles.h"

namespace xk::cache {

// Handle flags.
enum : uint32_t { kHoldsMutex = 0x1, kSkipCollectionWait = 0x4 };

enum Counter { kSubAdds, kSubDeletes, kQmgrAdds, kQmgrDeletes, kQueueAdds, kQueueDeletes };

struct CacheHandle {
  uint32_t flags;
  CacheHeader* header;
  HMTX mutex;
  HSHMEMS set;
  int32_t queue;  // the repository queue, -1 when not open: only the owner opens it
  uint8_t* buffer;
  uint32_t bufferSize;
  uint32_t oversizedUses;
  uint8_t messageId[kMessageIdLength];
  RegistrationArea* regs;
  uint32_t objectRecords;
  uint32_t counters[6];
};

inline bool isOwner(const CacheHandle& h) { return h.queue != -1; }

inline uint32_t load(const uint32_t& w) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(w)).load(std::memory_order_acquire);
}
inline void publish(uint32_t& w, uint32_t v) {
  std::atomic_ref<uint32_t>(w).store(v, std::memory_order_release);
}
inline int32_t load(const int32_t& w) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(w)).load(std::memory_order_acquire);
}
inline void publish(int32_t& w, int32_t v) {
  std::atomic_ref<int32_t>(w).store(v, std::memory_order_release);
}

// Header flags change only by atomic read-modify-writes; the query protocol needs sequential
// consistency between a reader's count and the collector's flag.
inline uint32_t headerFlags(const CacheHandle& h) {
  return std::atomic_ref<uint32_t>(h.header->flags).load(std::memory_order_seq_cst);
}
inline uint32_t setHeaderFlags(const CacheHandle& h, uint32_t bits) {
  return std::atomic_ref<uint32_t>(h.header->flags).fetch_or(bits, std::memory_order_seq_cst);
}
inline uint32_t clearHeaderFlags(const CacheHandle& h, uint32_t bits) {
  return std::atomic_ref<uint32_t>(h.header->flags).fetch_and(~bits, std::memory_order_seq_cst);
}
inline bool debugPrinting(const CacheHandle& h) { return (headerFlags(h) & kDebugPrint) != 0; }
inline bool restoring(const CacheHandle& h) { return (headerFlags(h) & kRestoring) != 0; }

inline uint8_t* base(const CacheHandle& h) { return reinterpret_cast<uint8_t*>(h.header); }
inline uint32_t cacheSize(const CacheHandle& h) { return h.header->size; }

// True when [offset, offset + length) lies inside the usable space.
inline bool fits(const CacheHandle& h, uint64_t offset, uint64_t length) {
  return offset >= sizeof(CacheHeader) && offset + length <= cacheSize(h);
}
inline bool inCache(const CacheHandle& h, const void* p, uint64_t length = 1) {
  const uint8_t* b = base(h);
  const uint8_t* q = static_cast<const uint8_t*>(p);
  return q >= b && fits(h, uint64_t(q - b), length);
}
inline uint32_t offsetOf(const CacheHandle& h, const void* p) {
  return p == nullptr ? 0 : uint32_t(static_cast<const uint8_t*>(p) - base(h));
}
// The address of an offset whose object of length bytes fits, else null.
template <class T = uint8_t>
T* at(const CacheHandle& h, uint32_t offset, uint64_t length = sizeof(T)) {
  return offset != 0 && fits(h, offset, length) ? reinterpret_cast<T*>(base(h) + offset) : nullptr;
}

// Self-relative links of cluster lists: the target of a link word at address from.
inline uint8_t* relative(const CacheHandle& h, const void* from, int32_t link) {
  if (link == 0) return nullptr;
  int64_t target = int64_t(offsetOf(h, from)) + link;
  return target > 0 && fits(h, uint64_t(target), sizeof(ClusterRecord)) ? base(h) + target
                                                                          : nullptr;
}
inline int32_t relativeLink(const CacheHandle& h, const void* from, const void* to) {
  return to == nullptr ? 0 : int32_t(int64_t(offsetOf(h, to)) - int64_t(offsetOf(h, from)));
}

inline uint32_t firstAreaOffset(const CacheHeader& c) {
  uint32_t n = 0;
  for (uint32_t b : c.buckets) n += b;
  return uint32_t(sizeof(CacheHeader) + 4 * n);
}

inline bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

}  // namespace xk::cache

#endif
