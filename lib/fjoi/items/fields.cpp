/*
 * Moves values between the fixed-width fields of records and the owned FjoStr and FjoBin objects.
 * Reading returns a copy; a successful write fills the whole width, with pads or zeros where the
 * value supplies nothing.
 */
#include "fields.h"

#include <cstring>

namespace fjo {

FjoStr fieldText(const char* field, unsigned int width, bool keepBlanks) {
  FjoStr s;
  s.set(field, width);
  if (!keepBlanks) s.stripTrailing(' ');
  return s;
}

void setFieldText(char* field, unsigned int width, const char* text, char pad) {
  FjoStr::copy(field, width, text, pad);
}

void setFieldBytes(uint8_t* field, unsigned int width, const unsigned char* bytes) {
  if (bytes == nullptr) std::memset(field, 0, width);
  else std::memcpy(field, bytes, width);
}

// A wrong length leaves the field untouched.
bool setFieldBinary(uint8_t* field, unsigned int width, const FjoBin& value) {
  if (value.dataLength() == 0) std::memset(field, 0, width);
  else if (value.dataLength() == width) std::memcpy(field, value.dataPointer(), width);
  else return false;
  return true;
}

FjoBin fieldBinary(const uint8_t* field, unsigned int width) { return FjoBin(field, width); }

}  // namespace fjo
