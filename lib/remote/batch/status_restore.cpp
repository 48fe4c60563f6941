// The restore of saved channel states when a channel initiator starts: every channel status
// record on the sync queue whose channel had stopped or was retrying gets its status entry
// back, so that a stopped channel stays stopped and a retrying one is retried.
//
// The records are outside input: one that is short, names no defined channel, or holds
// another state or channel type is passed over, and the next is read.
#include <algorithm>
#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "channel_def.h"
#include "definition_fields.h"
#include "qm_services.h"
#include "return_codes.h"
#include "status_access.h"
#include "status_table.h"
#include "storage.h"
#include "sync.h"
#include "sync_record.h"
#include "trace.h"
#include "xkc.h"
#include "xkcd.h"
#include "xko.h"
#include "xki.h"

namespace xk::batch {
namespace {

// Room for a record of an earlier, longer layout; only the first 432 bytes are used.
constexpr int32_t kBrowseLength = int32_t(sync::kLegacyRecordSize);
constexpr char kStatusCorrelId[] = "Channel Status Record   ";

bool restorableState(uint8_t state) {
  return state == rriSTATE_RETRYING || state == rriSTATE_STOPPED;
}

bool restorableType(int32_t type) {
  switch (type) {
    case XKCHT_SENDER:
    case XKCHT_SERVER:
    case XKCHT_RECEIVER:
    case XKCHT_REQUESTER:
    case XKCHT_CLUSRCVR:
    case XKCHT_CLUSSDR: return true;
    default: return false;
  }
}

// The connection, with the queue manager's name learnt when it is blank, and the sync queue
// opened for browse; the connection made here is undone at the end.
class RestoreScope {
 public:
  explicit RestoreScope(RWRK* c) : c_(c) {}
  ~RestoreScope() {
    int32_t cc = 0, reason = 0;
    if (hobj_ != -1) XKCLOSE(c_->connectionHandle, &hobj_, XKCO_NONE, &cc, &reason);
    if (connectedHere_) {
      XKDISC(&c_->connectionHandle, &cc, &reason);
      c_->connectionHandle = -1;
    }
  }
  RestoreScope(const RestoreScope&) = delete;
  RestoreScope& operator=(const RestoreScope&) = delete;

  xecReturnCode open() {
    int32_t cc = 0, reason = 0;
    if (c_->connectionHandle == -1) {
      zrtXKCONN(c_->qmgrName, &c_->connectionHandle, &cc, &reason);
      if (cc == XKCC_FAILED) {
        c_->connectionHandle = -1;
        rrxError(&c_->errorBlock, rrcE_XKCONN_FAILED, reason, 0, 0, nullptr, 48, c_->qmgrName, 0,
                 nullptr);
        return rrcE_XKCONN_FAILED;
      }
      connectedHere_ = reason != XKRC_ALREADY_CONNECTED;
    }
    if (c_->qmgrName[0] == ' ' || c_->qmgrName[0] == '\0') {
      if (xecReturnCode rc = rrxQueryQMName(c_)) return rc;
    }
    XKOD od = XKOD_DEFAULT;
    std::memset(od.ObjectName, ' ', sizeof od.ObjectName);
    std::memcpy(od.ObjectName, rrxSYNC_QUEUE_NAME, sizeof rrxSYNC_QUEUE_NAME - 1);
    XKOPEN(c_->connectionHandle, &od, XKOO_BROWSE, &hobj_, &cc, &reason);
    if (cc == XKCC_FAILED) {
      hobj_ = -1;
      return failure(rrcE_XKOPEN_FAILED, reason);
    }
    return rrxAccessStatusTable(1, c_);
  }

