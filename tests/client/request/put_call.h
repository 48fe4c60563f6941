// Test helper: the records of a PUT or PUT1 call and the engine's arguments that point at them.
#ifndef XK_TESTS_CLIENT_PUT_CALL_H
#define XK_TESTS_CLIENT_PUT_CALL_H

#include <cstdint>
#include <vector>

#include "make_call.h"
#include "xkc.h"

namespace xk::test {

struct PutCall {
  XKMD md = XKMD_DEFAULT;
  XKPMO pmo = XKPMO_DEFAULT;
  XKOD od = XKOD_DEFAULT;
  std::vector<uint8_t> data;
  int32_t bufferLength = 0, hobj = 0x42;

  // The descriptor goes only with PUT1; the buffer length is taken from the data.
  call::CallArgs args(bool put1 = false) {
    bufferLength = int32_t(data.size());
    call::CallArgs a;
    if (put1) a.p7 = &od;
    a.p8 = &md;
    a.p9 = &pmo;
    a.p10 = data.data();
    a.p11 = &bufferLength;
    return a;
  }
};

}  // namespace xk::test

#endif
