/* The queuing interface (XKI) calls of the client library libxkic. Every call writes a
 * completion code and a reason before it returns. Link with the pkg-config package "xkic". */
#ifndef XKI_H
#define XKI_H

#include "xki_connect.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hconn goes in by value here, unlike in the connection calls, and the opened object's handle
   comes back through Hobj for the calls below. */
void XKOPEN(int32_t Hconn, XKOD* ObjDesc, int32_t Options, int32_t* Hobj, int32_t* CompCode,
            int32_t* Reason);
/* Hobj is passed by address, whereas XKGET, XKPUT, XKINQ and XKSET take the handle by value. */
void XKCLOSE(int32_t Hconn, int32_t* Hobj, int32_t Options, int32_t* CompCode, int32_t* Reason);
void XKGET(int32_t Hconn, int32_t Hobj, XKMD* MsgDesc, XKGMO* GetMsgOpts, int32_t BufferLength,
           void* Buffer, int32_t* DataLength, int32_t* CompCode, int32_t* Reason);
void XKPUT(int32_t Hconn, int32_t Hobj, XKMD* MsgDesc, XKPMO* PutMsgOpts, int32_t BufferLength,
           void* Buffer, int32_t* CompCode, int32_t* Reason);
/* Names its target with an object descriptor instead of a handle, so a single message needs no
   XKOPEN and XKCLOSE around it. */
void XKPUT1(int32_t Hconn, XKOD* ObjDesc, XKMD* MsgDesc, XKPMO* PutMsgOpts, int32_t BufferLength,
            void* Buffer, int32_t* CompCode, int32_t* Reason);
/* Integer and character attributes have separate arrays, each with its own size argument, while
   one selector list serves both. */
void XKINQ(int32_t Hconn, int32_t Hobj, int32_t SelectorCount, int32_t* Selectors,
           int32_t IntAttrCount, int32_t* IntAttrs, int32_t CharAttrLength, char* CharAttrs,
           int32_t* CompCode, int32_t* Reason);
void XKSET(int32_t Hconn, int32_t Hobj, int32_t SelectorCount, int32_t* Selectors,
           int32_t IntAttrCount, int32_t* IntAttrs, int32_t CharAttrLength, char* CharAttrs,
           int32_t* CompCode, int32_t* Reason);
void XKCMIT(int32_t Hconn, int32_t* CompCode, int32_t* Reason);
void XKBACK(int32_t Hconn, int32_t* CompCode, int32_t* Reason);
void XKBEGIN(int32_t Hconn, void* BeginOptions, int32_t* CompCode, int32_t* Reason);

#ifdef __cplusplus
}
#endif

#endif
