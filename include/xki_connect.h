/* The connection calls of the queuing interface (XKI). They take every argument by address in
 * both client libraries, so xki.h (libxkic) and xkicb.h (libxkicb) declare them through this
 * header. */
#ifndef XKI_CONNECT_H
#define XKI_CONNECT_H

#include <stdint.h>

#include "xkc.h"

#ifdef __cplusplus
extern "C" {
#endif

void XKCONN(char* QMgrName, int32_t* Hconn, int32_t* CompCode, int32_t* Reason);
void XKCONNX(char* QMgrName, XKCNO* ConnectOpts, int32_t* Hconn, int32_t* CompCode,
             int32_t* Reason);
void XKDISC(int32_t* Hconn, int32_t* CompCode, int32_t* Reason);

#ifdef __cplusplus
}
#endif

#endif
