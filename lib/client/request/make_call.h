/* Internal header of the client request engine: carrying one queuing call over a session.
 *
 * runCall builds the request from the caller's arguments, sends it as segments, reads the
 * reply segments (answering heartbeats on the way) and copies the results into the caller's
 * variables and records. It always leaves a completion code and a reason, and returns the
 * internal return code of a failed exit or conversation (0 otherwise). The arguments p7 to p13
 * mean, by call:
 *
 *   CONN        p7 queue-manager name (48)                     p11 &connect options' options
 *   OPEN        p7 XKOD                                        p11 &open options
 *   CLOSE                                                      p11 &close options
 *   GET         p8 XKMD, p9 XKGMO, p10 buffer                  p11 &buffer length, p12 &data length
 *   PUT         p8 XKMD, p9 XKPMO, p10 buffer                  p11 &buffer length
 *   PUT1        p7 XKOD, p8 XKMD, p9 XKPMO, p10 buffer         p11 &buffer length
 *   SET, INQ    p7 selectors, p8 integer attributes, p9 character attributes
 *               p11 &selector count, p12 &integer-attribute count, p13 &character length
 *
 * hobj is the caller's &Hobj: read for CLOSE, GET, PUT, SET and INQ, written by OPEN. */
#ifndef XK_CLIENT_REQUEST_MAKE_CALL_H
#define XK_CLIENT_REQUEST_MAKE_CALL_H

#include <cstdint>

#include "call_channel.h"
#include "cs_types.h"

namespace xk::call {

struct CallArgs {
  void* p7 = nullptr;
  void* p8 = nullptr;
  void* p9 = nullptr;
  void* p10 = nullptr;
  int32_t* p11 = nullptr;
  int32_t* p12 = nullptr;
  int32_t* p13 = nullptr;
};

xecReturnCode runCall(CallChannel& channel, uint8_t requestType, int32_t* hobj,
                      int32_t* compCode, int32_t* reason, const CallArgs& args);

// The 112 or 120 parameter bytes of a CONN request; the length written.
uint32_t buildConnParameters(uint8_t* out, const char* qmgrName, const int32_t* options,
                             uint8_t protocolLevel);

}  // namespace xk::call

#endif
