/* Internal header of the TCP listener module: its operations, bound by name. */
#ifndef XK_COMMS_TCP_LISTENER_H
#define XK_COMMS_TCP_LISTENER_H

#include "conversation.h"

XCS_BEGIN_C

void XKStart(void);
xecReturnCode cciTcpListenConv(CONV* conv, CCXP* parms);
xecReturnCode cciTcpStartListener(CONV* conv, CCXP* parms);
xecReturnCode cciTcpGiveConv(CONV* conv, CCXP* parms);

XCS_END_C

#ifdef __cplusplus
namespace xk::tcp {
// Test hook: every responder's copy of the comms parameters fails to be made while set.
void failResponderCopiesForTest(bool fail);
}  // namespace xk::tcp
#endif

#endif
