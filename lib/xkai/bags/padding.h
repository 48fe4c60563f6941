/* Internal header of the data bags: blank padding and trimming of strings. */
#ifndef XK_XKAI_PADDING_H
#define XK_XKAI_PADDING_H

#include <cstdint>

namespace xk::bag {

// Copies the NUL-ended string (none when null) into the buffer and fills the rest with blanks;
// no terminator is written. Returns the buffer.
char* zaiPadString(const char* string, char* buffer, int32_t bufferLength);
// Copies bufferLength bytes into string and ends it with a NUL after its last non-blank byte;
// string must hold bufferLength + 1 bytes. Returns string.
char* zaiTrimBuffer(const char* buffer, int32_t bufferLength, char* string);

}  // namespace xk::bag

#endif
