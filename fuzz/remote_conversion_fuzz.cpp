// Segment conversion on the queue manager's side: any segment converted for a partner and back,
// whatever its fields, counts, offsets and header chain claim. The first byte picks the target
// and the session:
//   bit 0     target order: 0 most significant byte first, 1 this side's
//   bits 1-2  target CCSID: 819, 37, 1208 (multi-byte) or 850
//   bit 3     the session takes version-2 structures
//   bit 4     this side started the session; bit 5: it converts for the partner
//   bits 6-7  protocol level 3 to 6
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "agent_services.h"
#include "channel_context.h"
#include "segment_header.h"
#include "startup.h"
#include "xk_config.h"

namespace {

bool startServices() {
  std::ofstream(XK_DATA_ROOT "/uyl.ini", std::ios::app);
  mkdir(XK_DATA_ROOT "/errors", 0750);
  HSUBPOOL subpool{};
  const xecReturnCode rc = xcsInitialize(48, 0, nullptr, nullptr, &subpool);
  if ((rc >> 24) < 0x20) return true;
  std::fprintf(stderr, "the common services did not start: %08X\n", rc);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = startServices();
  if (!started || size < 1) return 0;
  const uint8_t variant = data[0];
  // An exact-size copy, so that any read or write past the segment is caught.
  std::vector<uint8_t> segment(data + 1, data + size);
  static constexpr uint16_t kTargets[] = {819, 37, 1208, 850};
  const uint8_t targetOrder = (variant & 1) ? rriBYTE_ORDER_LITTLE : rriBYTE_ORDER_BIG;
  const uint16_t targetCcsid = kTargets[(variant >> 1) & 3];

  RSES session = {};
  std::memcpy(session.eyeCatcher, RSES_EYECATCHER, 4);
  session.ccsid = 819;
  session.partnerCcsid = targetCcsid;
  session.partnerEncodingIndicator = targetOrder;
  session.partnerEncoding = targetOrder == rriBYTE_ORDER_BIG ? 273 : 546;
  session.sessionFlags = (variant & 8) ? rriSESSION_VERSION2_STRUCTURES : 0;
  session.callingSide = (variant >> 4) & 1;
  session.thisSideConverts = (variant >> 5) & 1;
  session.protocolLevel = uint8_t(3 + (variant >> 6));
  RWRK context = {};
  std::memcpy(context.eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(context.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  context.session = &session;

  uint8_t order = 0;
  uint16_t ccsid = 0;
  const uint32_t length = uint32_t(segment.size());
  rriConvert(&context, segment.data(), length, targetOrder, targetCcsid, &order, &ccsid);
  context.errorBlock.reason = 0;
  rriConvert(&context, segment.data(), length, rriBYTE_ORDER_NATIVE, 819, &order, &ccsid);
  return 0;
}
