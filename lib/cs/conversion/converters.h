/* Internal header of the common services: the table converter and the family converter. */
#ifndef XK_CS_CONVERTERS_H
#define XK_CS_CONVERTERS_H

#include <cstddef>
#include <cstdint>

#include "conversion_open.h"

namespace xk {

struct Converted {
  xecReturnCode rc = 0;
  size_t consumed = 0;  // input bytes of whole characters converted
  size_t written = 0;
};

// Both hold the conversion lock shared while they use the tables.
Converted tableConvert(xxxConversionState& st, const Conversion& c, const uint8_t* in, size_t n,
                       uint8_t* out, size_t room);
Converted familyConvert(xxxConversionState& st, const Conversion& c, const uint8_t* in, size_t n,
                        uint8_t* out, size_t room);

}  // namespace xk

#endif
