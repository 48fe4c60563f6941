/* Connects to a queue manager, puts one message to a queue, gets it back, prints both and
 * disconnects.
 *   usage: put_get [queue [queue manager]]   (defaults: SYSTEM.DEFAULT.LOCAL.QUEUE, default)
 * Every call that fails is reported with its reason; the program then ends with 1. */
#include <stdio.h>
#include <string.h>

#include "xki.h"
#include "xko.h"

static void blankPadded(char* field, size_t width, const char* text) {
  size_t n = strlen(text) < width ? strlen(text) : width;
  memset(field, ' ', width);
  memcpy(field, text, n);
}

/* Reports a call that did not succeed; 1 when it failed, so that the caller can stop. */
static int failed(const char* call, int32_t cc, int32_t reason) {
  if (cc == XKCC_OK) return 0;
  fprintf(stderr, "%s %s: reason %d\n", call, cc == XKCC_FAILED ? "failed" : "warned",
          (int)reason);
  return cc == XKCC_FAILED;
}

int main(int argc, char** argv) {
  char qmgr[XK_Q_MGR_NAME_LENGTH];
  blankPadded(qmgr, sizeof qmgr, argc > 2 ? argv[2] : "");
  int32_t hconn = 0, hobj = 0, cc = 0, reason = 0;
  int status = 0;
  XKCONN(qmgr, &hconn, &cc, &reason);
  if (failed("XKCONN", cc, reason)) return 1;
  XKOD od = XKOD_DEFAULT;
  blankPadded(od.ObjectName, sizeof od.ObjectName, argc > 1 ? argv[1] : "SYSTEM.DEFAULT.LOCAL.QUEUE");
  XKOPEN(hconn, &od, XKOO_INPUT_AS_Q_DEF | XKOO_OUTPUT, &hobj, &cc, &reason);
  if (failed("XKOPEN", cc, reason)) {
    status = 1;
  } else {
    char text[] = "hello from put_get";
    XKMD md = XKMD_DEFAULT;
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_NO_SYNCPOINT;
    XKPUT(hconn, hobj, &md, &pmo, (int32_t)strlen(text), text, &cc, &reason);
    if (failed("XKPUT", cc, reason)) status = 1;
    else printf("put: %s\n", text);
    char buffer[100];
    int32_t dataLength = 0;
    XKMD got = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = XKGMO_NO_SYNCPOINT;
    XKGET(hconn, hobj, &got, &gmo, (int32_t)sizeof buffer, buffer, &dataLength, &cc, &reason);
    if (failed("XKGET", cc, reason)) {
      status = 1;
    } else {
      /* dataLength is the whole message's; a longer message was cut to the buffer. */
      int shown = dataLength < (int32_t)sizeof buffer ? (int)dataLength : (int)sizeof buffer;
      printf("got: %.*s\n", shown, buffer);
    }
    XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &reason);
    if (failed("XKCLOSE", cc, reason)) status = 1;
  }
  XKDISC(&hconn, &cc, &reason);
  if (failed("XKDISC", cc, reason)) status = 1;
  return status;
}
