// The YOR bridge header.
#include <initializer_list>

#include "header_fields.h"

namespace {
const char kFormat[] = "XKYOR   ";
const char kStructureId[] = "YIH ";
}  // namespace

FjoYih::FjoYih() {
  fjo::startHeader(header_, kStructureId, 1);
  // Listing the arrays as char* drops their sizes, so the width 8 is written out and holds only
  // while all four fields are 8 bytes wide.
  for (char* f : {header_.logicalTerminalOverride, header_.messageFormatServicesMapName,
                  header_.replyToFormat, header_.authenticator})
    std::memset(f, ' ', 8);
  // Copies exactly four characters; the literal's NUL is not part of the field.
  std::memcpy(header_.status, " 0C ", 4);
}

FjoYih::FjoYih(const FjoYih& other) : FjoYih() { *this = other; }
FjoYih::~FjoYih() = default;

FjoYih& FjoYih::operator=(const FjoYih& other) {
  FjoHdr::operator=(other);
  header_ = other.header_;
  return *this;
}

FJO_HEADER_CHAIN_FIELDS(FjoYih, header_.encoding, header_.characterSet, header_.format, header_.flags)

bool FjoYih::copyOut(FjoMsg& message) {
  return copyOutWhole(message, kFormat, &header_, sizeof header_);
}

bool FjoYih::pasteIn(FjoMsg& message) {
  return pasteInWhole(message, "FjoYORBridgeHeader", kStructureId, kFormat, &header_, sizeof header_, header_.format);
}

// Blanks are stripped here, so a field still holding the constructor's eight blanks reads as an
// empty text.
FjoStr FjoYih::logicalTerminalOverride() const {
  return fjo::fieldText(header_.logicalTerminalOverride, 8);
}
FjoStr FjoYih::messageFormatServicesMapName() const {
  return fjo::fieldText(header_.messageFormatServicesMapName, 8);
}
// Keeps trailing blanks, so an untouched field reads as eight blanks, while one set to "AB" was
// padded with NULs and reads as "AB".
FjoStr FjoYih::authenticator() const { return fjo::fieldText(header_.authenticator, 8, true); }
FjoStr FjoYih::replyToFormat() const { return fjo::fieldText(header_.replyToFormat, 8, true); }
void FjoYih::setLogicalTerminalOverride(const char* text) {
  fjo::setFieldText(header_.logicalTerminalOverride, 8, text, '\0');
}
void FjoYih::setMessageFormatServicesMapName(const char* text) {
  fjo::setFieldText(header_.messageFormatServicesMapName, 8, text, '\0');
}
void FjoYih::setAuthenticator(const char* text) {
  fjo::setFieldText(header_.authenticator, 8, text, '\0');
}
// The pad is a blank here, not a NUL as in the other three text setters. With the getter keeping
// blanks, "ABC" comes back as ABC and five blanks.
void FjoYih::setReplyToFormat(const char* text) {
  fjo::setFieldText(header_.replyToFormat, 8, text, ' ');
}
FJO_BINARY_FIELD(FjoYih, transactionInstanceId, setTransactionInstanceId, header_.transactionInstanceId,
                 "FjoYORBridgeHeader")
