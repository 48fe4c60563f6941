// Internal header of libfjob23as: the header virtuals over a header's own fields, and the
// defaults every header structure starts from.
#ifndef FJO_HEADER_FIELDS_H
#define FJO_HEADER_FIELDS_H

#include <cstring>

#include "fields.h"
#include "fjo_headers.h"

// Defines the eight chaining accessors of a header class over the given fields.
#define FJO_HEADER_CHAIN_FIELDS(Class, encodingField, characterSetField, formatField, flagsField) \
  long Class::characterSet() const { return characterSetField; }                                \
  long Class::encoding() const { return encodingField; }                                        \
  FjoStr Class::format() const { return fjo::fieldText(formatField, XK_FORMAT_LENGTH, true); }  \
  long Class::headerFlags() const { return flagsField; }                                        \
  void Class::setCharacterSet(const long value) { characterSetField = int32_t(value); }         \
  void Class::setEncoding(const long value) { encodingField = int32_t(value); }                 \
  void Class::setFormat(const char* text) {                                                     \
    fjo::setFieldText(formatField, XK_FORMAT_LENGTH, text, ' ');                                \
  }                                                                                             \
  void Class::setHeaderFlags(const long value) { flagsField = int32_t(value); }

namespace fjo {

// Eye-catcher, version, native encoding, CCSID 0 and a blank format over zero bytes; the
// structures share these first 28 bytes, except the dead-letter header.
template <class Header>
void startHeader(Header& h, const char* structureId, int32_t version) {
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.eyeCatcher, structureId, 4);
  h.version = version;
  h.structureLength = int32_t(sizeof h);
  h.encoding = XKENC_NATIVE;
  std::memset(h.format, ' ', XK_FORMAT_LENGTH);
}

// A read of length bytes (the whole record by default) at the data offset into the record,
// which changes only when the read succeeds.
template <class Record>
bool readRecord(FjoMsg& message, Record& into, unsigned int length = sizeof(Record)) {
  Record copy = into;
  char* p = reinterpret_cast<char*>(&copy);
  if (!message.read(length, p)) return false;
  into = copy;
  return true;
}

}  // namespace fjo

#endif
