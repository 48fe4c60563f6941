// The look-up of a channel in the cluster cache for channel control.
#include "cache_lookup.h"

#include <cstring>
#include <utility>

#include "agent_services.h"
#include "cache_access.h"
#include "cache_definition.h"
#include "cache_layout.h"
#include "channel_context.h"
#include "channel_def_layout.h"
#include "cluster_cache.h"
#include "control_scope.h"
#include "error_block.h"
#include "qm_services.h"
#include "return_codes.h"
#include "status_access.h"
#include "status_entry_layout.h"
#include "subpool_handles.h"
#include "xkc.h"
#include "xkcd.h"

namespace xk::control {
namespace {

constexpr uint32_t kAnyLiveStatus = 0;
constexpr uint32_t kInUseRecords = cache::kInUse;
constexpr uint32_t kByChannelName = 3;
constexpr uint32_t kAdmitToBeDeleted = 0x8;

// The cache lives in the queue manager's subpool; a context still on the system subpool asks
// its connection for it.
void useQmgrSubpool(RWRK* c) {
  // A context already on a subpool other than the system or null one is left alone.
  if (!xcsSameSubpool(c->subpool, xcsIC_SYSTEM_SUBPOOL) &&
      !xcsSameSubpool(c->subpool, xcsIC_NULL_SUBPOOL))
    return;
  int32_t cc = 0, reason = 0;
  HSUBPOOL subpool = c->subpool;
  lpiQueryHpool(c->connectionHandle, &subpool, &cc, &reason);
  // A failed query reports nothing here and leaves the context on its old subpool.
  if (cc != XKCC_FAILED) c->subpool = subpool;
}

bool asksCache(CacheUse use, int32_t type) {
  switch (use) {
    // Asked only about a channel that is on file, so nothing is missing and the file's definition
    // is enough.
    case CacheUse::whenMissing: return false;
    case CacheUse::only: return true;
    case CacheUse::clusterSenders: return type == XKCHT_CLUSSDR;
    case CacheUse::clusterChannels: return type == XKCHT_CLUSSDR || type == XKCHT_CLUSRCVR;
  }
  return false;
}

}  // namespace

xecReturnCode findDefinition(RWRK* c, const char* channelName, CacheUse use, CacheLookup& cache,
                             std::vector<uint8_t>& definition, bool& fromCache) {
  fromCache = false;
  bool onFile = false;
  if (use != CacheUse::only) {
    xecReturnCode rc = readDefinition(c, channelName, definition);
    // Only a channel not found leads on to the cache; another error reading the file is returned
    // as it stands.
    if (rc != 0 && rc != rrcE_CHANNEL_NOT_FOUND) return rc;
    onFile = rc == 0;
    // With clusterSenders, a receiver on file returns here, while a cluster sender goes on to the
    // cache.
    if (onFile && !asksCache(use, status::channelTypeOf(definition.data()))) return 0;
  }
  // Clears what a failed file read may have left, so that it is not taken for the result of the
  // cache look-up.
  c->errorBlock.reason = 0;
  // A separate buffer, so the definition from the file survives when the cache has none or fails.
  std::vector<uint8_t> cached;
  bool found = false;
  if (cache.find(channelName, cached, found) != 0) {
    if (!onFile) return channelNotFound(c, channelName);
    rrxReportError(c->subpool, &c->errorBlock, rrxDEST_ERROR_LOG);
    c->errorBlock.reason = 0;
    return 0;
  }
  // The cache's definition takes precedence over one from the file.
  if (found) {
    definition = std::move(cached);
    fromCache = true;
    return 0;
  }
  return onFile ? 0 : channelNotFound(c, channelName);
}

CacheLookup::~CacheLookup() {
  if (handle_ == nullptr) return;
  // The registration goes first because giving it up still needs the connection. A connection
  // supplied by the caller stays open.
  if (set_ != 0) rfxDeregister(c_, handle_, -1, &set_);
  if (connectedHere_) rfxDisconnectCache(c_, handle_);
}

xecReturnCode CacheLookup::find(const char* channelName, std::vector<uint8_t>& definition,
                                bool& found) {
  found = false;
  // Connects on first use and keeps the connection for later calls. After a failure the handle is
  // null again, so the next call retries and the destructor has nothing to undo.
  if (handle_ == nullptr) {
    useQmgrSubpool(c_);
    if (xecReturnCode rc = rfxConnectCache(c_, &handle_, 0)) {
      handle_ = nullptr;
      return rc;
    }
  }
  void* records[1] = {};
  uint32_t count = 1;
  xecReturnCode rc = rfxQueryCLQMGR(c_, handle_, kAnyLiveStatus, kInUseRecords, kByChannelName,
                                    channelName, &count, records, kAdmitToBeDeleted, &set_);
  // An empty result is no error: rc is 0 and found stays false.
  if (rc != 0 || count == 0 || records[0] == nullptr) return rc;
  // Must be set before the copy below, since cachedDefinition reads through it.
  record_ = records[0];
  definition.assign(rriCHANNEL_DEFINITION_RECORD_LENGTH, 0);
  std::memcpy(definition.data(), cachedDefinition(), sizeof cache::ClqmgrRecord::channel);
  // As its agent does: the sync records of such a sender are kept under the cluster's queue.
  agents::useClusterTransmitQueue(definition.data());
  found = true;
  return 0;
}

// Needs an earlier successful find, as the record is not checked for null. The pointer leads into
// the cache itself, so it must not be used after this object is destroyed.
uint8_t* CacheLookup::cachedDefinition() {
  return static_cast<cache::ClqmgrRecord*>(record_)->channel;
}

void CacheLookup::writeState(uint32_t state) {
  // Without a record this does nothing, so a caller whose definition came from the file can call
  // it too.
  if (record_ == nullptr) return;
  cache::publish(static_cast<cache::ClqmgrRecord*>(record_)->channelState, rriCacheStatus(state));
}

}  // namespace xk::control
