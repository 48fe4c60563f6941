// Internal header of the agents room (also for channel control, which starts the channels of
// the cluster cache): the look-up of a channel in the cluster cache.
#ifndef XK_REMOTE_CACHE_DEFINITION_H
#define XK_REMOTE_CACHE_DEFINITION_H

#include <stdint.h>

#include <vector>

#include "cs_types.h"

struct RWRK;

namespace xk::agents {

// Looks the channel up in the cluster cache by its name. *definition holds the definition on
// file, or null when there is none. A record found replaces it (it must be a cluster sender),
// and the context gets a session record that keeps the cache connection and the record; a
// channel known only from the cache also sets the context's cluster-cache flag. Without a
// record the file definition stays (none at all: rrcE_CHANNEL_NOT_FOUND); a cache that fails
// is reported and passed over when the file has the channel.
xecReturnCode takeCacheDefinition(RWRK* c, const char* channelName, uint8_t** definition);

// The definition of the channel's first record in the cache, as a status entry holds it; none
// there, or no cache: rrcE_CHANNEL_NOT_FOUND.
xecReturnCode readCacheDefinition(RWRK* c, const char* channelName, std::vector<uint8_t>& out);

// A cluster sender without a transmission queue of its own sends from the cluster's.
void useClusterTransmitQueue(uint8_t* definition);

}  // namespace xk::agents

#endif
