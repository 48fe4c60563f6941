// The cluster path of libxkm's puts: look-ups in the cluster cache, the workload choice with
// the queue manager's workload exit, and the start of an idle cluster channel.
#include "cluster_path.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "agent_services.h"
#include "cache_layout.h"
#include "cache_view.h"
#include "cluster_cache.h"
#include "error_block.h"
#include "return_codes.h"
#include "status_table.h"

namespace xkqm::cluster {
namespace {

using xk::cache::ClqmgrRecord;
using xk::cache::ClqRecord;

constexpr uint32_t kStartChannel = 28;
// The reasons that the choice's codes carry in their low halves.
constexpr int32_t kAllPutInhibited = 2268;
constexpr int32_t kWorkloadRequestFailed = 2266;

// Recursive: the start command's put comes back through libxkm's put1, which looks its queue
// up here.
std::recursive_mutex gMutex;
// One area for the whole process, handed to the exit at each choice and read or replaced through
// exitUserArea, under gMutex.
uint8_t gUserArea[16];

// Matches whole codes, severity included: 0x208008DC has the low half 0x08DC = 2268, but that low
// half under another severity would fall to the default.
int32_t reasonOf(xecReturnCode rc) {
  switch (rc) {
    case 0:
      return XKRC_NONE;
    case 0x20800825u:  // no instance takes part
      return XKRC_UNKNOWN_OBJECT_NAME;
    case 0x208008DCu:
      return kAllPutInhibited;
    case 0x108008DAu:
      return kWorkloadRequestFailed;
    case rrcW_SUPPRESS_FUNCTION:  // the exit answered -1
      return XKRC_STOPPED_BY_CLUSTER_EXIT;
    default:
      return XKRC_CLUSTER_RESOURCE_ERROR;
  }
}

// A set still 0 has nothing registered, so this can be called after a choice that failed early.
void release(CacheView& v, int32_t* set) {
  if (*set != 0) rfxDeregister(&v.context, v.cache, -1, set);
}

// Finds all instances of a queue by growing the arrays until they fit. With 120 instances the
// first pass offers 50, learns 120, gives its registrations back and asks again with 120. No
// instances is still true, with count 0; false means no cache or a failed query, and leaves out
// untouched.
bool instances(int32_t hconn, const char* qmgr, const char* queue, ClusterInstances* out) {
  std::lock_guard lock(gMutex);
  CacheView* v = viewFor(hconn, qmgr);
  if (v == nullptr) return false;
  uint32_t capacity = 50;
  for (;;) {
    std::vector<void*> qmgrs(capacity), queues(capacity);
    uint32_t count = capacity;
    int32_t qmgrSet = 0;
    int32_t queueSet = 0;
    if (rfxQueryQCLQMGR(&v->context, v->cache, xk::cache::kLive, queue, &count, qmgrs.data(),
                        queues.data(), 0, nullptr, &qmgrSet, &queueSet) != 0)
      return false;
    const bool whole = count <= capacity;
    if (whole) {
      *out = ClusterInstances{};
      out->count = count;
      for (uint32_t i = 0; i < count; ++i)
        out->local = out->local || (static_cast<ClqRecord*>(queues[i])->flags & xk::cache::kClqLocal);
      // The first instance's default binding speaks for all of them.
      out->bindNotFixed = count > 0 && static_cast<ClqRecord*>(queues[0])->defBind == 1;
    }
    // Both sets are given back on every pass, also one that was too small, and only after the
    // records they cover have been read.
    release(*v, &qmgrSet);
    release(*v, &queueSet);
    if (whole) return true;
    capacity = count;
  }
}

// Returns a reason code; out is filled only when that is XKRC_NONE. Without a message descriptor
// the exit parameters carry no buffer and zero lengths, whatever the caller passed.
int32_t choose(int32_t hconn, const char* qmgr, const char* queue, XKMD* md, int32_t length,
               void* data, ClusterChoice* out) {
  std::lock_guard lock(gMutex);
  CacheView* v = viewFor(hconn, qmgr);
  if (v == nullptr) return XKRC_UNKNOWN_OBJECT_NAME;
  XKWXP parameters{};
  std::memcpy(parameters.StrucId, XKWXP_STRUC_ID, 4);
  parameters.Version = XKWXP_VERSION_1;
  parameters.MsgDescPtr = md;
  parameters.MsgBufferPtr = md != nullptr ? data : nullptr;
  parameters.MsgLength = md != nullptr ? length : 0;
  parameters.MsgBufferLength = parameters.MsgLength;
  RFXWLMCTX exit{};
  bool loadFailed = false;
  // False without loadFailed means the choice goes on with no exit.
  const bool withExit = exitContext(*v, gUserArea, exit, loadFailed);
  if (loadFailed) return XKRC_CLUSTER_EXIT_LOAD_ERROR;
  void* chosenQmgr = nullptr;
  void* chosenQueue = nullptr;
  uint32_t options = 0;
  int32_t qmgrSet = 0;
  int32_t queueSet = 0;
  xecReturnCode rc = rfxChooseQ(&v->context, v->cache, queue, withExit ? &exit : nullptr,
                                &parameters, &chosenQmgr, &chosenQueue, &options, &qmgrSet,
                                &queueSet);
  if (rc == 0) {
    const auto* q = static_cast<const ClqmgrRecord*>(chosenQmgr);
    const auto* w = static_cast<const ClqRecord*>(chosenQueue);
    // No queue record may come back; the choice then counts as remote.
    out->local = w != nullptr && (w->flags & xk::cache::kClqLocal) != 0;
    // The names are copied while the records are still registered, because the releases below end
    // this call's hold on them.
    std::memcpy(out->qmgrName, q->qmgrName, sizeof(out->qmgrName));
    std::memcpy(out->channelName, q->channel, sizeof(out->channelName));
  }
  release(*v, &qmgrSet);
  release(*v, &queueSet);
  return reasonOf(rc);
}

// Asks the initiator to start the channel only if the status table has no entry for it; any other
// result, failures included, leaves it alone.
void startIdleChannel(int32_t hconn, const char* qmgr, const char* channel) {
  std::lock_guard lock(gMutex);
  CacheView* v = viewFor(hconn, qmgr);
  if (v == nullptr) return;
  RHST* entry = nullptr;
  xecReturnCode rc = rrxAccessStatusEntry(channel, &entry, &v->context);
  // Only the entry's existence matters, so it is released at once.
  if (rc == 0) rrxReleaseStatusEntry(entry, &v->context);
  // An entry in use means an agent runs the channel, retries it or keeps its stopped state.
  if (rc != rrcE_NOT_FOUND) return;
  // Clears what the look-up may have recorded, so that a report below concerns the command alone.
  v->context.errorBlock.reason = 0;
  if (rriWriteChannelCommand(channel, kChannelInitQueue, kStartChannel, &v->context) != 0)
    rrxReportError(v->context.subpool, &v->context.errorBlock, rrxDEST_ERROR_LOG);
}

// Saves before it replaces, so one call can swap areas; either pointer may be null, otherwise each
// must cover 16 bytes.
void exitUserArea(const void* in, void* out) {
  std::lock_guard lock(gMutex);
  if (out != nullptr) std::memcpy(out, gUserArea, sizeof(gUserArea));
  if (in != nullptr) std::memcpy(gUserArea, in, sizeof(gUserArea));
}

constexpr ClusterPath kPath{instances, choose, startIdleChannel, exitUserArea};

}  // namespace
}  // namespace xkqm::cluster

// The table is constant and lives as long as the library, so callers keep the pointer and never
// free it.
extern "C" const xkqm::ClusterPath* xkmClusterPath() { return &xkqm::cluster::kPath; }
