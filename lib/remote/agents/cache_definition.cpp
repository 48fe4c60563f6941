// A calling channel's definition from the cluster cache: a cluster sender takes the definition
// that the repository published for the queue manager it reaches, whether or not one is on file,
// and a channel known only from the cache gets a session record that keeps the cache record.
#include "cache_definition.h"

#include <cstring>

#include "agent_services.h"
#include "cache_layout.h"
#include "channel_context.h"
#include "channel_def_layout.h"
#include "cluster_cache.h"
#include "definition_fields.h"
#include "return_codes.h"
#include "session.h"
#include "status_entry_layout.h"
#include "storage.h"
#include "trace.h"
#include "xkm.h"

namespace xk::agents {
namespace {

constexpr uint32_t kInUseRecords = cache::kInUse;
constexpr uint32_t kByChannelName = 3;
constexpr uint32_t kAdmitTbd = 0x8;  // a record marked for deletion still serves its channel
constexpr char kClusterTransmitQueue[] = "SYSTEM.CLUSTER.TRANSMIT.QUEUE";

bool blankOrEmpty(const uint8_t* field, size_t width) {
  for (size_t i = 0; i < width && field[i] != '\0'; ++i)
    if (field[i] != ' ') return false;
  return true;
}

// A copy of the record's definition with its exit lists, in storage the agent frees.
xecReturnCode copyDefinition(RWRK* c, const cache::ClqmgrRecord& r, uint8_t** out) {
  uint32_t lists = 0;
  std::memcpy(&lists, r.channel + def::kExitListsLength, sizeof lists);
  if (lists > def::kMaxExitListsLength) lists = 0;
  const uint32_t length = kChannelDefFixedLength + lists;
  void* area = nullptr;
  if (xecReturnCode rc = xcsGetMem(fn::rriCallerEntry, length, 0, &area)) {
    rrxError(&c->errorBlock, rrcE_NO_STORAGE, int32_t(length), 0, 0, nullptr, 0, nullptr, 0,
             nullptr);
    return rc;
  }
  std::memcpy(area, r.channel, length);
  def::setI32(static_cast<uint8_t*>(area), def::kExitListsLength, int32_t(lists));
  *out = static_cast<uint8_t*>(area);
  return 0;
}

// The session of a channel known from the cache holds the cache and its record until its end.
xecReturnCode keepInSession(RWRK* c, void* handle, void* record, int32_t set) {
  if (xecReturnCode rc = createSessionRecord(c, fn::rriCallerEntry)) return rc;
  c->session->clusterCacheHandle = handle;
  c->session->clusterCacheRecord = record;
  c->session->clusterCacheSet = set;
  return 0;
}

// Connects to the cache and finds the first record of the channel, registered in *set; the
// record is null when there is none. The caller disconnects a handle it got.
xecReturnCode findChannelRecord(RWRK* c, const char* channelName, void** handle, void** record,
                                int32_t* set) {
  uint32_t count = 1;
  *record = nullptr;
  xecReturnCode rc = rfxConnectCache(c, handle, 0);
  if (rc == 0)
    rc = rfxQueryCLQMGR(c, *handle, 0, kInUseRecords, kByChannelName, channelName, &count, record,
                        kAdmitTbd, set);
  if (count == 0) *record = nullptr;
  return rc;
}

void recordUnknown(RWRK* c, const char* channelName) {
  rrxError(&c->errorBlock, rrcE_CHANNEL_NOT_FOUND, 0, 0, int32_t(def::kChannelNameWidth),
           channelName, 0, nullptr, 0, nullptr);
}

}  // namespace

xecReturnCode takeCacheDefinition(RWRK* c, const char* channelName, uint8_t** definition) {
  const bool onFile = *definition != nullptr;
  void* handle = nullptr;
  void* record = nullptr;
  int32_t set = 0;
  xecReturnCode rc = findChannelRecord(c, channelName, &handle, &record, &set);
  if (rc != 0 || record == nullptr) {
    if (handle != nullptr) rfxDisconnectCache(c, handle);
    if (rc != 0 && onFile) {
      // Without the cache the channel still runs from its definition on file.
      rrxReportError(c->subpool, &c->errorBlock, rrxDEST_ERROR_LOG);
      c->errorBlock.reason = 0;
      return 0;
    }
    if (rc == 0 && !onFile) {
      recordUnknown(c, channelName);
      rc = rrcE_CHANNEL_NOT_FOUND;
    }
    return rc;
  }
  uint8_t* copy = nullptr;
  rc = copyDefinition(c, *static_cast<cache::ClqmgrRecord*>(record), &copy);
  if (rc == 0) {
    if (onFile) xcsFreeMem(component::kRemoteQueueProcessor, *definition);
    *definition = copy;
    const int32_t type = def::i32(copy, def::kChannelType);
    if (type != XKCHT_CLUSSDR) {
      rrxError(&c->errorBlock, rrcE_BAD_CHANNEL_TYPE, type, 0, int32_t(def::kChannelNameWidth),
               channelName, 0, nullptr, 0, nullptr);
      rc = rrcE_BAD_CHANNEL_TYPE;
    }
  }
  if (rc == 0) rc = keepInSession(c, handle, record, set);
  if (rc != 0) {
    rfxDisconnectCache(c, handle);
    return rc;
  }
  if (!onFile) c->agentFlags |= rriAGENT_CLUSTER_CACHE;
  return 0;
}

void useClusterTransmitQueue(uint8_t* definition) {
  uint8_t* queue = definition + def::kTransmissionQueueName;
  if (def::i32(definition, def::kChannelType) != XKCHT_CLUSSDR ||
      !blankOrEmpty(queue, def::kTransmissionQueueNameWidth))
    return;
  std::memset(queue, ' ', def::kTransmissionQueueNameWidth);
  std::memcpy(queue, kClusterTransmitQueue, sizeof kClusterTransmitQueue - 1);
}

}  // namespace xk::agents
