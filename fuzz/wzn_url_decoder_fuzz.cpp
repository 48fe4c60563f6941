// URL decoding of arbitrary text never reads past its NUL and never grows the text; encoding
// then decoding gives back the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "url_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, strlen(text.c_str()));
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  memcpy(copy, text.c_str(), text.size() + 1);
  URLDecoder decoder;
  decoder.decodeInPlace(copy);
  if (strlen(copy) > text.size()) __builtin_trap();
  free(copy);
  char* encoded = url_encode(text.c_str());
  if (!encoded) return 0;
  decoder.decodeInPlace(encoded);
  if (text != encoded) __builtin_trap();
  free(encoded);
  return 0;
}
