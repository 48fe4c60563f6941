/* Internal header of the channel code: the channel events, command-format messages put on
 * "SYSTEM.ADMIN.CHANNEL.EVENT" of the channel's queue manager. Declared here, below the session
 * code that raises most of them, so that the automatic definition can raise its own; built
 * with the session code, which holds the status entry's layout. */
#ifndef XK_CLIENT_CHANNEL_EVENT_H
#define XK_CLIENT_CHANNEL_EVENT_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;

/* Event reasons. */
enum {
  rriEVENT_AUTO_DEF_OK = 2233,
  rriEVENT_AUTO_DEF_ERROR = 2234,
  rriEVENT_STOPPED_BY_USER = 2279,
  rriEVENT_STARTED = 2282,
  rriEVENT_STOPPED = 2283,
  rriEVENT_CONVERSION_ERROR = 2284,
  rriEVENT_ACTIVATED = 2295,
  rriEVENT_NOT_ACTIVATED = 2296
};

/* Builds and puts one channel event. The qualifier is the channel type (2233, 2234), the
 * conversion reason (2284) or the stop's reason qualifier (2279, 2283; 0: from the state and the
 * recorded reason). The channel name has 20 characters, the format 8 (2284 only). Without a
 * status entry the session's is used. 0 (also without a queue-manager connection), the queuing
 * reason of a failed put, a recorded failure, or rrcE_BAD_PARAMETER for an unknown event. */
xecReturnCode rriEvent(int32_t reason, int32_t qualifier, const char* channelName,
                       const char* format, struct RWRK* context, uint8_t* statusEntry);

/* The administration interface's reason for an internal reason. */
int32_t MapChannelReason(uint32_t reason);

/* The length of a text without its trailing blanks (0 for an all-blank text). */
uint32_t GetLen(uint32_t length, const char* text);

XCS_END_C

#endif
