// The end of a session: the closing status segment with the recorded error, the conversation,
// the exits and the status entry.
#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "channel_event.h"
#include "channel_exits.h"
#include "completion_message.h"
#include "conversation.h"
#include "definition_fields.h"
#include "error_segment.h"
#include "qm_services.h"
#include "return_codes.h"
#include "segment_header.h"
#include "session.h"
#include "status_entry_layout.h"
#include "storage.h"
#include "trace.h"

namespace xk {
namespace {

constexpr uint32_t kClosingBuffer = 40;
constexpr uint32_t kExitBuffer = ccxMIN_BUFFER;  // what send exits may fill
constexpr uint16_t kAdoptedUser = 0x2000;
constexpr int32_t kUndoAdoption = 16;

// The cluster-queue-manager record of the cluster cache, as far as a session's end reads it.
constexpr uint32_t kByChannelName = 3, kAdmitTbd = 0x8;
constexpr size_t kRecordFlags = 12, kRecordStatus = 160;
constexpr uint32_t kToBeDeleted = 0x800, kLive = 0x1;
constexpr uint32_t kReceiverEndedOnDeletedQmgr = 1027;
constexpr char kClusterCommandQueue[] = "SYSTEM.CLUSTER.COMMAND.QUEUE";

uint32_t recordWord(const void* record, size_t offset) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(record) +
                                                           offset),
                         __ATOMIC_ACQUIRE);
}

// A cluster receiver whose queue manager is still live in the cache but marked for deletion
// asks the repository process to finish the deletion now that the channel has ended.
// The channel's own error stays what the session end reports.
void tellRepositoryOfDeletedQmgr(RWRK* context, const char* channelName) {
  RSES* s = context->session;
  const RERR channelError = context->errorBlock;
  if (s->clusterCacheHandle == nullptr &&
      rfxConnectCache(context, &s->clusterCacheHandle, 0) != 0) {
    s->clusterCacheHandle = nullptr;
    context->errorBlock = channelError;
    return;
  }
  void* record = nullptr;
  uint32_t count = 1;
  int32_t set = 0;
  if (rfxQueryCLQMGR(context, s->clusterCacheHandle, 0, 0, kByChannelName, channelName, &count,
                     &record, kAdmitTbd, &set) == 0 &&
      count > 0 && record != nullptr && (recordWord(record, kRecordFlags) & kToBeDeleted) != 0 &&
      (recordWord(record, kRecordStatus) & kLive) != 0) {
    rriWriteChannelCommand(channelName, kClusterCommandQueue, kReceiverEndedOnDeletedQmgr,
                           context);
  }
  context->errorBlock = channelError;
}

// Tells the partner that the session ends, with the recorded error when there is one.
xecReturnCode sendClosingStatus(RWRK* context) {
  RSES* s = context->session;
  const bool sendExits = s->exitCount[1] > 0;
  const uint32_t size = sendExits ? kExitBuffer : kClosingBuffer;
  void* area = nullptr;
  xecReturnCode rc = ccxAllocMem(s->conversation, 1, size, &area);
  if (rc != 0) return rc;
  auto* segment = static_cast<uint8_t*>(area);
  const bool error = context->errorBlock.reason != 0;
  const uint8_t control = rriCTL_ENDING | (error ? rriCTL_ERROR : 0);
  fillSegmentHeader(segment, rriSEG_STATUS, control, s->ccsid);
  uint32_t length = rriTSH_LENGTH;
  if (error) rriMakeErrorSegment(context, &length, segment);
  // Send exits see the segment whole, its length as well.
  storeSegmentLength(segment, length);
  if (sendExits) rc = rriCallSndExit(context, size, &length, &segment);
  if (rc == 0) rc = sendSessionSegment(context, segment, length);
  if (segment != nullptr) ccxFreeMem(s->conversation, segment);
  return rc;
}

