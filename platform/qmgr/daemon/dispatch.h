/* Platform stand-in of the queue manager: runs one request of a connection against the queue
 * manager and builds its reply (request and reply layouts: common/wire.h). */
#ifndef XK_PLATFORM_QMGR_DISPATCH_H
#define XK_PLATFORM_QMGR_DISPATCH_H

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "queue_manager.h"
#include "wire.h"

namespace xkqm {

struct Session {
  Connection connection;
  uid_t uid = 0;
  bool connected = false;      // a CONN has succeeded
  bool stopRequested = false;  // the request was the control's stop
};

// False when the connection must end without a reply (a malformed request, or the peer gone
// while its get waited).
bool dispatch(QueueManager& qm, Session& s, const uint8_t* request, size_t length,
              FrameWriter& reply);

}  // namespace xkqm

#endif
