// The session's transmission queue: opened for the agent's gets, with gets allowed and
// triggering on again, as a channel that starts serving it needs.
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
}

XCS_BEGIN_C

xecReturnCode rriOpenTransmissionQueue(RWRK* context, const uint8_t* definition) {
  RSES* s = context->session;
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, definition + xk::def::kTransmissionQueueName, sizeof od.ObjectName);
  std::memset(od.ObjectQMgrName, ' ', sizeof od.ObjectQMgrName);
  const bool cluster = xk::def::i32(definition, xk::def::kChannelType) == XKCHT_CLUSSDR;
  int32_t cc = 0, reason = 0;
  XKOPEN(context->connectionHandle, &od, cluster ? kClusterOpenOptions : kOpenOptions, &s->transmissionQueue, &cc, &reason);
  if (cc == XKCC_FAILED) {
    rrxError(&context->errorBlock, rrcE_XKOPEN_FAILED, reason, 0, 48, od.ObjectName, 48,
             context->qmgrName, 0, nullptr);
    return rrcE_XKOPEN_FAILED;
  }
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

XCS_END_C
