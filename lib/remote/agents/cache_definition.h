// Internal header of the agents room (also for channel control, which finds the channels of
// the cluster cache): the look-up of a channel in the cluster cache.
#ifndef XK_REMOTE_CACHE_DEFINITION_H
#define XK_REMOTE_CACHE_DEFINITION_H

#include <stdint.h>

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

// A cluster sender without a transmission queue of its own sends from the cluster's.
void useClusterTransmitQueue(uint8_t* definition);

}  // namespace xk::agents

#endif