// Decides the retry and saves the channel's final status; client and server connections
// keep no saved status, and a client connection tells no initiator.
void recordChannelEnd(RWRK* context, const char* channelName, uint32_t* reported) {
  RSTE* entry = reinterpret_cast<RSTE*>(context->session->statusEntry);
  const int32_t type = def::i32(entry->definition, def::kChannelType);
  if (type != XKCHT_CLNTCONN) rriWriteCompMsg(context, channelName, reported);
  if (type != XKCHT_CLNTCONN && type != XKCHT_SVRCONN) {
    entry->savedState = entry->state;
    rriSaveChannelStatus(context, entry->definition, entry->syncRecordHead);
  }
}

}  // namespace
}  // namespace xk

using namespace xk;

XCS_BEGIN_C

xecReturnCode rriFreeSess(const char* channelName, RWRK* context, uint32_t* reported) {
  FunctionTrace trace(xk::fn::rriFreeSess);
  *reported = 0;
  RSES* s = context->session;
  xecReturnCode rc = 0;
  const bool named = channelName[0] != '\0';
  if (s == nullptr) {
    if (named) rriEvent(rriEVENT_STOPPED, 0, channelName, nullptr, context, nullptr);
    return trace.exit(0);
  }
  RSTE* entry = reinterpret_cast<RSTE*>(s->statusEntry);
  // Connections of clients raise no channel events.
  const int32_t type = entry ? def::i32(entry->definition, def::kChannelType) : 0;
  bool raiseStopped = named && s->eventFlag == 1 && type != XKCHT_CLNTCONN &&
                      type != XKCHT_SVRCONN;

  if (!(s->sessionFlags & rriSESSION_NO_BACKOUT)) rriRollback(context);
  if (s->conversation != nullptr) {
    if (s->sendTurn && s->role != rriROLE_NONE) rc = sendClosingStatus(context);
    if (entry) entry->conversationToken = 0;
    ccxFreeConv(s->conversation, uint32_t(s->retryFlag), s->conversationLent ? 0 : 1);
    s->conversation = nullptr;
  }
  if (context->agentFlags & kAdoptedUser) {
    int32_t cc = 0, reason = 0;
    lpiSPIAdoptUser(context->connectionHandle, kUndoAdoption, nullptr, nullptr, 0, nullptr, -1,
                    &cc, &reason);
    context->agentFlags &= uint16_t(~kAdoptedUser);
  }
  rriTermExits(context);

  if (entry != nullptr) {
    if (entry->stopRequested) {
      rc = rrcI_CHANNEL_CLOSED;
      rrxError(&context->errorBlock, rc, 0, 0, int32_t(def::kChannelNameWidth),
               def::text(entry->definition, def::kChannelName), 0, nullptr, 0, nullptr);
      entry->stopRequested = 0;
    }
    const uint8_t state = entry->state;
    if (state != rriSTATE_RETRYING && state != rriSTATE_STOPPED && state != rriSTATE_STARTING &&
        state != rriSTATE_STARTING_DEFERRED) {
      entry->state = rriSTATE_STOPPING;
    }
  }
  if (entry != nullptr && !(s->sessionFlags & rriSESSION_PING)) {
    recordChannelEnd(context, channelName, reported);
  }
  if (s->syncHandle != nullptr) rrxCloseSync(s->syncHandle, context);
  rriCloseTransmissionQueue(context);
  if (entry != nullptr) {
    // Raised while the entry still tells the definition's names; once only.
    if (raiseStopped) rriEvent(rriEVENT_STOPPED, 0, channelName, nullptr, context, s->statusEntry);
    raiseStopped = false;
    entry->sessionToken = 0;
    rriDeleteStatusEntry(s->statusEntry, context);
    s->statusEntry = nullptr;
  }
  rrxReleaseStatusTable(context);
  freeSessionExits(s);
  if (type == XKCHT_CLUSRCVR && named) tellRepositoryOfDeletedQmgr(context, channelName);
  // The cache's records that the session kept are given up with its connection.
  if (s->clusterCacheHandle != nullptr) rfxDisconnectCache(context, s->clusterCacheHandle);
  s->clusterCacheHandle = s->clusterCacheRecord = nullptr;

  s->eyeCatcher[0] = '?';
  xcsFreeMem(xk::component::kRemoteQueueProcessor, s);
  context->session = nullptr;
  if (raiseStopped) rriEvent(rriEVENT_STOPPED, 0, channelName, nullptr, context, nullptr);
  return trace.exit(rc);
}

XCS_END_C
