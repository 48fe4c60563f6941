// The work information header.
#include "header_fields.h"

namespace {
const char kFormat[] = "XKHWIH  ";
const char kStructureId[] = "WIH ";
const char gc32[] = "                                ";
const char gc8[] = "        ";
}  // namespace

// Each memcpy takes the length of the field, not of the constant, so a blank constant has to be at
// least as wide as the field it fills. The closing NUL of a constant of equal width is left
// behind.
FjoWih::FjoWih() {
  fjo::startHeader(header_, kStructureId, 1);
  std::memcpy(header_.serviceName, gc32, sizeof header_.serviceName);
  std::memcpy(header_.serviceStep, gc8, sizeof header_.serviceStep);
  std::memset(header_.reserved, ' ', sizeof header_.reserved);
}

// Starts from a complete default header and then assigns, so operator= stays the one place that
// decides what a copy takes over.
FjoWih::FjoWih(const FjoWih& other) : FjoWih() { *this = other; }
FjoWih::~FjoWih() = default;

FjoWih& FjoWih::operator=(const FjoWih& other) {
  FjoHdr::operator=(other);
  header_ = other.header_;
  return *this;
}

FJO_HEADER_CHAIN_FIELDS(FjoWih, header_.encoding, header_.characterSet, header_.format, header_.flags)

bool FjoWih::copyOut(FjoMsg& message) {
  return copyOutWhole(message, kFormat, &header_, sizeof header_);
}

bool FjoWih::pasteIn(FjoMsg& message) {
  return pasteInWhole(message, "FjoWorkHeader", kStructureId, kFormat, &header_, sizeof header_, header_.format);
}

// Trailing blanks are kept: after setServiceName("ABC") the getter returns ABC followed by blanks
// up to the full field width.
FjoStr FjoWih::serviceName() const {
  return fjo::fieldText(header_.serviceName, sizeof header_.serviceName, true);
}
FjoStr FjoWih::serviceStep() const {
  return fjo::fieldText(header_.serviceStep, sizeof header_.serviceStep, true);
}
// A null name blanks the whole field.
void FjoWih::setServiceName(const char* name) {
  fjo::setFieldText(header_.serviceName, sizeof header_.serviceName, name, ' ');
}
void FjoWih::setServiceStep(const char* step) {
  fjo::setFieldText(header_.serviceStep, sizeof header_.serviceStep, step, ' ');
}
FJO_BINARY_FIELD(FjoWih, messageToken, setMessageToken, header_.messageToken, "FjoWorkHeader")
