// The session's transmission queue: opened for the agent's gets, with gets allowed and
// triggering on again, as a channel that starts serving it needs; closed at the session's end,
// before its status entry is given up, so that the channel's next agent can open it.
#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "definition_fields.h"
#include "return_codes.h"
#include "xkm.h"

namespace {
constexpr int32_t kOpenOptions = 0x2874;  // what the sending agents open it with
// Every cluster sender shares the cluster transmission queue: input shared, and browse for the
// look before the disconnect interval ends the channel.
constexpr int32_t kClusterOpenOptions = 0x287A;

xecReturnCode openQueue(RWRK* context, const uint8_t* definition, XKOD& od) {
  std::memcpy(od.ObjectName, definition + xk::def::kTransmissionQueueName, sizeof od.ObjectName);
  std::memset(od.ObjectQMgrName, ' ', sizeof od.ObjectQMgrName);
  const bool cluster = xk::def::i32(definition, xk::def::kChannelType) == XKCHT_CLUSSDR;
  int32_t cc = 0, reason = 0;
  XKOPEN(context->connectionHandle, &od, cluster ? kClusterOpenOptions : kOpenOptions,
         &context->session->transmissionQueue, &cc, &reason);
  if (cc == XKCC_FAILED) {
    rrxError(&context->errorBlock, rrcE_XKOPEN_FAILED, reason, 0, 48, od.ObjectName, 48,
             context->qmgrName, 0, nullptr);
    return rrcE_XKOPEN_FAILED;
  }
  return 0;
}

}  // namespace

XCS_BEGIN_C

xecReturnCode rriOpenTransmissionQueue(RWRK* context, const uint8_t* definition) {
  RSES* s = context->session;
  XKOD od = XKOD_DEFAULT;
  if (xecReturnCode rc = openQueue(context, definition, od)) return rc;
  int32_t cc = 0, reason = 0;
  int32_t selectors[] = {XKIA_INHIBIT_GET, XKIA_TRIGGER_CONTROL};
  int32_t values[] = {XKQA_GET_ALLOWED, XKTC_ON};
  XKSET(context->connectionHandle, s->transmissionQueue, 2, selectors, 2, values, 0, nullptr, &cc,
        &reason);
  if (cc == XKCC_FAILED) {
    rrxError(&context->errorBlock, rrcE_XKSET_FAILED, reason, 0, 48, od.ObjectName, 48,
             context->qmgrName, 0, nullptr);
    return rrcE_XKSET_FAILED;
  }
  return 0;
}

xecReturnCode rriReopenTransmissionQueue(RWRK* context, const uint8_t* definition) {
  rriCloseTransmissionQueue(context);
  XKOD od = XKOD_DEFAULT;
  return openQueue(context, definition, od);
}

void rriCloseTransmissionQueue(RWRK* context) {
  RSES* s = context->session;
  if (s == nullptr || s->transmissionQueue == -1) return;
  int32_t cc = 0, reason = 0;
  XKCLOSE(context->connectionHandle, &s->transmissionQueue, XKCO_NONE, &cc, &reason);
  s->transmissionQueue = -1;
}

XCS_END_C
