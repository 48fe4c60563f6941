// Whether the queue manager takes distribution lists, which the calling side offers its partner.
#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "xkm.h"

XCS_BEGIN_C

uint32_t rriQmgrTakesLists(RWRK* context) {
  XKOD od = XKOD_DEFAULT;
  od.ObjectType = XKOT_Q_MGR;
  // Blank names together with the queue manager object type open the connected queue manager
  // itself, whose attribute is then inquired.
  std::memset(od.ObjectName, ' ', sizeof od.ObjectName);
  std::memset(od.ObjectQMgrName, ' ', sizeof od.ObjectQMgrName);
  int32_t hobj = -1, cc = 0, reason = 0;
  XKOPEN(context->connectionHandle, &od, XKOO_INQUIRE | XKOO_FAIL_IF_QUIESCING, &hobj, &cc,
         &reason);
  // A failed open, like a failed inquiry below, counts as no list support.
  if (cc == XKCC_FAILED) return 0;
  int32_t selector = XKIA_DIST_LISTS, value = 0;
  XKINQ(context->connectionHandle, hobj, 1, &selector, 1, &value, 0, nullptr, &cc, &reason);
  // Worked out before the close, which overwrites cc and reason.
  const uint32_t lists = cc != XKCC_FAILED && value == 1 ? 1 : 0;
  XKCLOSE(context->connectionHandle, &hobj, XKCO_NONE, &cc, &reason);
  return lists;
}

XCS_END_C
