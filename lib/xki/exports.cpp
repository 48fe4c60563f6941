// The exported queuing calls of libxkic: each records the call in the trace and hands it to the
// call layer.
#include <cinttypes>
#include <cstdio>

#include "call_layer.h"
#include "trace.h"
#include "trace_layouts.h"
#include "xki.h"

namespace {

// Entry and exit records of one export, whose exit carries the call's reason code.
class ApiTrace {
 public:
  // Entry is recorded on construction and exit on destruction, so an export that declares this
  // object ahead of its call gets its text and data records between the two, whichever way the
  // function ends.
  ApiTrace(xk::XkFunction function, int32_t* reason) : function_(function), reason_(reason) {
    xtr_API_entry(function_.id(), 0);
  }
  // The reason code is read here, at scope end, and not when the object is built. By then the call
  // layer has returned, so the record shows the call's outcome; the pointer must still be readable
  // at this point.
  ~ApiTrace() { xtr_API_retcode(function_.exitId(), uint32_t(*reason_)); }

 private:
  xk::XkFunction function_;
  // Held as a pointer because the value isn't known yet when the entry record is written.
  int32_t* reason_;
};

// The texts of the queuing calls are API-class records; the component does not matter for
// that class.
bool tracing() { return xtrTestVDXTrace(xtrTYPE_TEXT_API, 0) != 0; }

}  // namespace

extern "C" void XKCONN(char* name, int32_t* hconn, int32_t* cc, int32_t* reason) {
  // Placed ahead of the ApiTrace, so this step comes before the entry record as well as before the
  // connect itself.
  zstForgetParentServices();
  ApiTrace t(xk::fn::XKCONN_32_37, reason);
  zstXKCONN(name, hconn, cc, reason, 0);
}

// Shares zstXKCONN with XKCONN. The last argument, 1 here and 0 there, tells the call layer which
// entry point was used, and a separate function identifier keeps the two apart in the trace.
extern "C" void zrtXKCONN(char* name, int32_t* hconn, int32_t* cc, int32_t* reason) {
  ApiTrace t(xk::fn::XKCONN_32_48, reason);
  zstXKCONN(name, hconn, cc, reason, 1);
}

extern "C" void XKCONNX(char* name, XKCNO* cno, int32_t* hconn, int32_t* cc, int32_t* reason) {
  ApiTrace t(xk::fn::XKCONNX_32_50, reason);
  zstXKCONNX(name, cno, hconn, cc, reason, 0);
}

// Differs from XKCONNX in the same way as the XKCONN pair: its own trace identifier and a final
// argument of 1.
extern "C" void zrtXKCONNX(char* name, XKCNO* cno, int32_t* hconn, int32_t* cc, int32_t* reason) {
  ApiTrace t(xk::fn::XKCONNX_32_51, reason);
  zstXKCONNX(name, cno, hconn, cc, reason, 1);
}

extern "C" void XKDISC(int32_t* hconn, int32_t* cc, int32_t* reason) {
  ApiTrace t(xk::fn::XKDISC_32_38, reason);
  zstXKDISC(hconn, cc, reason);
}

extern "C" void XKOPEN(int32_t hconn, XKOD* od, int32_t options, int32_t* hobj, int32_t* cc,
                       int32_t* reason) {
  // Declared first so that it is destroyed last: the exit record follows the text written at the
  // end of this function.
  ApiTrace t(xk::fn::XKOPEN_32_41, reason);
  zstXKOPEN(hconn, od, options, hobj, cc, reason);
  // The text is built after the call so that it shows the handle found in *hobj once the open has
  // returned. A null hobj is shown as handle 0 and a null od as type 0 with an empty name.
  if (tracing()) {
    char text[160];
    // The precision in %.48s stops the read after 48 characters, so a name that fills its field
    // needs no terminating NUL.
    std::snprintf(text, sizeof text, "ObjHandle=%p ObjType=%ld ObjName=%.48s",
                  reinterpret_cast<void*>(intptr_t(hobj != nullptr ? *hobj : 0)),
                  long(od != nullptr ? od->ObjectType : 0), od != nullptr ? od->ObjectName : "");
    xtr_text_api(text);
  }
}