  // The next channel status record, *length bytes of it in the buffer; 2033 at the end.
  xecReturnCode next(uint8_t* buffer, uint32_t* length) {
    XKMD md = XKMD_DEFAULT;
    std::memcpy(md.correlationId, kStatusCorrelId, sizeof md.correlationId);
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.version = XKGMO_VERSION_2;
    gmo.options = (first_ ? XKGMO_BROWSE_FIRST : XKGMO_BROWSE_NEXT) | XKGMO_NO_SYNCPOINT |
                  XKGMO_ACCEPT_TRUNCATED_MSG;
    gmo.matchOptions = XKMO_MATCH_CORREL_ID;
    first_ = false;
    int32_t cc = 0, reason = 0, got = 0;
    XKGET(c_->connectionHandle, hobj_, &md, &gmo, kBrowseLength, buffer, &got, &cc, &reason);
    if (reason == XKRC_NO_MSG_AVAILABLE) return XKRC_NO_MSG_AVAILABLE;
    if (cc == XKCC_FAILED || (cc == XKCC_WARNING && reason != XKRC_TRUNCATED_MSG_ACCEPTED))
      return failure(rrcE_XKGET_FAILED, reason);
    *length = uint32_t(std::clamp(got, 0, kBrowseLength));
    return 0;
  }

 private:
  xecReturnCode failure(xecReturnCode code, int32_t reason) {
    rrxError(&c_->errorBlock, code, reason, 0, -1, rrxSYNC_QUEUE_NAME, 48, c_->qmgrName, 0,
             nullptr);
    return code;
  }

  RWRK* c_;
  bool connectedHere_ = false;
  bool first_ = true;
  int32_t hobj_ = -1;
};

// The channel's definition from the definition file (component 20 storage), or null with
// 0x20009519 recorded.
uint8_t* readDefinition(RWRK* c, const char* channelName) {
  RCHN* file = nullptr;
  uint8_t* definition = nullptr;
  xecReturnCode rc = rrxOpenChannelDef(rrxOPEN_READ, 0, rrxCHANNEL_DEF_FILE_NAME, &file, c);
  if (rc == 0) rc = rriGetChannelDef(file, channelName, 0, nullptr, &definition, c);
  if (file != nullptr) rrxCloseChannelDef(file, c);
  return rc == 0 ? definition : nullptr;
}

// Gives the channel of one record its entry back in the saved state. The definition file is
// read before the table mutex is taken: the two mutexes are never held together.
xecReturnCode rrxRestoreOneChannelStatus(RWRK* c, const sync::SyncRecord& record) {
  if (!restorableState(record.savedState)) return 0;
  char name[20];
  std::memcpy(name, record.key.channelName, sizeof name);
  uint8_t* definition = readDefinition(c, name);
  if (definition == nullptr) return c->errorBlock.reason;
  xecReturnCode rc = 0;
  if (restorableType(status::channelTypeOf(definition))) {
    status::TableLock lock(c);
    rc = lock.result();
    uint8_t* added = nullptr;
    if (rc == 0) rc = rriAddStatusEntry(definition, rriADD_START, &added, c);
    if (rc == rrcE_CHANNEL_IN_USE) {
      // An agent runs the channel now: its live state stands.
      c->errorBlock.reason = 0;
      rc = 0;
    }
    if (added != nullptr) {
      RSTE& e = *reinterpret_cast<RSTE*>(added);
      status::EntryChange change(e);
      std::memcpy(e.syncRecordHead, &record, sync::kRecordLength);
      // The record overlays the owner words; no agent owns a restored entry.
      e.owned = 0;
      e.ownerPid = e.ownerThread = e.ownerStartStamp = 0;
      e.heldBack = 0;
      e.state = e.savedState = record.savedState;
    }
  }
  xcsFreeMem(xk::component::kRemoteQueueProcessor, definition);
  return rc;
}

}  // namespace
}  // namespace xk::batch

using namespace xk::batch;

XCS_BEGIN_C

xecReturnCode rrxRestoreChannelStatus(RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rrxRestoreChannelStatus);
  RestoreScope scope(context);
  xecReturnCode rc = scope.open();
  uint8_t buffer[kBrowseLength];
  while (rc == 0) {
    uint32_t length = 0;
    rc = scope.next(buffer, &length);
    if (rc != 0) break;
    if (length < xk::sync::kRecordLength) continue;
    xk::sync::SyncRecord record;
    std::memcpy(&record, buffer, sizeof record);
    // One channel's record that cannot be restored is logged; the others still are.
    if (rrxRestoreOneChannelStatus(context, record) != 0) {
      rrxReportError(context->subpool, &context->errorBlock, rrxDEST_ERROR_LOG);
      context->errorBlock.reason = 0;
    }
  }
  return trace.exit(rc == XKRC_NO_MSG_AVAILABLE ? 0 : rc);
}

XCS_END_C
