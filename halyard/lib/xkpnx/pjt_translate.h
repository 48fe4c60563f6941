// Internal header of the gateway's services layer: translating bytes through loaded tables,
// single-byte and mixed single/double-byte, between host (EBCDIC) and PC (ASCII) data.
#ifndef WZN_PJT_TRANSLATE_H
#define WZN_PJT_TRANSLATE_H

#include <cstddef>
#include <cstdint>

#include "pjt_table_cache.h"
#include "wznxcs.h"

namespace pjt {

enum ConversionType : int32_t { kHostToPc = 1, kPcToHost = 2, kPcToPc = 3, kHostToHost = 4 };

struct Translation {
  ConversionType type;
  bool mixed;             // the conversion has a double-byte part
  ConversionTables tables;  // a null table copies its bytes
  int32_t doubleByteScheme;  // of the source, for PC mixed data
};

// Translates in[0..inLength) into out (room bytes); *written is what went out. 0, or -12 to
// -15 for a double-byte character cut at the end of the input or the output.
pjtRC xxxCodeConv(const Translation& t, const uint8_t* in, size_t inLength, uint8_t* out, size_t room,
                  size_t* written);

}  // namespace pjt

#endif
