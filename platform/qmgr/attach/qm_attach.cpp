/*
 * Connects by queue manager name, asks that connection for its shared subpool and joins this
 * process to it; each step needs the previous one's result, so the first failure returns its text
 * at once.
 */
#include "qm_attach.h"

#include "names.h"
#include "startup.h"
#include "xkm.h"

namespace xkqm {

std::string attachToQmgr(const std::string& qmgr, QmgrAttachment* out) {
  char name[48];
  padded(name, sizeof(name), qmgr);
  int32_t cc = 0;
  int32_t reason = 0;
  zrtXKCONN(name, &out->hconn, &cc, &reason);
  if (cc == XKCC_FAILED) return "cannot connect to " + qmgr + ": " + std::to_string(reason);
  lpiQueryHpool(out->hconn, &out->subpool, &cc, &reason);
  if (cc == XKCC_FAILED) return "the queue manager has no shared subpool: " + std::to_string(reason);
  // Lesser severities pass: a code starting 0x10 still counts as attached.
  if (xecReturnCode rc = xcsInitialize(0x40, 0, nullptr, nullptr, &out->subpool); (rc >> 24) >= 0x20)
    return "the shared subpool cannot be attached: " + std::to_string(rc);
  return {};
}

}  // namespace xkqm
