/* Internal header of the TCP conversation module: its operations, bound by name. */
#ifndef XK_COMMS_TCP_CONVERSATION_H
#define XK_COMMS_TCP_CONVERSATION_H

#include "conversation.h"

XCS_BEGIN_C

void XKStart(void);
xecReturnCode cciTcpAllocConv(CCXP* parms, CONV* conv, int32_t* retry);
xecReturnCode cciTcpAcceptConv(CCXP* parms, CONV* conv);
xecReturnCode cciTcpFreeConv(CONV* conv, uint32_t option);
xecReturnCode cciTcpSend(CONV* conv, uint32_t length, uint8_t* segment, int32_t* retry);
xecReturnCode cciTcpReceive(CONV* conv, uint32_t* length, uint8_t** segment,
                            int32_t* retry);
xecReturnCode cciTcpSetBuffers(CONV* conv, uint32_t sending);
xecReturnCode cciTcpGetNameandAddress(CONV* conv, char* name);
xecReturnCode cciTcpAllocMem(CONV* conv, uint32_t kind, uint32_t length, void** address);
xecReturnCode cciTcpFreeMem(CONV* conv, void* address);
xecReturnCode cciTcpGetUniversalAddress(CONV* conv, char* name);
xecReturnCode cciTcpCheckComms(void);
xecReturnCode cciTcpCheckConfig(CCXP* parms);

XCS_END_C

#ifdef __cplusplus
namespace xk::tcp {
// The partner's text for inserts: the peer address expanded to "name (address)".
void partnerText(CONV* conv, char (&out)[ccxPARTNER_ADDRESS_SIZE]);
// Writes a dotted address into the record's partner address, blank padded, with its NUL.
void setPartnerAddress(CONV* conv, const char* dotted);
// Sets TCP_NODELAY, tracing the outcome.
void setNoDelay(int socket);
}  // namespace xk::tcp
#endif

#endif
