// The YOR bridge header.
#include <initializer_list>

#include "header_fields.h"

namespace {
const char kFormat[] = "XKYOR   ";
const char kStructureId[] = "YIH ";
}  // namespace

FjoYih::FjoYih() {
  fjo::startHeader(header_, kStructureId, 1);
  for (char* f : {header_.logicalTerminalOverride, header_.messageFormatServicesMapName,
                  header_.replyToFormat, header_.authenticator})
    std::memset(f, ' ', 8);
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
  const Piece piece{&header_, sizeof header_};
  return prepareFront(message, kFormat, sizeof header_) && writeFront(message, &piece, 1);
}

bool FjoYih::pasteIn(FjoMsg& message) {
  if (!readable(message, "FjoYORBridgeHeader", kStructureId, kFormat)) return false;
  if (!fjo::readRecord(message, header_)) {
    takeErrorCodes(message);
    return false;
  }
  unchain(message, header_.format);
  return true;
}

FjoStr FjoYih::logicalTerminalOverride() const {
  return fjo::fieldText(header_.logicalTerminalOverride, 8);
}
FjoStr FjoYih::messageFormatServicesMapName() const {
  return fjo::fieldText(header_.messageFormatServicesMapName, 8);
}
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
void FjoYih::setReplyToFormat(const char* text) {
  fjo::setFieldText(header_.replyToFormat, 8, text, ' ');
}
FjoBin FjoYih::transactionInstanceId() const {
  return fjo::fieldBinary(header_.transactionInstanceId, 16);
}
void FjoYih::setTransactionInstanceId(const unsigned char* id) {
  fjo::setFieldBytes(header_.transactionInstanceId, 16, id);
}
bool FjoYih::setTransactionInstanceId(const FjoBin& id) {
  return fjo::setFieldBinary(header_.transactionInstanceId, 16, id) ||
         failed("FjoYORBridgeHeader::setTransactionInstanceId (error): binary data length error", XKRC_BINARY_DATA_LENGTH_ERROR);
}
