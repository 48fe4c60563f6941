// What starts and stops share: the connection, the status table's mutex, the definition and
// the reclaim of entries whose agent died.
#include "control_scope.h"

#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "channel_def.h"
#include "error_block.h"
#include "function_ids.h"
#include "process_exec.h"
#include "pvdr.h"
#include "qm_services.h"
#include "return_codes.h"
#include "status_access.h"
#include "storage.h"
#include "trace.h"
#include "xkc.h"
#include "xki.h"

namespace xk::control {
namespace {

// Looks at the first character only, so it suits both blank-padded and null-ended names.
bool blankName(const char* name) { return name[0] == ' ' || name[0] == '\0'; }

}  // namespace

void warnAgentGone(RWRK* c, const RSTE& e, xecReturnCode check, XkFunction reporter) {
  rrxError(&c->errorBlock, rrcE_ABNORMAL_CHANNEL_END, int32_t(check), 0, 20, e.channelName, 0,
           nullptr, 0, nullptr);
  if (traceActive()) {
    // The name in the entry has a fixed length and may lack a null, so the extra zeroed byte ends
    // it for the report.
    char channel[sizeof e.channelName + 1] = {};
    std::memcpy(channel, e.channelName, sizeof e.channelName);
    XMSA inserts = {{'X', 'M', 'S', 'A'}, check, 0, "Warning : Channel Process Termination Detected",
                    channel, nullptr};
    xcsPVDR(reporter, 1, rrcE_ABNORMAL_CHANNEL_END, inserts, nullptr, 0);
  }
  rrxReportError(c->subpool, &c->errorBlock, rrxDEST_ERROR_LOG);
  // Cleared only after the report has used the block. The caller can then go on as if no error had
  // occurred.
  c->errorBlock.reason = 0;
}

// The mutex goes first, so other users of the table don't wait for the disconnect. The flag and
// the connection are undone only if this scope set them, leaving those of an outer caller alone.
ControlScope::~ControlScope() {
  unlockTable();
  if (startListHere_) c_->agentFlags &= uint16_t(~rriAGENT_START_LIST);
  if (connectedHere_ && c_->connectionHandle != -1) {
    int32_t cc = 0, reason = 0;
    XKDISC(&c_->connectionHandle, &cc, &reason);
    c_->connectionHandle = -1;
  }
}

bool messageChannelType(int32_t type) {
  switch (type) {
    case XKCHT_SENDER:
    case XKCHT_SERVER:
    case XKCHT_RECEIVER:
    case XKCHT_REQUESTER:
    case XKCHT_CLUSRCVR:
    case XKCHT_CLUSSDR:
      return true;
    default:
      return false;
  }
}

xecReturnCode ControlScope::connect() {
  if (c_->connectionHandle == -1) {
    int32_t cc = 0, reason = 0;
    zrtXKCONN(c_->qmgrName, &c_->connectionHandle, &cc, &reason);
    if (cc == XKCC_FAILED) {
      // Back to -1, the value that later tests take as not connected.
      c_->connectionHandle = -1;
      rrxError(&c_->errorBlock, rrcE_XKCONN_FAILED, reason, 0, 0, nullptr, 48, c_->qmgrName, 0,
               nullptr);
      return rrcE_XKCONN_FAILED;
    }
    // With XKRC_ALREADY_CONNECTED the connection belongs to other code in the process, and
    // disconnecting it at the end would cut that code off.
    connectedHere_ = reason != XKRC_ALREADY_CONNECTED;
  }
  // Also runs for a connection that was already there, since the name may be blank all the same.
  return blankName(c_->qmgrName) ? rrxQueryQMName(c_) : 0;
}

xecReturnCode ControlScope::lockTable() {
  if (xecReturnCode rc = rrxAccessStatusTable(1, c_)) return rc;
  if (xecReturnCode rc = status::takeTableMutex(c_)) return rc;
  // Set only once the mutex is held. After either early return the destructor won't release a
  // mutex that was never taken.
  locked_ = true;
  return 0;
}

// A second call does nothing, so a caller may unlock early and leave the destructor to run as
// usual.
void ControlScope::unlockTable() {
  if (locked_) status::giveTableMutex(c_);
  locked_ = false;
}

void ControlScope::setStartList() {
  // A flag set by an outer caller is not claimed here, so it outlives this scope.
  if ((c_->agentFlags & rriAGENT_START_LIST) != 0) return;
  c_->agentFlags |= rriAGENT_START_LIST;
  startListHere_ = true;
}

xecReturnCode channelNotFound(RWRK* c, const char* channelName) {
  c->errorBlock.reason = 0;
  rrxError(&c->errorBlock, rrcE_CHANNEL_NOT_FOUND, 0, 0, 20, channelName, 0, nullptr, 0, nullptr);
  return rrcE_CHANNEL_NOT_FOUND;
}

xecReturnCode readDefinition(RWRK* c, const char* channelName, std::vector<uint8_t>& out) {
  RCHN* file = nullptr;
  uint8_t* definition = nullptr;
  xecReturnCode rc = rrxOpenChannelDef(rrxOPEN_READ, 0, rrxCHANNEL_DEF_FILE_NAME, &file, c);
  if (rc == 0) rc = rriGetChannelDef(file, channelName, 0, nullptr, &definition, c);
  // Closed on success and failure alike. The definition is a separate allocation, copied and freed
  // below; on failure out keeps its old content.
  if (file != nullptr) rrxCloseChannelDef(file, c);
  if (rc == 0) {
    out.assign(definition, definition + rriCHANNEL_DEFINITION_RECORD_LENGTH);
    xcsFreeMem(xk::component::kRemoteQueueProcessor, definition);
  }
  return rc;
}

xecReturnCode reclaimDeadAgents(RWRK* c, const char* channelName, bool warn) {
  return status::walkEntries(c, status::Orphans::keep, nullptr, false, [&](RSTE& e) {
    // The process check comes last, so it is made only for owned entries of this channel.
    if (e.inUse == 0 || e.owned == 0 || !status::sameName(e.channelName, channelName) ||
        status::ownerAlive(e))
      return true;
    // The warning takes the channel name from the entry, so it has to precede the cleaning.
    if (warn) warnAgentGone(c, e, xecP_E_INVALID_PID, fn::rrxStartChannel);
    status::cleanOrphan(c, e);
    return true;
  });
}

xecReturnCode openTransmissionQueue(RWRK* c, const char* queueName, int32_t options,
                                    int32_t& hobj) {
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, queueName, sizeof od.ObjectName);
  std::memcpy(od.ObjectQMgrName, c->qmgrName, sizeof od.ObjectQMgrName);
  int32_t cc = 0, reason = 0;
  XKOPEN(c->connectionHandle, &od, options, &hobj, &cc, &reason);
  // A completion with a warning counts as open. The caller then owns hobj and must close it.
  if (cc != XKCC_FAILED) return 0;
  rrxError(&c->errorBlock, rrcE_XKOPEN_FAILED, reason, 0, 48, queueName, 48, c->qmgrName, 0,
           nullptr);
  return rrcE_XKOPEN_FAILED;
}

void saveStatusRecord(RWRK* c, RSTE& e) { rriSaveChannelStatus(c, e.definition, e.syncRecordHead); }

}  // namespace xk::control
