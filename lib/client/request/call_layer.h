/* Internal header of the client queuing interface: the call layer behind the exports of both
 * client libraries. Each function takes its export's arguments (the connect ones with the zrt
 * flag last), checks what it can locally, finds the connection and hands the call to the
 * request engine. */
#ifndef XK_CLIENT_REQUEST_CALL_LAYER_H
#define XK_CLIENT_REQUEST_CALL_LAYER_H

#include <stdint.h>

#include "cs_types.h"
#include "xkc.h"

XCS_BEGIN_C

void zstXKCONN(char* name, int32_t* hconn, int32_t* cc, int32_t* reason, uint32_t zrt);
void zstXKCONNX(char* name, XKCNO* cno, int32_t* hconn, int32_t* cc, int32_t* reason,
                uint32_t zrt);
void zstXKDISC(int32_t* hconn, int32_t* cc, int32_t* reason);
void zstXKOPEN(int32_t hconn, XKOD* od, int32_t options, int32_t* hobj, int32_t* cc,
               int32_t* reason);
void zstXKCLOSE(int32_t hconn, int32_t* hobj, int32_t options, int32_t* cc,
                int32_t* reason);
void zstXKGET(int32_t hconn, int32_t hobj, XKMD* md, XKGMO* gmo, int32_t bufferLength,
              void* buffer, int32_t* dataLength, int32_t* cc, int32_t* reason);
void zstXKPUT(int32_t hconn, int32_t hobj, XKMD* md, XKPMO* pmo, int32_t bufferLength,
              void* buffer, int32_t* cc, int32_t* reason);
void zstXKPUT1(int32_t hconn, XKOD* od, XKMD* md, XKPMO* pmo, int32_t bufferLength,
               void* buffer, int32_t* cc, int32_t* reason);
void zstXKINQ(int32_t hconn, int32_t hobj, int32_t selectorCount, int32_t* selectors,
              int32_t intCount, int32_t* ints, int32_t charLength, char* chars,
              int32_t* cc, int32_t* reason);
void zstXKSET(int32_t hconn, int32_t hobj, int32_t selectorCount, int32_t* selectors,
              int32_t intCount, int32_t* ints, int32_t charLength, char* chars,
              int32_t* cc, int32_t* reason);
void zstXKCMIT(int32_t hconn, int32_t* cc, int32_t* reason);
void zstXKBACK(int32_t hconn, int32_t* cc, int32_t* reason);
void zstXKBEGIN(int32_t hconn, void* beginOptions, int32_t* cc, int32_t* reason);

/* What both builds' XKCONN do first: a forked child forgets the parent's common services. */
void zstForgetParentServices(void);

XCS_END_C

#endif