extern "C" void XKCLOSE(int32_t hconn, int32_t* hobj, int32_t options, int32_t* cc,
                        int32_t* reason) {
  ApiTrace t(xk::fn::XKCLOSE_32_45, reason);
  // Here the text comes before the call, unlike in XKOPEN and XKPUT. The call layer receives a
  // pointer to the handle and could change it, so the value being closed is recorded first.
  if (tracing()) {
    char text[64];
    std::snprintf(text, sizeof text, "ObjHandle=%p",
                  reinterpret_cast<void*>(intptr_t(hobj != nullptr ? *hobj : 0)));
    xtr_text_api(text);
  }
  zstXKCLOSE(hconn, hobj, options, cc, reason);
}

extern "C" void XKGET(int32_t hconn, int32_t hobj, XKMD* md, XKGMO* gmo, int32_t bufferLength,
                      void* buffer, int32_t* dataLength, int32_t* cc, int32_t* reason) {
  ApiTrace t(xk::fn::XKGET_32_39, reason);
  zstXKGET(hconn, hobj, md, gmo, bufferLength, buffer, dataLength, cc, reason);
}

extern "C" void XKPUT(int32_t hconn, int32_t hobj, XKMD* md, XKPMO* pmo, int32_t bufferLength,
                      void* buffer, int32_t* cc, int32_t* reason) {
  ApiTrace t(xk::fn::XKPUT_32_42, reason);
  zstXKPUT(hconn, hobj, md, pmo, bufferLength, buffer, cc, reason);
  if (tracing()) {
    char text[80];
    std::snprintf(text, sizeof text, "ObjHandle=%p BufferLen=%ld",
                  reinterpret_cast<void*>(intptr_t(hobj)), long(bufferLength));
    xtr_text_api(text);
    // At most the first 32 bytes of the message are traced: a length of 10 gives 10, and 70000
    // gives 32. Choosing the smaller value before the cast also keeps a long length from wrapping
    // in uint16_t. A zero or negative length, or a null buffer, gives no data record.
    if (bufferLength > 0 && buffer != nullptr)
      xtr_data(xk::fn::XKPUT_32_42, buffer, uint16_t(bufferLength < 32 ? bufferLength : 32));
  }
}

extern "C" void XKPUT1(int32_t hconn, XKOD* od, XKMD* md, XKPMO* pmo, int32_t bufferLength,
                       void* buffer, int32_t* cc, int32_t* reason) {
  ApiTrace t(xk::fn::XKPUT1_32_43, reason);
  zstXKPUT1(hconn, od, md, pmo, bufferLength, buffer, cc, reason);
}

extern "C" void XKINQ(int32_t hconn, int32_t hobj, int32_t selectorCount, int32_t* selectors,
                      int32_t intCount, int32_t* ints, int32_t charLength, char* chars,
                      int32_t* cc, int32_t* reason) {
  ApiTrace t(xk::fn::XKINQ_32_40, reason);
  zstXKINQ(hconn, hobj, selectorCount, selectors, intCount, ints, charLength, chars, cc, reason);
}

extern "C" void XKSET(int32_t hconn, int32_t hobj, int32_t selectorCount, int32_t* selectors,
                      int32_t intCount, int32_t* ints, int32_t charLength, char* chars,
                      int32_t* cc, int32_t* reason) {
  ApiTrace t(xk::fn::XKSET_32_44, reason);
  zstXKSET(hconn, hobj, selectorCount, selectors, intCount, ints, charLength, chars, cc, reason);
}

extern "C" void XKCMIT(int32_t hconn, int32_t* cc, int32_t* reason) {
  ApiTrace t(xk::fn::XKCMIT_32_46, reason);
  zstXKCMIT(hconn, cc, reason);
}

extern "C" void XKBACK(int32_t hconn, int32_t* cc, int32_t* reason) {
  ApiTrace t(xk::fn::XKBACK_32_47, reason);
  zstXKBACK(hconn, cc, reason);
}

extern "C" void XKBEGIN(int32_t hconn, void* beginOptions, int32_t* cc, int32_t* reason) {
  ApiTrace t(xk::fn::XKBEGIN_32_49, reason);
  zstXKBEGIN(hconn, beginOptions, cc, reason);
}
