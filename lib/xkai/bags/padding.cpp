// Blank padding and trimming of strings.
#include "padding.h"

#include <cstring>

#include "trace.h"

namespace xk::bag {

// Turns NUL-ended strings into fixed-length blank-filled fields and back; both directions use
// memmove and skip the copy when source and target are the same, so a field can be converted in
// place.
char* zaiPadString(const char* string, char* buffer, int32_t bufferLength) {
  FunctionTrace trace(fn::zaiPadString);
  if (bufferLength <= 0) return buffer;
  const size_t length = string == nullptr ? 0 : strnlen(string, size_t(bufferLength));
  if (string != buffer && length > 0) std::memmove(buffer, string, length);
  std::memset(buffer + length, ' ', size_t(bufferLength) - length);
  return buffer;
}

char* zaiTrimBuffer(const char* buffer, int32_t bufferLength, char* string) {
  FunctionTrace trace(fn::zaiTrimBuffer);
  // A length of 0 or less copies nothing and yields an empty string.
  size_t end = bufferLength > 0 ? size_t(bufferLength) : 0;
  if (string != buffer && end > 0) std::memmove(string, buffer, end);
  while (end > 0 && string[end - 1] == ' ') --end;
  string[end] = '\0';
  return string;
}

}  // namespace xk::bag
