// The cache's size settings from the queue manager's qm.ini.
#include <cstdlib>
#include <cstring>

#include "repository.h"
#include "stanza_file.h"

namespace xkrep {
namespace {

// The text must be a decimal number to its last character: "64K" gives the fallback, as do null
// and empty text. A number outside the range is moved to the nearer limit, not refused. The limits
// are applied before the value is narrowed to 32 bits.
uint32_t bounded(const char* text, uint32_t low, uint32_t high, uint32_t fallback) {
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0') return fallback;
  return v < low ? low : v > high ? high : uint32_t(v);
}

uint32_t readStanza(void* data, xcsStanzaLine* first, xcsStanzaLine*, xcsStanzaLine*) {
  auto* s = static_cast<CacheSettings*>(data);
  // When a key occurs twice, the later line overwrites the earlier one.
  for (xcsStanzaLine* l = first; l != nullptr; l = l->next) {
    if (l->kind != xcsLINE_KEY || l->key == nullptr) continue;
    if (xcsCompareKeyStrings(l->key, "CacheSize") == 0)
      s->cacheBytes = 1024 * bounded(l->value, kMinCacheKB, kMaxCacheKB, kDefaultCacheKB);
    else if (xcsCompareKeyStrings(l->key, "Buckets") == 0)
      s->buckets = bounded(l->value, kMinBuckets, kMaxBuckets, kDefaultBuckets);
  }
  return xcsBROWSE_KEEP_STOP;
}

}  // namespace

CacheSettings readSettings(const std::string& qmIniPath) {
  // Set before the browse, so a key that readStanza doesn't meet keeps its default.
  CacheSettings s{1024 * kDefaultCacheKB, kDefaultBuckets};
  xcsBrowseIniCallback(qmIniPath.c_str(), xcsBROWSE_READ, &s, "RepositoryCache", readStanza);
  // The header and its buckets take a small part of the cache at most.
  uint32_t most = (s.cacheBytes / 8 - 88) / 20;
  // Done after the browse because the limit depends on the final cache size, whatever the order of
  // the keys. A cache of 1048576 bytes allows (131072 - 88) / 20 = 6549 buckets.
  if (s.buckets > most) s.buckets = most;
  return s;
}

}  // namespace xkrep
