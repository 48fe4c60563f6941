// The gateway's CCSID table reader on arbitrary file contents.
#include <cstddef>
#include <cstdint>

#include "pjt_ccsid_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pjt::CcsidTable table;
  table.parse(reinterpret_cast<const char*>(data), size);
  for (int32_t ccsid : {0, 37, 850, 939, 943, -1})
    if (const pjt::CcsidNode* n = table.find(ccsid))
      if (n->singleHex[4] != '\0' || n->doubleHex[4] != '\0') __builtin_trap();
  return 0;
}
