// A library built against libxkmcs: converts with the common services' xcsConvertString,
// whose services this process never started.
#include "code_conversion.h"

extern "C" __attribute__((visibility("default"))) uint32_t mcsCallerConvert(char* out) {
  uint32_t length = 1;
  return xcsConvertString(850, 37, "A", 1, out, &length, 0);
}
