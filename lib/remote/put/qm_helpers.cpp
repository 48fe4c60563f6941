// Queue-manager helpers of the agents: the dead-letter queue's and the queue manager's names,
// the put of one message for the channel code, the release of an agent's queue-manager
// resources, and a millisecond sleep.
#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "function_ids.h"
#include "put.h"
#include "put_cache.h"
#include "qm_services.h"
#include "return_codes.h"
#include "sleep.h"
#include "startup.h"
#include "storage.h"
#include "subpool_handles.h"
#include "trace.h"
#include "xki.h"
#include "xko.h"

using namespace xk;

namespace {

constexpr int32_t kQmgrObject = 5;
constexpr int32_t kDeadLetterQName = 2006, kQmgrName = 2015;
constexpr uint32_t kSubpoolDisconnect = 4;

// One character attribute (48) of the queue-manager object of that name.
xecReturnCode inquireQmgr(RWRK* context, const char* objectName, int32_t selector, char* out) {
  XKOD od = XKOD_DEFAULT;
  od.ObjectType = kQmgrObject;
  if (objectName != nullptr) std::memcpy(od.ObjectName, objectName, sizeof od.ObjectName);
  else std::memset(od.ObjectName, ' ', sizeof od.ObjectName);
  std::memset(od.ObjectQMgrName, ' ', sizeof od.ObjectQMgrName);
  int32_t hobj = -1, cc = 0, reason = 0;
  XKOPEN(context->connectionHandle, &od, XKOO_INQUIRE, &hobj, &cc, &reason);
  if (cc == XKCC_FAILED) {
    rrxError(&context->errorBlock, rrcE_XKOPEN_FAILED, reason, 0, 48, context->qmgrName, 0,
             nullptr, 0, nullptr);
    return rrcE_XKOPEN_FAILED;
  }
  XKINQ(context->connectionHandle, hobj, 1, &selector, 0, nullptr, 48, out, &cc, &reason);
  int32_t closeCc = 0, closeReason = 0;
  XKCLOSE(context->connectionHandle, &hobj, XKCO_NONE, &closeCc, &closeReason);
  if (cc == XKCC_FAILED) {
    rrxError(&context->errorBlock, rrcE_XKINC_FAILED, reason, 0, 48, context->qmgrName, 0,
             nullptr, 0, nullptr);
    return rrcE_XKINC_FAILED;
  }
  return 0;
}

}  // namespace

XCS_BEGIN_C

xecReturnCode GetDLQName(RWRK* context, char* name) {
  return inquireQmgr(context, context->qmgrName, kDeadLetterQName, name);
}

xecReturnCode rriIsQtheDlq(RWRK* context, const char* queueName, uint32_t* flag) {
  FunctionTrace trace(xk::fn::rriIsQtheDlq);
  *flag = 0;
  char dlq[48];
  xecReturnCode rc = GetDLQName(context, dlq);
  if (rc == 0) *flag = std::memcmp(dlq, queueName, sizeof dlq) == 0 ? 1 : 0;
  return trace.exit(rc);
}

xecReturnCode rriPutToQueue(RWRK* context, const char* queueName, XKMD* descriptor,
                            int32_t putOptions, uint32_t length, const void* data) {
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, queueName, sizeof od.ObjectName);
  std::memset(od.ObjectQMgrName, ' ', sizeof od.ObjectQMgrName);
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.version = XKPMO_VERSION_2;
  pmo.options = putOptions;
  int32_t cc = 0, reason = 0;
  XKPUT1(context->connectionHandle, &od, descriptor, &pmo, int32_t(length),
         const_cast<void*>(data), &cc, &reason);
  return cc == XKCC_FAILED ? xecReturnCode(reason) : 0;
}

xecReturnCode rriFreeQueueArray(RWRK* context) {
  FunctionTrace trace(xk::fn::rriFreeQueueArray);
  if (context->putQueueCache == nullptr) return trace.exit(0);
  auto* cache = static_cast<put::PutCache*>(context->putQueueCache);
  for (put::CacheEntry& e : cache->entries) put::closeEntry(context, e);
  context->putQueueCache = nullptr;
  return trace.exit(xcsFreeMem(xk::component::kRemoteQueueProcessor, cache));
}

xecReturnCode rriReleaseQMResources(RWRK* context) {
  FunctionTrace trace(xk::fn::rriReleaseQMResources);
  if (context->putQueueCache != nullptr) {
    xcsFreeMem(xk::component::kRemoteQueueProcessor, context->putQueueCache);
    context->putQueueCache = nullptr;
  }
  if (context->connectedHere && context->connectionHandle != -1) {
    // Session end has backed out the open work already; a batch left in doubt stays prepared
    // for the next start to resolve, so no back-out here.
    int32_t cc = 0, reason = 0;
    XKDISC(&context->connectionHandle, &cc, &reason);
    context->connectedHere = 0;
  }
  context->connectionHandle = -1;
  rrxReleaseStatusTable(context);
  if (std::memcmp(&context->subpool, &xcsIC_SYSTEM_SUBPOOL, sizeof context->subpool) != 0)
    xcsTerminate(context->subpool, kSubpoolDisconnect);
  return trace.exit(0);
}

void milliSleep(uint32_t milliseconds) {
  // In steps of a second: the microseconds of a long interval do not fit one call.
  for (; milliseconds > 1000u; milliseconds -= 1000u) xcsUSleep(1000000u);
  xcsUSleep(milliseconds * 1000u);
}

XCS_END_C
