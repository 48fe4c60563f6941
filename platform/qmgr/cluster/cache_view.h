/* Platform stand-in of the queue manager, cluster path: a queue manager's cluster cache and
 * workload exit as this process reaches them. */
#ifndef XK_PLATFORM_QMGR_CLUSTER_CACHE_VIEW_H
#define XK_PLATFORM_QMGR_CLUSTER_CACHE_VIEW_H

#include <cstdint>

#include "channel_context.h"
#include "exit_settings.h"
#include "storage_handles.h"
#include "workload.h"

namespace xkqm::cluster {

struct CacheView {
  RWRK context{};                 // the queue manager's subpool and name
  void* cache = nullptr;          // the cache handle
  xkwlm::ExitSettings exit;       // what qm.ini names
  XKCLWL_EXIT* entry = nullptr;   // the exit loaded here, in fast mode
  RFXWLMCB* control = nullptr;    // the workload server's control block, once it made one
  HSHMEMS controlSet{};
};

// The cache of the connection's queue manager, attached on first need; null while it has
// none. The context then carries the caller's connection.
CacheView* viewFor(int32_t hconn, const char* qmgr);

// The exit context for a choice, with the user area given: false when no exit is to be called.
// A named exit that cannot be loaded for fast mode fails the choice: loadFailed is set.
bool exitContext(CacheView& view, uint8_t* userArea, RFXWLMCTX& out, bool& loadFailed);

}  // namespace xkqm::cluster

#endif
