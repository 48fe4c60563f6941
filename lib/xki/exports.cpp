// The exported queuing calls of libxkic: each records the call in the trace and hands it to the
// call layer.
#include <cinttypes>
#include <cstdio>

#include "call_layer.h"
#include "trace.h"
#include "trace_layouts.h"
#include "xki.h"

#define XKI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint16_t kDataComponent = 32;

// Entry and exit records of one export (0xF0008000 plus its number; the exit 0x8000 plus it).
class ApiTrace {
 public:
  ApiTrace(uint32_t number, int32_t* reason) : number_(number), reason_(reason) {
    xtr_API_entry(0xF0008000u + number_, 0);
  }
  ~ApiTrace() { xtr_API_retcode(0x8000u + number_, uint32_t(*reason_)); }

 private:
  uint32_t number_;
  int32_t* reason_;
};

// The texts of the queuing calls are API-class records; the component does not matter for
// that class.
bool tracing() { return xtrTestVDXTrace(xtrTYPE_TEXT_API, 0) != 0; }

}  // namespace

XKI_EXPORT void XKCONN(char* name, int32_t* hconn, int32_t* cc, int32_t* reason) {
  zstForgetParentServices();
  ApiTrace t(0x25, reason);
  zstXKCONN(name, hconn, cc, reason, 0);
}

XKI_EXPORT void zrtXKCONN(char* name, int32_t* hconn, int32_t* cc, int32_t* reason) {
  ApiTrace t(0x30, reason);
  zstXKCONN(name, hconn, cc, reason, 1);
}

XKI_EXPORT void XKCONNX(char* name, XKCNO* cno, int32_t* hconn, int32_t* cc, int32_t* reason) {
  ApiTrace t(0x32, reason);
  zstXKCONNX(name, cno, hconn, cc, reason, 0);
}

XKI_EXPORT void zrtXKCONNX(char* name, XKCNO* cno, int32_t* hconn, int32_t* cc, int32_t* reason) {
  ApiTrace t(0x33, reason);
  zstXKCONNX(name, cno, hconn, cc, reason, 1);
}

XKI_EXPORT void XKDISC(int32_t* hconn, int32_t* cc, int32_t* reason) {
  ApiTrace t(0x26, reason);
  zstXKDISC(hconn, cc, reason);
}

XKI_EXPORT void XKOPEN(int32_t hconn, XKOD* od, int32_t options, int32_t* hobj, int32_t* cc,
                       int32_t* reason) {
  ApiTrace t(0x29, reason);
  zstXKOPEN(hconn, od, options, hobj, cc, reason);
  if (tracing()) {
    char text[160];
    std::snprintf(text, sizeof text, "ObjHandle=%p ObjType=%ld ObjName=%.48s",
                  reinterpret_cast<void*>(intptr_t(hobj != nullptr ? *hobj : 0)),
                  long(od != nullptr ? od->ObjectType : 0), od != nullptr ? od->ObjectName : "");
    xtr_text_api(text);
  }
}

XKI_EXPORT void XKCLOSE(int32_t hconn, int32_t* hobj, int32_t options, int32_t* cc,
                        int32_t* reason) {
  ApiTrace t(0x2D, reason);
  if (tracing()) {
    char text[64];
    std::snprintf(text, sizeof text, "ObjHandle=%p",
                  reinterpret_cast<void*>(intptr_t(hobj != nullptr ? *hobj : 0)));
    xtr_text_api(text);
  }
  zstXKCLOSE(hconn, hobj, options, cc, reason);
}

XKI_EXPORT void XKGET(int32_t hconn, int32_t hobj, XKMD* md, XKGMO* gmo, int32_t bufferLength,
                      void* buffer, int32_t* dataLength, int32_t* cc, int32_t* reason) {
  ApiTrace t(0x27, reason);
  zstXKGET(hconn, hobj, md, gmo, bufferLength, buffer, dataLength, cc, reason);
}

XKI_EXPORT void XKPUT(int32_t hconn, int32_t hobj, XKMD* md, XKPMO* pmo, int32_t bufferLength,
                      void* buffer, int32_t* cc, int32_t* reason) {
  ApiTrace t(0x2A, reason);
  zstXKPUT(hconn, hobj, md, pmo, bufferLength, buffer, cc, reason);
  if (tracing()) {
    char text[80];
    std::snprintf(text, sizeof text, "ObjHandle=%p BufferLen=%ld",
                  reinterpret_cast<void*>(intptr_t(hobj)), long(bufferLength));
    xtr_text_api(text);
    if (bufferLength > 0 && buffer != nullptr)
      xtr_data(kDataComponent, 0x2A, buffer, uint16_t(bufferLength < 32 ? bufferLength : 32));
  }
}

XKI_EXPORT void XKPUT1(int32_t hconn, XKOD* od, XKMD* md, XKPMO* pmo, int32_t bufferLength,
                       void* buffer, int32_t* cc, int32_t* reason) {
  ApiTrace t(0x2B, reason);
  zstXKPUT1(hconn, od, md, pmo, bufferLength, buffer, cc, reason);
}

XKI_EXPORT void XKINQ(int32_t hconn, int32_t hobj, int32_t selectorCount, int32_t* selectors,
                      int32_t intCount, int32_t* ints, int32_t charLength, char* chars,
                      int32_t* cc, int32_t* reason) {
  ApiTrace t(0x28, reason);
  zstXKINQ(hconn, hobj, selectorCount, selectors, intCount, ints, charLength, chars, cc, reason);
}

XKI_EXPORT void XKSET(int32_t hconn, int32_t hobj, int32_t selectorCount, int32_t* selectors,
                      int32_t intCount, int32_t* ints, int32_t charLength, char* chars,
                      int32_t* cc, int32_t* reason) {
  ApiTrace t(0x2C, reason);
  zstXKSET(hconn, hobj, selectorCount, selectors, intCount, ints, charLength, chars, cc, reason);
}

XKI_EXPORT void XKCMIT(int32_t hconn, int32_t* cc, int32_t* reason) {
  ApiTrace t(0x2E, reason);
  zstXKCMIT(hconn, cc, reason);
}

XKI_EXPORT void XKBACK(int32_t hconn, int32_t* cc, int32_t* reason) {
  ApiTrace t(0x2F, reason);
  zstXKBACK(hconn, cc, reason);
}

XKI_EXPORT void XKBEGIN(int32_t hconn, void* beginOptions, int32_t* cc, int32_t* reason) {
  ApiTrace t(0x31, reason);
  zstXKBEGIN(hconn, beginOptions, cc, reason);
}
