// Messages of the configuration and conversion code: error log of the mini subpool and stderr.
#include "config_messages.h"

#include "error_log.h"
#include "subpool_handles.h"

namespace {
constexpr uint32_t kErrorLog = 0xF0000010u;
constexpr uint32_t kStandardError = 32u;
}  // namespace

namespace xk {

void showConfigMessage(uint32_t messageId, const XMSA& inserts) {
  xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, messageId, inserts, kErrorLog);
  xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, messageId, inserts, kStandardError);
}

}  // namespace xk
