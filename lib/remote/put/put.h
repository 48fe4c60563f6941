/* Internal header of the message channel agent (used by the receiving agents, distribution
 * lists and channel control): the put of arrived messages to their target queues with message
 * retry and the dead-letter fallback, the dead-letter put with its exception report, and the
 * small queue-manager helpers that the agents share.
 *
 * Names are fixed 48-character fields, blank padded. Every call takes the channel context first
 * and records its failures in the context's error block. */
#ifndef XK_REMOTE_PUT_H
#define XK_REMOTE_PUT_H

#include <stdint.h>
#include <time.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;
struct XKMD;

/* Put authorities. */
enum { rriPUT_AUTHORITY_CHANNEL = 0, rriPUT_AUTHORITY_DEFAULT = 1, rriPUT_AUTHORITY_CONTEXT = 2 };

/* Puts one message. A target put (target and fallback 1) retries and falls back to the
 * dead-letter queue; a dead-letter put (both 0) writes the dead-letter queue's name into
 * queueName. transmissionMessage, when given, is the whole transmission message (its header,
 * then the descriptor and the data: 428 + length bytes) that a message-retry exit sees. With a
 * preset completion code of 2, the preset result stands for the first attempt. */
xecReturnCode rriAddMessage(struct RWRK* context, uint32_t target, uint32_t deadLetterFallback,
                            char* qmgrName, char* queueName, struct XKMD* descriptor,
                            uint8_t* data, uint32_t length, uint32_t putAuthority,
                            uint32_t syncpoint, uint8_t* transmissionMessage,
                            int32_t presetCompCode, int32_t presetReason);
/* Puts the message with a dead-letter header to the dead-letter queue (unless its report says
 * discard) and sends the exception report it asks for. Null names stand for blanks. */
xecReturnCode rriAddDLQMessage(struct RWRK* context, const char* destinationQmgrName,
                               const char* destinationQueueName, struct XKMD* descriptor,
                               uint8_t* data, uint32_t length, int32_t reason,
                               uint32_t syncpoint);
/* Adds to *headerLength the lengths of the chained headers at the front of the data; a
 * header that does not fit makes it the whole length. */
xecReturnCode GetXKHdrsLen(struct RWRK* context, const struct XKMD* descriptor,
                           const uint8_t* data, uint32_t length, uint32_t* headerLength);
xecReturnCode GetDLQName(struct RWRK* context, char* name);
xecReturnCode rriIsQtheDlq(struct RWRK* context, const char* queueName, uint32_t* flag);
/* At the end of an agent: the put cache, the connection this agent made, the status table,
 * the subpool. */
xecReturnCode rriReleaseQMResources(struct RWRK* context);
/* Closes the cached target queues and frees the cache. */
xecReturnCode rriFreeQueueArray(struct RWRK* context);
void milliSleep(uint32_t milliseconds);

XCS_END_C

#ifdef __cplusplus
#include "xkc.h"

namespace xk::put {
// Report bits that the dead-letter path reads.
inline constexpr int32_t kReportException = 0x01000000;
inline constexpr int32_t kReportExceptionWithData = 0x03000000;
inline constexpr int32_t kReportExceptionWithFullData = 0x07000000;
inline constexpr int32_t kReportDiscard = 0x08000000;
inline constexpr int32_t kReportPassMsgId = 0x80;
inline constexpr int32_t kReportPassCorrelId = 0x40;
inline constexpr uint32_t kExceptionDataBytes = 100;

// The dead-letter header of a message of the descriptor (destination names null: blanks),
// stamped now with this program's name.
XKDLH deadLetterHeader(const XKMD& md, int32_t reason, const char* qmgrName,
                       const char* queueName);
// The descriptor of a dead-letter message: the message's own, marked as carrying the header.
XKMD deadLetterDescriptor(const XKMD& md);
// The descriptor of an exception report on the message, with the feedback given.
XKMD reportDescriptor(const XKMD& md, int32_t feedback);

// The clock of the put cache (seconds); the test hook moves it on by the offset given.
time_t cacheClock();
void setCacheClockOffsetForTests(int64_t seconds);
}  // namespace xk::put
#endif

#endif
