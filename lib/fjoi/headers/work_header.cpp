// The work information header.
#include "header_fields.h"

namespace {
const char kFormat[] = "XKHWIH  ";
const char kStructureId[] = "WIH ";
const char gc32[] = "                                ";
const char gc8[] = "        ";
}  // namespace

FjoWih::FjoWih() {
  fjo::startHeader(header_, kStructureId, 1);
  std::memcpy(header_.serviceName, gc32, sizeof header_.serviceName);
  std::memcpy(header_.serviceStep, gc8, sizeof header_.serviceStep);
  std::memset(header_.reserved, ' ', sizeof header_.reserved);
}

FjoWih::FjoWih(const FjoWih& other) : FjoWih() { *this = other; }
FjoWih::~FjoWih() = default;

FjoWih& FjoWih::operator=(const FjoWih& other) {
  FjoHdr::operator=(other);
  header_ = other.header_;
  return *this;
}

FJO_HEADER_CHAIN_FIELDS(FjoWih, header_.encoding, header_.characterSet, header_.format, header_.flags)

bool FjoWih::copyOut(FjoMsg& message) {
  const Piece piece{&header_, sizeof header_};
  return prepareFront(message, kFormat, sizeof header_) && writeFront(message, &piece, 1);
}

bool FjoWih::pasteIn(FjoMsg& message) {
  if (!readable(message, "FjoWorkHeader", kStructureId, kFormat)) return false;
  if (!fjo::readRecord(message, header_)) {
    takeErrorCodes(message);
    return false;
  }
  unchain(message, header_.format);
  return true;
}

FjoStr FjoWih::serviceName() const {
  return fjo::fieldText(header_.serviceName, sizeof header_.serviceName, true);
}
FjoStr FjoWih::serviceStep() const {
  return fjo::fieldText(header_.serviceStep, sizeof header_.serviceStep, true);
}
void FjoWih::setServiceName(const char* name) {
  fjo::setFieldText(header_.serviceName, sizeof header_.serviceName, name, ' ');
}
void FjoWih::setServiceStep(const char* step) {
  fjo::setFieldText(header_.serviceStep, sizeof header_.serviceStep, step, ' ');
}
FjoBin FjoWih::messageToken() const {
  return fjo::fieldBinary(header_.messageToken, XK_MSG_TOKEN_LENGTH);
}
void FjoWih::setMessageToken(const unsigned char* token) {
  fjo::setFieldBytes(header_.messageToken, XK_MSG_TOKEN_LENGTH, token);
}
bool FjoWih::setMessageToken(const FjoBin& token) {
  return fjo::setFieldBinary(header_.messageToken, XK_MSG_TOKEN_LENGTH, token) ||
         failed("FjoWorkHeader::setMessageToken (error): binary data length error", XKRC_BINARY_DATA_LENGTH_ERROR);
}
