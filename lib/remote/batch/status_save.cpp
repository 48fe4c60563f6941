// The saved status of a channel: one persistent message on the sync queue, named by the
// channel, that holds its sync record with the state it ended in.
#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "definition_fields.h"
#include "return_codes.h"
#include "sync.h"
#include "sync_record.h"
#include "trace.h"
#include "xkm.h"

namespace xk::batch {
namespace {

// Replaces the message that carries a channel's status. The sync queue is opened, every message
// whose message id is the blank-padded channel name is removed, and one persistent message with
// the same id is put if the caller passed a record. A null record therefore only clears. Gets and
// puts run outside syncpoint, so a put that fails after the removal leaves the channel with no
// saved status.
constexpr int32_t kOpenOptions = XKOO_INPUT_SHARED | XKOO_OUTPUT;  // 0x12
constexpr char kStatusCorrelId[] = "Channel Status Record   ";

xecReturnCode queueFailure(RWRK* context, xecReturnCode code, int32_t reason) {
  rrxError(&context->errorBlock, code, reason, 0, -1, rrxSYNC_QUEUE_NAME, 48, context->qmgrName,
           0, nullptr);
  return code;
}

// Removes every saved status of the channel, outside any unit of work.
xecReturnCode removeSaved(RWRK* context, int32_t hobj, const uint8_t* messageId) {
  // Descriptor and options are rebuilt on each pass, so nothing the previous get wrote back can
  // affect the match.
  for (;;) {
    XKMD md = XKMD_DEFAULT;
    std::memcpy(md.messageId, messageId, sizeof md.messageId);
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.version = XKGMO_VERSION_2;
    // The buffer length is 0, so a message with data ends in a truncation warning. That reason
    // counts as a successful removal and the loop goes on.
    gmo.options = XKGMO_NO_SYNCPOINT | XKGMO_ACCEPT_TRUNCATED_MSG;
    gmo.matchOptions = XKMO_MATCH_MSG_ID;
    int32_t cc = 0, reason = 0, length = 0;
    uint8_t none = 0;
    XKGET(context->connectionHandle, hobj, &md, &gmo, 0, &none, &length, &cc, &reason);
    if (reason == XKRC_NO_MSG_AVAILABLE) return 0;
    if (cc == XKCC_FAILED || (cc == XKCC_WARNING && reason != XKRC_TRUNCATED_MSG_ACCEPTED))
      return queueFailure(context, rrcE_XKGET_FAILED, reason);
  }
}

}  // namespace
}  // namespace xk::batch

using namespace xk::batch;

XCS_BEGIN_C

xecReturnCode rriSaveChannelStatus(RWRK* context, uint8_t* definition, uint8_t* savedStatus) {
  xk::FunctionTrace trace(xk::fn::rriSaveChannelStatus);
  // Without a connection nothing is opened or changed, and the caller gets 0.
  if (context->connectionHandle == -1) return trace.exit(0);
  XKOD od = XKOD_DEFAULT;
  std::memset(od.ObjectName, ' ', sizeof od.ObjectName);
  std::memcpy(od.ObjectName, rrxSYNC_QUEUE_NAME, sizeof rrxSYNC_QUEUE_NAME - 1);
  int32_t hobj = -1, cc = 0, reason = 0;
  XKOPEN(context->connectionHandle, &od, kOpenOptions, &hobj, &cc, &reason);
  if (cc == XKCC_FAILED) return trace.exit(queueFailure(context, rrcE_XKOPEN_FAILED, reason));

  uint8_t messageId[XK_MSG_ID_LENGTH];
  // Blanks fill what the channel name leaves free. Removal and put use these same bytes, which is
  // how the next save finds this message.
  std::memset(messageId, ' ', sizeof messageId);
  xk::def::copyBlankPadded(reinterpret_cast<char*>(messageId),
                           xk::def::text(definition, xk::def::kChannelName),
                           xk::def::kChannelNameWidth);
  xecReturnCode rc = removeSaved(context, hobj, messageId);
  if (rc == 0 && savedStatus != nullptr) {
    XKMD md = XKMD_DEFAULT;
    std::memcpy(md.messageId, messageId, sizeof md.messageId);
    // The text is padded with three blanks to 24 characters; no terminator is meant to travel with
    // it.
    std::memcpy(md.correlationId, kStatusCorrelId, sizeof md.correlationId);
    md.persistence = XKPER_PERSISTENT;
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_NO_SYNCPOINT;
    XKPUT(context->connectionHandle, hobj, &md, &pmo, int32_t(xk::sync::kRecordLength),
          savedStatus, &cc, &reason);
    if (cc == XKCC_FAILED) rc = queueFailure(context, rrcE_XKPUT_FAILED, reason);
  }
  // Reached after a failed removal or put too; rc keeps that failure, since the close writes only
  // cc and reason.
  XKCLOSE(context->connectionHandle, &hobj, XKCO_NONE, &cc, &reason);
  return trace.exit(rc);
}

XCS_END_C
