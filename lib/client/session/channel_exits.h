/* Internal header of the channel code: channel exits as the session code uses them — the exit
 * arrays built from a definition's exit lists or copied from a caller's definition, the split
 * of an exit name, the start and end of a session's exits, and the send and receive chains. */
#ifndef XK_CLIENT_CHANNEL_EXITS_H
#define XK_CLIENT_CHANNEL_EXITS_H

#include <stdint.h>

#include "cs_types.h"
#include "xkcd.h"

XCS_BEGIN_C

struct RWRK;

/* Builds the session's message, send and receive exit arrays from the definition's exit lists
 * and blanks the definition's older single exit fields; nothing when the session has them. */
xecReturnCode rriParseExits(struct RWRK* context, uint8_t* definition);
/* Builds the session's exit arrays from the arrays of a caller's definition. */
xecReturnCode rriCopyChannelExits(struct RWRK* context, const XKCD* definition);
/* Loads and initialises the channel's exits. */
xecReturnCode rriInitExits(struct RWRK* context, uint8_t* definition);
/* Ends and unloads the session's exits. */
xecReturnCode rriTermExits(struct RWRK* context);

/* The send chain over a buffer of bufferSize bytes holding *dataLength bytes. When the data
 * that the exits hand back do not fit, the buffer is given back to the conversation and
 * *buffer is a new one (null when none could be had). */
xecReturnCode rriCallSndExit(struct RWRK* context, uint32_t bufferSize, uint32_t* dataLength,
                             uint8_t** buffer);
/* The receive chain over a received buffer; *out is the last buffer in use (possibly an exit's
 * own) and *dataLength its data. */
xecReturnCode rriCallRcvExit(struct RWRK* context, uint32_t bufferSize, uint32_t* dataLength,
                             uint8_t* buffer, uint8_t** out);

/* The message chain over a message that begins with its 428-byte transmission header. *out is
 * the last buffer in use, *feedback non-zero when an exit suppressed the message, and
 * *putAuthority 1 or 2 when an exit chose the default or the message's user id (else 0). */
xecReturnCode rriCallMsgExit(struct RWRK* context, uint32_t agentBufferLength,
                             uint32_t* dataLength, uint8_t* message, uint8_t** out,
                             int32_t* feedback, int32_t* putAuthority);
/* The message-retry exit for a message that could not be put with the reason. *response: 0
 * retry after *retryInterval milliseconds, -1 no retry, -5 retry and call the exit no more. */
xecReturnCode rriCallMsgRetryExit(struct RWRK* context, uint32_t agentBufferLength,
                                  uint32_t* dataLength, uint8_t* message, uint8_t** out,
                                  int32_t retryReason, int32_t* response,
                                  int32_t* retryInterval);

XCS_END_C

#ifdef __cplusplus
#include <string>

#include "channel_context.h"
#include "xkcxp.h"

struct RSES;

namespace xk {

enum class ExitName { none, invalid, named };

// Splits a 128-character exit name of the form library(function). none: the field starts with
// a blank or a NUL; invalid: it has no function part.
ExitName splitExitName(const char* field, std::string& library, std::string& function);

class ExitDefinition;

// Whether the session still calls message exits (none defined, or all suppressed: no).
inline bool hasMessageExits(const RSES* session) { return session->exitCount[0] > 0; }

// The transmission header in front of a message, and the offset of the message's format.
inline constexpr uint32_t kTransmissionHeaderLength = 428;
inline constexpr uint32_t kFormatOffset = 136;

// The bytes of headers in front of a message's application data: the transmission header, a
// distribution header and a descriptor extension, each counted only while it fits the length.
uint32_t messageHeaderBytes(const uint8_t* message, uint32_t length);

// Loads one exit into its entry. A load failure is recorded with the channel and exit names;
// without a status entry (a definition being made automatically) it is only returned, as
// rrcE_CHAD_EXIT_NOT_LOADED.
xecReturnCode loadExit(RWRK* context, const char* field, RXEN& entry);

// The init call of one loaded exit. A suppressed exit becomes inactive and lowers the active
// count passed (when one is); a lower protocol level that the exit sets lowers the session's.
xecReturnCode initExit(RWRK* context, RXEN& entry, const char* name, XKCXP& block,
                       ExitDefinition& definition, uint16_t* activeCount);

// Frees the session's exit arrays and entries.
void freeSessionExits(RSES* session);

}  // namespace xk
#endif

#endif
