// A batch migrated from sync messages has no unit of work behind it: its messages are still on
// the transmission queue when the batch turns out committed, and are taken off by hand.
#include <algorithm>
#include <cstring>

#include "batch.h"
#include "channel_context.h"
#include "return_codes.h"
#include "xkc.h"
#include "xki.h"
#include "xko.h"
#include "xkrc.h"

namespace xk::batch {
namespace {

// Under the unit of work, without the data, and not while the queue manager stops.
constexpr int32_t kRemoveOptions =
    XKGMO_SYNCPOINT | XKGMO_ACCEPT_TRUNCATED_MSG | XKGMO_FAIL_IF_QUIESCING;

bool handleGone(int32_t reason) {
  return reason == XKRC_HOBJ_ERROR || reason == XKRC_OBJECT_CHANGED;
}

}  // namespace

uint32_t storedMessageCount(const sync::SyncRecord& record, uint32_t length) {
  constexpr uint32_t listStart = offsetof(sync::SyncRecord, msgids);
  // The list ends where the record says it does, and never past what was read.
  length = std::min<uint32_t>(length, record.length);
  if (length < sync::kRecordLength) return 0;
  return std::min<uint32_t>(record.msgidsLength, length - listStart) / sync::kMsgIdLength;
}

xecReturnCode removeBatchMessages(RWRK* context, int32_t& queue, const char* queueName,
                                  const uint8_t* ids, uint32_t count,
                                  const std::function<xecReturnCode()>& reopen) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* id = ids + i * sync::kMsgIdLength;
    // An identifier of zeros names no message: a get by it would take whichever came first.
    if (std::all_of(id, id + sync::kMsgIdLength, [](uint8_t b) { return b == 0; })) continue;
    // A handle that went bad is opened again once for each message, which is then tried again.
    for (bool reopened = false;; reopened = true) {
      XKMD md = XKMD_DEFAULT;
      std::memcpy(md.messageId, id, sizeof md.messageId);
      XKGMO gmo = XKGMO_DEFAULT;
      gmo.version = XKGMO_VERSION_2;
      gmo.options = kRemoveOptions;
      gmo.matchOptions = XKMO_MATCH_MSG_ID;
      int32_t cc = 0, reason = 0, length = 0;
      XKGET(context->connectionHandle, queue, &md, &gmo, 0, nullptr, &length, &cc, &reason);
      if (cc == XKCC_OK || reason == XKRC_TRUNCATED_MSG_ACCEPTED ||
          reason == XKRC_NO_MSG_AVAILABLE)
        break;
      if (handleGone(reason) && !reopened) {
        if (xecReturnCode rc = reopen()) return rc;
        continue;
      }
      rrxError(&context->errorBlock, rrcE_XKGET_FAILED, reason, 0, 48, queueName, 48,
               context->qmgrName, 0, nullptr);
      return rrcE_XKGET_FAILED;
    }
  }
  return 0;
}

}  // namespace xk::batch
