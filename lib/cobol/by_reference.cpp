// The exported queuing calls of libxkicb: every scalar argument arrives by address; each call
// loads them and hands the call to the call layer, without trace records of its own.
#include "call_layer.h"
#include "xkc.h"
#include "xkicb.h"


// Forwards queuing calls from languages that pass arguments by address to the zst functions of the
// call layer. Input scalars such as handles, options and lengths are dereferenced here, so their
// pointers must be valid before the call layer can check anything. Structures, buffers and results
// keep their addresses, and the completion and reason codes are written through the caller's
// pointers. XKCONN alone first calls zstForgetParentServices.
extern "C" void XKCONN(char* name, int32_t* hconn, int32_t* cc, int32_t* reason) {
  zstForgetParentServices();
  zstXKCONN(name, hconn, cc, reason, 0);
}

extern "C" void XKCONNX(char* name, XKCNO* cno, int32_t* hconn, int32_t* cc, int32_t* reason) {
  zstXKCONNX(name, cno, hconn, cc, reason, 0);
}

// The system's own connect variants are not offered by this build: they fail plainly.
extern "C" void zrtXKCONN(char*, int32_t*, int32_t* cc, int32_t* reason) {
  *cc = XKCC_FAILED;
  *reason = XKRC_ENVIRONMENT_ERROR;
}

// Only the two codes are set; the connection handle is left as the caller had it.
extern "C" void zrtXKCONNX(char*, XKCNO*, int32_t*, int32_t* cc, int32_t* reason) {
  *cc = XKCC_FAILED;
  *reason = XKRC_ENVIRONMENT_ERROR;
}

// The handle goes on by address, unlike in the calls that only use it, so the call layer can
// change the caller's variable.
extern "C" void XKDISC(int32_t* hconn, int32_t* cc, int32_t* reason) { zstXKDISC(hconn, cc, reason); }

extern "C" void XKOPEN(int32_t* hconn, XKOD* od, int32_t* options, int32_t* hobj, int32_t* cc,
                       int32_t* reason) {
  zstXKOPEN(*hconn, od, *options, hobj, cc, reason);
}

// Here the object handle is the one passed by address, while the connection handle is passed by
// value.
extern "C" void XKCLOSE(int32_t* hconn, int32_t* hobj, int32_t* options, int32_t* cc,
                        int32_t* reason) {
  zstXKCLOSE(*hconn, hobj, *options, cc, reason);
}

// The buffer length is an input and is read here; the data length is a result and keeps its
// address.
extern "C" void XKGET(int32_t* hconn, int32_t* hobj, XKMD* md, XKGMO* gmo, int32_t* bufferLength,
                      void* buffer, int32_t* dataLength, int32_t* cc, int32_t* reason) {
  zstXKGET(*hconn, *hobj, md, gmo, *bufferLength, buffer, dataLength, cc, reason);
}

extern "C" void XKPUT(int32_t* hconn, int32_t* hobj, XKMD* md, XKPMO* pmo, int32_t* bufferLength,
                      void* buffer, int32_t* cc, int32_t* reason) {
  zstXKPUT(*hconn, *hobj, md, pmo, *bufferLength, buffer, cc, reason);
}

extern "C" void XKPUT1(int32_t* hconn, XKOD* od, XKMD* md, XKPMO* pmo, int32_t* bufferLength,
                       void* buffer, int32_t* cc, int32_t* reason) {
  zstXKPUT1(*hconn, od, md, pmo, *bufferLength, buffer, cc, reason);
}

// The three counts are read here, while the selector, integer and character arrays are passed
// through untouched.
extern "C" void XKINQ(int32_t* hconn, int32_t* hobj, int32_t* selectorCount, int32_t* selectors,
                      int32_t* intCount, int32_t* ints, int32_t* charLength, char* chars,
                      int32_t* cc, int32_t* reason) {
  zstXKINQ(*hconn, *hobj, *selectorCount, selectors, *intCount, ints, *charLength, chars, cc,
           reason);
}

extern "C" void XKSET(int32_t* hconn, int32_t* hobj, int32_t* selectorCount, int32_t* selectors,
                      int32_t* intCount, int32_t* ints, int32_t* charLength, char* chars,
                      int32_t* cc, int32_t* reason) {
  zstXKSET(*hconn, *hobj, *selectorCount, selectors, *intCount, ints, *charLength, chars, cc,
           reason);
}

extern "C" void XKCMIT(int32_t* hconn, int32_t* cc, int32_t* reason) { zstXKCMIT(*hconn, cc, reason); }

extern "C" void XKBACK(int32_t* hconn, int32_t* cc, int32_t* reason) { zstXKBACK(*hconn, cc, reason); }

// The options are handed on as an untyped pointer, without being looked at.
extern "C" void XKBEGIN(int32_t* hconn, void* beginOptions, int32_t* cc, int32_t* reason) {
  zstXKBEGIN(*hconn, beginOptions, cc, reason);
}
