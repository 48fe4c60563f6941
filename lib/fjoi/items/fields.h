// Internal header of the class libraries (libfjob23as exports it to libfjoc23as): reading and
// writing the fixed-width fields of records.
#ifndef FJO_FIELDS_H
#define FJO_FIELDS_H

#include <cstdint>

#include "fjo_items.h"
#include "xkrc.h"

namespace fjo {

// The field's bytes up to its width or its first NUL; trailing blanks removed unless kept.
FjoStr fieldText(const char* field, unsigned int width, bool keepBlanks = false);
// Copies text with the pad (FjoString::copy); the truncation codes stay the thread's.
void setFieldText(char* field, unsigned int width, const char* text, char pad);
// Copies width bytes, or zeros for a null source.
void setFieldBytes(uint8_t* field, unsigned int width, const unsigned char* bytes);
// A binary fits a field of width bytes when it has that length or is empty (zero bytes).
bool setFieldBinary(uint8_t* field, unsigned int width, const FjoBin& value);
FjoBin fieldBinary(const uint8_t* field, unsigned int width);

}  // namespace fjo

// Defines the three accessors of a fixed-length binary field of a class: the getter, the
// setter from bytes (zeros for null) and the setter from a binary of the field's length or
// an empty one (zeros), which otherwise fails with 6111 and the class's trace text.
#define FJO_BINARY_FIELD(Class, getter, setter, field, className)                              \
  FjoBin Class::getter() const { return fjo::fieldBinary(field, sizeof field); }               \
  void Class::setter(const unsigned char* bytes) { fjo::setFieldBytes(field, sizeof field, bytes); } \
  bool Class::setter(const FjoBin& value) {                                                    \
    return fjo::setFieldBinary(field, sizeof field, value) ||                                  \
           failed(className "::" #setter " (error): binary data length error",                 \
                  XKRC_BINARY_DATA_LENGTH_ERROR);                                              \
  }

#endif
