// A library built against libwznkern_r: starts the gateway's services and converts one
// character from 850 to 37 with the gateway's xcsConvertString.
#include "wznxcs.h"

extern "C" __attribute__((visibility("default"))) pjtRC wznCallerConvert(char* out) {
  InitCommonServices("WZN");
  int32_t length = 1;
  return xcsConvertString(850, 37, "A", 1, out, &length);
}
