/* Platform stand-in of the queue manager: the start of a program that serves a queue manager
 * from beside it (repository, workload server). */
#ifndef XK_PLATFORM_QMGR_QM_ATTACH_H
#define XK_PLATFORM_QMGR_QM_ATTACH_H

#include <stdint.h>

#include <string>

#include "cs_types.h"

namespace xkqm {

struct QmgrAttachment {
  int32_t hconn = -1;
  HSUBPOOL subpool{};
};

// Connects to the queue manager and attaches this process to its shared subpool. Returns an
// empty text on success, else what failed (the connection, if made, stays in `out`).
std::string attachToQmgr(const std::string& qmgr, QmgrAttachment* out);

}  // namespace xkqm

#endif
