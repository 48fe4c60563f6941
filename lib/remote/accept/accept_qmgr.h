/* Internal header of the session accept: what it asks of the queue manager — the responder's
 * own connection, and the attributes that the negotiation needs. */
#ifndef XK_REMOTE_ACCEPT_QMGR_H
#define XK_REMOTE_ACCEPT_QMGR_H

#include <cstdint>

#include "cs_types.h"

struct RWRK;

namespace xk::accept {

struct QmgrAttributes {
  int32_t ccsid = 0;
  int32_t distributionLists = 0;
  int32_t autoDefinition = 0;  // 1: channels may be defined automatically
  int32_t autoDefinitionEvent = 0;
  int32_t maxMsgLength = 0;
  char qmgrName[48] = {};
  char autoDefinitionExit[128] = {};
};

// Connects the process to the context's queue manager as a channel or, with initial-data flag
// 0x20, as a client connection (0x80 too: its variant), then attaches to its subpool. A
// failure is recorded (0x20009508) and returned.
xecReturnCode connectResponder(RWRK* context, uint8_t callerFlags);

// Opens the queue manager for inquiry and reads its attributes; failures are recorded
// (0x20009509, 0x20009530) and returned.
xecReturnCode inquireQmgr(RWRK* context, QmgrAttributes& out);

}  // namespace xk::accept

#endif
