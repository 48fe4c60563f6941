/* Platform stand-in: the repository process of one queue manager's cluster cache. */
#ifndef XK_PLATFORM_REPOSITORY_H
#define XK_PLATFORM_REPOSITORY_H

#include <cstdint>
#include <string>

namespace xkrep {

// The size of the cache and of its hash tables, from the "RepositoryCache" stanza of the
// queue manager's qm.ini (CacheSize in KB, Buckets per table), each held inside its bounds.
struct CacheSettings {
  uint32_t cacheBytes;
  uint32_t buckets;
};
constexpr uint32_t kMinCacheKB = 64;
constexpr uint32_t kMaxCacheKB = 256 * 1024;
constexpr uint32_t kDefaultCacheKB = 1024;
constexpr uint32_t kMinBuckets = 1;
constexpr uint32_t kMaxBuckets = 65521;
constexpr uint32_t kDefaultBuckets = 127;

CacheSettings readSettings(const std::string& qmIniPath);

// Runs the repository process of the queue manager until it stops; the exit code.
int runRepository(const std::string& qmgr);

}  // namespace xkrep

#endif
