// Internal to the control room: a channel that the definition file does not hold, or a cluster
// sender, is looked for in the cluster cache as the channel of a cluster queue manager.
#ifndef XK_REMOTE_CACHE_LOOKUP_H
#define XK_REMOTE_CACHE_LOOKUP_H

#include <cstdint>
#include <vector>

#include "cs_types.h"

struct RWRK;

namespace xk::control {

// A look-up through the caller's cache connection, or one made for it, and the registration
// of the record found; the destructor gives up the registration and a connection made here.
class CacheLookup {
 public:
  explicit CacheLookup(RWRK* c, void* connection = nullptr)
      : c_(c), handle_(connection), connectedHere_(connection == nullptr) {}
  ~CacheLookup();
  CacheLookup(const CacheLookup&) = delete;
  CacheLookup& operator=(const CacheLookup&) = delete;

  // Looks for the channel's first usable cluster-queue-manager record and copies its channel
  // definition into `definition` (a definition record's length, zero filled). 0 with found
  // false when the cache has none; a cache that cannot be reached returns its recorded code.
  xecReturnCode find(const char* channelName, std::vector<uint8_t>& definition, bool& found);
  // The definition that the record found holds in the cache, changed in place.
  uint8_t* cachedDefinition();
  // Writes a channel state into the record found, as the cache codes it.
  void writeState(uint32_t state);

 private:
  RWRK* c_;
  void* handle_;
  bool connectedHere_;
  void* record_ = nullptr;
  int32_t set_ = 0;
};

// Where a channel is looked for: in the definition file and then, when it is not there (and
// for the kinds of channel named), in the cluster cache; or in the cache only.
enum class CacheUse { whenMissing, clusterSenders, clusterChannels, only };

// The channel's definition: from the definition file, else, and for the channels that `use`
// names also, from the cluster cache through `cache`. 0x20009519 recorded when neither has
// it. A cache that cannot be reached counts as one without the channel, its error logged when
// the file's definition is used instead.
xecReturnCode findDefinition(RWRK* c, const char* channelName, CacheUse use, CacheLookup& cache,
                             std::vector<uint8_t>& definition, bool& fromCache);

}  // namespace xk::control

#endif
