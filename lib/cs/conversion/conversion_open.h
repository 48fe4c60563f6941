/* Internal header of the common services: choosing how two CCSIDs convert. */
#ifndef XK_CS_CONVERSION_OPEN_H
#define XK_CS_CONVERSION_OPEN_H

#include <cstdint>

#include "ccsid_table.h"
#include "conversion_state.h"
#include "conversion_tables.h"
#include "cs_types.h"

namespace xk {

struct Conversion {
  bool identical = false;        // no conversion needed: the bytes are copied
  uint32_t mode = 0;             // non-zero: table conversion between host, PC and ISO sets
  uint32_t single = 0;           // single-byte table handle (mode), or the one table (no mode)
  uint32_t dbcs = 0;             // double-byte table handle (mode)
  TableKind kind = TableKind::single;  // how the one table is looked up (no mode)
  CcsidNode source{};            // as converted: a part that is ignored is cleared here
  CcsidNode target{};
};

// Mode bit: a host source translates its new-line byte 0x15 as 0x25.
constexpr uint32_t kModeHostNewline = 8;

xecReturnCode openConversion(xxxConversionState& state, uint32_t from, uint32_t to,
                             uint32_t options, Conversion& c);

}  // namespace xk

#endif
