/* Internal header of the client queuing interface: connection records and the choice of a
 * client-connection channel.
 *
 * A process keeps one list of connection records "RXKC", one per queue-manager name and
 * connecting thread. A handle (5, 6, 7, ... never reused) names a record only for the thread
 * that made it. A child created by fork starts with an empty list: it never uses or sends on
 * the parent's connections. */
#ifndef XK_CLIENT_REQUEST_CONNECTION_H
#define XK_CLIENT_REQUEST_CONNECTION_H

#include <stdint.h>

#include "channel_context.h"
#include "cs_control.h"
#include "xkc.h"

XCS_BEGIN_C

#define RXKC_EYECATCHER "RXKC"

/* State flags of a connection. */
enum { rxkcBROKEN = 2, rxkcCALL_IN_PROGRESS = 4 };

typedef struct RXKC {
  char eyeCatcher[4]; /* "RXKC"; '?' first once freed */
  struct RXKC* next;
  int32_t handle;
  uint32_t flags;
  char qmgrName[48]; /* as the application gave it, blank padded */
  RWRK context;      /* the session code's work area of this connection */
  XIHT* owner;       /* thread block of the connecting thread */
} RXKC;

/* The record of the handle for the calling thread (also when it is broken or busy, with
 * 2/2009 or 2/2219), or null with 2/2018. */
RXKC* GetConn(int32_t hconn, int32_t* compCode, int32_t* reason);
/* Unlinks and frees a record; one not in the list is left alone. */
void FreeConn(RXKC* connection);
/* Connects: connect options may be null; zrt 1 for the system's own programs. */
void DoConnect(const char* qmgrName, XKCNO* connectOptions, int32_t* hconn, int32_t* compCode,
               int32_t* reason, uint32_t zrt);
/* The internal definition record built from a caller's XKCD in the application's form, as
 * long as its version says (component 20 storage, freed by the caller). */
xecReturnCode ConvertXKCD(RWRK* context, const XKCD* definition, uint8_t** record);

XCS_END_C

#endif
