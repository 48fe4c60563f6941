// The restore of saved channel states when a channel initiator starts: every channel status
// record on the sync queue whose channel had stopped or was retrying gets its status entry
// back, so that a stopped channel stays stopped and a retrying one is retried.
//
// The records are outside input: one that is short, names a channel neither the definition
// file nor the cluster cache holds, or holds another state or channel type is passed over,
// and the next is read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "agent_services.h"
#include "cache_lookup.h"
#include "channel_context.h"
#include "control_scope.h"
#include "initiator.h"
#include "qm_services.h"
#include "return_codes.h"
#include "status_access.h"
#include "status_table.h"
#include "sync.h"
#include "sync_record.h"
#include "trace.h"
#include "xkc.h"
#include "xkcd.h"
#include "xko.h"
#include "xki.h"

namespace xk::control {
namespace {

// Room for a record of an earlier, longer layout; only the first 432 bytes are used.
constexpr int32_t kBrowseLength = int32_t(sync::kLegacyRecordSize);
constexpr char kStatusCorrelId[] = "Channel Status Record   ";

bool restorableState(uint8_t state) {
  return state == rriSTATE_RETRYING || state == rriSTATE_STOPPED;
}

// The connection, with the queue manager's name learnt when it is blank, and the sync queue
// opened for browse; the connection made here is undone at the end.
class RestoreScope {
 public:
  explicit RestoreScope(RWRK* c) : c_(c), connection_(c) {}
  ~RestoreScope() {
    int32_t cc = 0, reason = 0;
    if (hobj_ != -1) XKCLOSE(c_->connectionHandle, &hobj_, XKCO_NONE, &cc, &reason);
  }
  RestoreScope(const RestoreScope&) = delete;
  RestoreScope& operator=(const RestoreScope&) = delete;

  xecReturnCode open() {
    if (xecReturnCode rc = connection_.connect()) return rc;
    int32_t cc = 0, reason = 0;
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
  ControlScope connection_;
  bool first_ = true;
  int32_t hobj_ = -1;
};

// Gives the channel of one record its entry back in the saved state. The definition is read,
// from the file or else the cluster cache, before the table mutex is taken: the file's mutex
// and the table's are never held together.
xecReturnCode rrxRestoreOneChannelStatus(RWRK* c, const sync::SyncRecord& record) {
  if (!restorableState(record.savedState)) return 0;
  char name[20];
  std::memcpy(name, record.key.channelName, sizeof name);
  CacheLookup cache(c);
  std::vector<uint8_t> definition;
  bool fromCache = false;
  if (xecReturnCode rc = findDefinition(c, name, CacheUse::whenMissing, cache, definition, fromCache))
    return rc;
  xecReturnCode rc = 0;
  if (messageChannelType(status::channelTypeOf(definition.data()))) {
    status::TableLock lock(c);
    rc = lock.result();
    uint8_t* added = nullptr;
    if (rc == 0) rc = rriAddStatusEntry(definition.data(), rriADD_START, &added, c);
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
  return rc;
}

}  // namespace
}  // namespace xk::control

using namespace xk::control;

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
