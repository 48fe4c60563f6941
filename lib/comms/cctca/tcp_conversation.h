/* Internal header of the TCP conversation module: its operations, bound by name. */
#ifndef XK_COMMS_TCP_CONVERSATION_H
#define XK_COMMS_TCP_CONVERSATION_H

#include "conversation.h"

XCS_BEGIN_C

XCS_EXPORT void XKStart(void);
XCS_EXPORT xecReturnCode cciTcpAllocConv(CCXP* parms, CONV* conv, int32_t* retry);
XCS_EXPORT xecReturnCode cciTcpAcceptConv(CCXP* parms, CONV* conv);
XCS_EXPORT xecReturnCode cciTcpFreeConv(CONV* conv, uint32_t option);
XCS_EXPORT xecReturnCode cciTcpSend(CONV* conv, uint32_t length, uint8_t* segment, int32_t* retry);
XCS_EXPORT xecReturnCode cciTcpReceive(CONV* conv, uint32_t* length, uint8_t** segment,
                                       int32_t* retry);
XCS_EXPORT xecReturnCode cciTcpSetBuffers(CONV* conv, uint32_t sending);
XCS_EXPORT xecReturnCode cciTcpGetNameandAddress(CONV* conv, char* name);
XCS_EXPORT xecReturnCode cciTcpAllocMem(CONV* conv, uint32_t kind, uint32_t length, void** address);
XCS_EXPORT xecReturnCode cciTcpFreeMem(CONV* conv, void* address);
XCS_EXPORT xecReturnCode cciTcpGetUniversalAddress(CONV* conv, char* name);
XCS_EXPORT xecReturnCode cciTcpCheckComms(void);
XCS_EXPORT xecReturnCode cciTcpCheckConfig(CCXP* parms);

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
