/* Connects to a queue manager, puts one message to a queue, gets it back and disconnects.
 *   usage: put_get [queue [queue manager]]   (defaults: SYSTEM.DEFAULT.LOCAL.QUEUE, default) */
#include <stdio.h>
#include <string.h>

#include "xki.h"

static void blankPadded(char* field, size_t width, const char* text) {
  size_t n = strlen(text) < width ? strlen(text) : width;
  memset(field, ' ', width);
  memcpy(field, text, n);
}

int main(int argc, char** argv) {
  char qmgr[XK_Q_MGR_NAME_LENGTH];
  blankPadded(qmgr, sizeof qmgr, argc > 2 ? argv[2] : "");
  int32_t hconn = 0, hobj = 0, cc = 0, reason = 0;
  XKCONN(qmgr, &hconn, &cc, &reason);
  if (cc == XKCC_FAILED) {
    printf("XKCONN failed: reason %d\n", (int)reason);
    return 1;
  }
  XKOD od = XKOD_DEFAULT;
  blankPadded(od.ObjectName, sizeof od.ObjectName, argc > 1 ? argv[1] : "SYSTEM.DEFAULT.LOCAL.QUEUE");
  XKOPEN(hconn, &od, 0x1 | 0x10 /* input, output */, &hobj, &cc, &reason);
  if (cc != XKCC_FAILED) {
    char text[] = "hello from put_get";
    XKMD md = XKMD_DEFAULT;
    XKPMO pmo = XKPMO_DEFAULT;
    XKPUT(hconn, hobj, &md, &pmo, (int32_t)strlen(text), text, &cc, &reason);
    printf("XKPUT: %d %d\n", (int)cc, (int)reason);
    char buffer[100];
    int32_t dataLength = 0;
    XKMD got = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    XKGET(hconn, hobj, &got, &gmo, (int32_t)sizeof buffer, buffer, &dataLength, &cc, &reason);
    /* dataLength is the whole message's; a longer message was cut to the buffer. */
    int shown = 0;
    if (cc != XKCC_FAILED && dataLength > 0)
      shown = dataLength < (int32_t)sizeof buffer ? (int)dataLength : (int)sizeof buffer;
    printf("XKGET: %d %d %.*s\n", (int)cc, (int)reason, shown, buffer);
    XKCLOSE(hconn, &hobj, 0, &cc, &reason);
  }
  XKDISC(&hconn, &cc, &reason);
  return cc == XKCC_FAILED ? 1 : 0;
}
