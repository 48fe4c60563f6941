/* Private header of the cluster cache room: the hash buckets and name lists that link the
 * objects, described once for every kind so that adds, queries and the collector walk them
 * the same way. */
#ifndef XK_REMOTE_CACHE_CHAINS_H
#define XK_REMOTE_CACHE_CHAINS_H

#include <stdint.h>

#include <cstring>

#include "cache_access.h"

namespace xk::cache {

struct Chain {
  uint32_t headerLength;  // of the kind's object header: the record follows
  uint32_t linkAt;        // the link word in the object header
  uint32_t keyAt;         // the key in the record
  uint32_t keyLength;
  int32_t table;          // the hash table, or -1 for a name list
  uint32_t listHeadAt;    // the name list's head in the cache header
};

inline constexpr Chain kClqBucket{sizeof(ClqHeader), offsetof(ClqHeader, next), 16, 48, kClq, 0};
inline constexpr Chain kClqList{sizeof(ClqHeader), offsetof(ClqHeader, ascii), 16, 48, -1,
                                offsetof(CacheHeader, clqNames)};
inline constexpr Chain kQmgrByName{sizeof(ClqmgrHeader), offsetof(ClqmgrHeader, nQmgr), 64, 48,
                                   kClqmByName, 0};
inline constexpr Chain kQmgrById{sizeof(ClqmgrHeader), offsetof(ClqmgrHeader, nUuid), 16, 48,
                                 kClqmById, 0};
inline constexpr Chain kQmgrByChannel{sizeof(ClqmgrHeader), offsetof(ClqmgrHeader, nCh), 164, 20,
                                      kClqmByChannel, 0};
inline constexpr Chain kQmgrList{sizeof(ClqmgrHeader), offsetof(ClqmgrHeader, ascii), 64, 48, -1,
                                 offsetof(CacheHeader, clqmgrNames)};
inline constexpr Chain kSubBucket{sizeof(ClsubHeader), offsetof(ClsubHeader, next), 16, 48,
                                  kClsub, 0};
inline constexpr Chain kSubList{sizeof(ClsubHeader), offsetof(ClsubHeader, ascii), 16, 48, -1,
                                offsetof(CacheHeader, clsubNames)};

inline uint8_t* recordOf(uint8_t* object, const Chain& c) { return object + c.headerLength; }
inline uint8_t* objectOf(void* record, const Chain& c) {
  return static_cast<uint8_t*>(record) - c.headerLength;
}
inline const char* keyOf(const uint8_t* object, const Chain& c) {
  return reinterpret_cast<const char*>(object + c.headerLength + c.keyAt);
}
inline uint32_t& linkOf(uint8_t* object, const Chain& c) {
  return *reinterpret_cast<uint32_t*>(object + c.linkAt);
}
inline int compareKeys(const char* a, const char* b, const Chain& c) {
  return std::memcmp(a, b, c.keyLength);
}

// The fixed length of the kind's record: what a walk reads of an object (its key, status and
// links) lies within the object header and it.
inline uint32_t recordLength(const Chain& c) {
  return c.headerLength == sizeof(ClqHeader)      ? uint32_t(sizeof(ClqRecord))
         : c.headerLength == sizeof(ClqmgrHeader) ? uint32_t(sizeof(ClqmgrRecord))
                                                  : uint32_t(sizeof(ClsubRecord));
}

// The head word of the chain that holds key: its bucket, or the name list.
inline uint32_t* chainHead(const CacheHandle& h, const Chain& c, const char* key) {
  CacheHeader& hd = *h.header;
  if (c.table < 0) return reinterpret_cast<uint32_t*>(base(h) + c.listHeadAt);
  uint32_t buckets = hd.buckets[c.table];
  uint32_t index = 0;
  for (uint32_t i = 0; i < c.keyLength / 4; ++i) {
    uint32_t w;
    std::memcpy(&w, key + 4 * i, 4);
    index += w;
  }
  index = buckets == 0 ? 0 : index % buckets;
  return reinterpret_cast<uint32_t*>(base(h) + sizeof(CacheHeader)) + hd.firstBucket[c.table] +
         index;
}
inline uint32_t* bucketHead(const CacheHandle& h, const Chain& c, uint32_t index) {
  return reinterpret_cast<uint32_t*>(base(h) + sizeof(CacheHeader)) +
         h.header->firstBucket[c.table] + index;
}

// The object at a link, checked to lie in the cache; null at the end or on a bad link.
inline uint8_t* follow(const CacheHandle& h, const Chain& c, const uint32_t& link) {
  return at(h, load(link), c.headerLength + recordLength(c));
}

// A bound on the length of any chain, so that a damaged loop cannot hang a walk.
inline uint32_t chainLimit(const CacheHandle& h) { return cacheSize(h) / 36 + 1; }

// Status words of the kinds.
inline uint32_t& statusOf(uint8_t* object, const Chain& c) {
  uint32_t at = c.headerLength == sizeof(ClqHeader)      ? offsetof(ClqRecord, status)
                : c.headerLength == sizeof(ClqmgrHeader) ? offsetof(ClqmgrRecord, status)
                                                         : offsetof(ClsubRecord, status);
  return *reinterpret_cast<uint32_t*>(object + c.headerLength + at);
}
inline uint32_t statusNow(uint8_t* object, const Chain& c) { return load(statusOf(object, c)); }
inline void setStatus(uint8_t* object, const Chain& c, uint32_t s) {
  publish(statusOf(object, c), s);
}

}  // namespace xk::cache

#endif
