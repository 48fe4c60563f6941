/* Internal header of the message channel agent (used by the sending and receiving loops):
 * distribution-list messages on channels. A transmission message is the transmission header
 * with its descriptor (428 bytes), the distribution header with its records, and the data. */
#ifndef XK_REMOTE_LISTS_H
#define XK_REMOTE_LISTS_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;
struct XKMD;
struct XKOR;
struct XKRR;

/* Tells the queue manager that the session carries lists and, with checkTransmissionQueue,
 * sets the transmission queue's distribution-list attribute from the partner's capability. */
xecReturnCode rriInitDistList(struct RWRK* context, uint32_t reserved,
                              uint32_t checkTransmissionQueue);
/* Sending side, partner without lists: one transmission message per destination back onto
 * the channel's transmission queue (inside the unit of work). */
xecReturnCode rriExpandMsgList(struct RWRK* context, struct XKMD* descriptor,
                               uint8_t* transmissionMessage, uint32_t length);
/* Receiving side: the message to every destination with one put; failed destinations are
 * retried alone or dead-lettered. */
xecReturnCode rriAddMessageList(struct RWRK* context, uint8_t* transmissionMessage,
                                uint32_t length, uint32_t putAuthority);
xecReturnCode rriAddMessageListErr(struct RWRK* context, uint8_t* transmissionMessage,
                                   uint32_t length, uint32_t putAuthority,
                                   const struct XKRR* responses, int32_t compCode,
                                   int32_t reason);
/* Dead-letter messages and exception reports for the failed destinations of a list. */
xecReturnCode rriAddDLQMessageList(struct RWRK* context, struct XKMD* descriptor,
                                   uint8_t* data, uint32_t dataLength, uint32_t recordCount,
                                   int32_t putMsgRecordFields, uint32_t newMsgIds,
                                   const struct XKOR* objectRecords,
                                   const uint8_t* putMsgRecords,
                                   const struct XKRR* responses, int32_t reason);
/* Replaces an all-zero message identifier by one of the agent's own. */
xecReturnCode rriSetMsgId(struct RWRK* context, uint8_t* messageId);

XCS_END_C

#ifdef __cplusplus
namespace xk::lists {

/* The embedded descriptor's format says that the message carries a distribution list. */
bool isListMessage(const uint8_t* transmissionMessage, uint32_t length);
/* A list message that is not delivered: a dead letter (and the exception report asked for) for
 * each destination, with the reason; a failure is recorded in the context. False when the
 * distribution header is damaged: the caller then dead-letters the message as a whole. */
bool deadLetterList(struct RWRK* context, uint8_t* transmissionMessage, uint32_t length,
                    int32_t reason);

}  // namespace xk::lists
#endif

#endif
