/* Internal header of the channel code: the queuing calls that channel events and completion
 * messages make by name. A channel process binds them to the queue manager's interface; the
 * client build binds them to the client's call layer, never to an export, so that neither the
 * by-reference exports of libxkicb nor another library's XKI can capture them. */
#ifndef XK_CLIENT_QUEUING_CALLS_H
#define XK_CLIENT_QUEUING_CALLS_H

#ifdef XK_CLIENT_BUILD
#include "call_layer.h"
#define XKOPEN zstXKOPEN
#define XKCLOSE zstXKCLOSE
#define XKINQ zstXKINQ
#define XKSET zstXKSET
#define XKPUT1 zstXKPUT1
#define XKBACK zstXKBACK
#define XKDISC zstXKDISC
#else
#include "xki.h"
#endif

#endif
