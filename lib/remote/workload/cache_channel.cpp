// A cluster-sender channel's state in the cluster cache: the records of the cluster queue
// managers reached through the channel carry it, so that workload choice scores them by it.
#include "cache_access.h"
#include "channel_context.h"
#include "cluster_cache.h"
#include "error_block.h"
#include "return_codes.h"
#include "trace.h"

namespace {

using namespace xk::cache;

constexpr uint32_t kRecords = 50;

}  // namespace

XCS_BEGIN_C

xecReturnCode rriUpdateCacheChannel(RWRK* context, const char* channelName, uint32_t state) {
  xk::FunctionTrace trace(xk::fn::rriUpdateCacheChannel);
  RSES* session = context->session;
  void* handle = session != nullptr ? session->clusterCacheHandle : nullptr;
  bool attached = false;
  if (handle == nullptr) {
    xecReturnCode rc = rfxConnectCache(context, &handle, 0);
    if (rc != 0) return trace.exit(rc);
    attached = true;
  }
  void* records[kRecords];
  uint32_t count = kRecords;
  int32_t set = 0;
  xecReturnCode rc = rfxQueryCLQMGR(context, handle, kLive, kInUse, 3, channelName, &count,
                                    records, 0, &set);
  uint32_t stored = count < kRecords ? count : kRecords;
  int32_t kept = -1;
  for (uint32_t i = 0; rc == 0 && i < stored; ++i) {
    auto* r = static_cast<ClqmgrRecord*>(records[i]);
    publish(r->channelState, rriCacheStatus(state));
    kept = int32_t(i);
    if (load(r->flags) & 0x1) break;
  }
  if (rc == 0 && stored == 0 && session == nullptr) {
    rrxError(&context->errorBlock, rrcE_CHANNEL_NOT_FOUND, 0, 0, int32_t(kChannelNameLength),
             channelName, 0, nullptr, 0, nullptr);
    rc = rrcE_CHANNEL_NOT_FOUND;
  }
  if (session != nullptr && !attached && kept >= 0) {
    // The session keeps the last record written, under a registration of its own.
    if (session->clusterCacheSet != 0) rfxDeregister(context, handle, -1, &session->clusterCacheSet);
    rfxDeregister(context, handle, kept, &set);
    session->clusterCacheRecord = records[kept];
    session->clusterCacheSet = set;
  } else {
    rfxDeregister(context, handle, -1, &set);
  }
  if (attached) rfxDisconnectCache(context, handle);
  return trace.exit(rc);
}

XCS_END_C
