/* Internal header of libxkmr: the responding side of a session start, which the responding
 * agent runs on each conversation the listener accepted. */
#ifndef XK_REMOTE_SESSION_ACCEPT_H
#define XK_REMOTE_SESSION_ACCEPT_H

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;
struct CONV;

/* Connects to the queue manager when the context is not connected, receives the caller's
 * initial data, finds (or defines) the channel it names and answers its proposals until one is
 * agreed; the session is then set up for its role. channelName (20 characters) is empty (first
 * byte NUL) until the caller named its channel. 0, or the reason recorded in the context. */
xecReturnCode rriAcceptSess(struct RWRK* context, char* channelName, struct CONV* conversation);

XCS_END_C

#endif
