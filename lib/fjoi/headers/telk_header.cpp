// The TELK bridge header, in versions 1 (164 bytes) and 2 (180 bytes).
#include "header_fields.h"

namespace {

const char kFormat[] = "XKTELK  ";
const char kStructureId[] = "TIH ";
constexpr unsigned int kVersion1Length = 164;

// The bytes a header of this version has on the wire, 0 for a version that does not exist.
unsigned int lengthOfVersion(int32_t version) {
  // Version 1 gives 164, version 2 the full structure and version 3, for example, 0, which both
  // copyOut() and pasteIn() turn into XKRC_BRIDGE_VERSION_ERROR.
  return version == 1 ? kVersion1Length : version == 2 ? unsigned(sizeof(XKTIH)) : 0;
}

}  // namespace

FjoTih::FjoTih() {
  // A new header has the highest version and, from startHeader(), the length of the whole
  // structure. Choosing a lower version later does not change that stored length.
  fjo::startHeader(header_, kStructureId, int32_t(kHighestVersion));
  header_.UOWControl = 0x111;
  header_.getWaitInterval = -2;
  header_.linkType = 1;
  header_.outputDataLength = -1;
  // The text fields from function to the last reserved field of version 1 are blanks.
  auto* first = reinterpret_cast<char*>(&header_) + offsetof(XKTIH, function);
  // Fills by offset, up to but not including cursorPosition. This relies on the text fields being
  // contiguous: a number placed between them would start out as blank bytes.
  std::memset(first, ' ', offsetof(XKTIH, cursorPosition) - offsetof(XKTIH, function));
}

FjoTih::FjoTih(const FjoTih& other) : FjoTih() { *this = other; }
FjoTih::~FjoTih() = default;

FjoTih& FjoTih::operator=(const FjoTih& other) {
  FjoHdr::operator=(other);
  header_ = other.header_;
  return *this;
}

FJO_HEADER_CHAIN_FIELDS(FjoTih, header_.encoding, header_.characterSet, header_.format, header_.flags)

bool FjoTih::setVersion(const long version) {
  // A refused version leaves the present one in place. The null text means that the codes are set
  // without a trace record.
  if (version < 1 || version > kHighestVersion) return failed(nullptr, XKRC_BRIDGE_VERSION_ERROR);
  header_.version = int32_t(version);
  return true;
}

bool FjoTih::copyOut(FjoMsg& message) {
  // The length is settled before prepareFront(), so an unknown version returns with the message
  // unchanged.
  unsigned int length = lengthOfVersion(header_.version);
  if (length == 0) return failed(nullptr, XKRC_BRIDGE_VERSION_ERROR);
  if (!prepareFront(message, kFormat, length)) return false;
  // The structure length written is the length of the version written.
  XKTIH written = header_;
  written.structureLength = int32_t(length);
  // For version 1 the first 164 bytes are sent, carrying 164 as their structure length, while
  // header_ keeps its own length field.
  const Piece piece{&written, length};
  return writeFront(message, &piece, 1);
}

bool FjoTih::pasteIn(FjoMsg& message) {
  if (!readable(message, "FjoTELKBridgeHeader", kStructureId, kFormat)) return false;
  // The incoming version decides how much is read.
  XKTIH incoming = header_;
  // The data ends before the version field does, so the version cannot be looked at. The read is
  // made for the error codes it leaves in the message; what it puts in incoming is dropped.
  if (message.dataLength() < offsetof(XKTIH, structureLength)) {
    fjo::readRecord(message, incoming, offsetof(XKTIH, structureLength));
    takeErrorCodes(message);
    return false;
  }
  int32_t version;
  // The version is looked at in place, by memcpy because the data may be unaligned, and the full
  // header is then read from its start.
  std::memcpy(&version, message.dataPointer() + offsetof(XKTIH, version), sizeof version);
  // The length follows from the version; the structure length stated in the message is not
  // consulted.
  unsigned int length = lengthOfVersion(version);
  if (length == 0) return failed(nullptr, XKRC_BRIDGE_VERSION_ERROR);
  if (!fjo::readRecord(message, incoming, length)) {
    takeErrorCodes(message);
    return false;
  }
  // The new header has to be in place first, since unchain() gives the message the encoding,
  // character set and format found in it.
  header_ = incoming;
  unchain(message, header_.format);
  return true;
}

// The numeric getters widen the 32-bit fields to long. The bridge codes, the error offset and the
// task end status are given no setters below.
long FjoTih::ADSDescriptor() const { return header_.ADSDescriptor; }
long FjoTih::bridgeCompletionCode() const { return header_.bridgeCompletionCode; }
long FjoTih::bridgeErrorOffset() const { return header_.bridgeErrorOffset; }
long FjoTih::bridgeReasonCode() const { return header_.bridgeReasonCode; }
long FjoTih::bridgeReturnCode() const { return header_.bridgeReturnCode; }
long FjoTih::conversationalTask() const { return header_.conversationalTask; }
long FjoTih::cursorPosition() const { return header_.cursorPosition; }
long FjoTih::facilityKeepTime() const { return header_.facilityKeepTime; }
long FjoTih::getWaitInterval() const { return header_.getWaitInterval; }
long FjoTih::linkType() const { return header_.linkType; }
long FjoTih::outputDataLength() const { return header_.outputDataLength; }
long FjoTih::taskEndStatus() const { return header_.taskEndStatus; }
long FjoTih::UOWControl() const { return header_.UOWControl; }
long FjoTih::version() const { return header_.version; }
// These setters narrow to 32 bits and check no range; the version alone goes through a checked
// setter, because it decides how many bytes are written.
void FjoTih::setADSDescriptor(const long value) { header_.ADSDescriptor = int32_t(value); }
void FjoTih::setConversationalTask(const long value) { header_.conversationalTask = int32_t(value); }
void FjoTih::setCursorPosition(const long value) { header_.cursorPosition = int32_t(value); }
void FjoTih::setFacilityKeepTime(const long value) { header_.facilityKeepTime = int32_t(value); }
void FjoTih::setGetWaitInterval(const long value) { header_.getWaitInterval = int32_t(value); }
void FjoTih::setLinkType(const long value) { header_.linkType = int32_t(value); }
void FjoTih::setOutputDataLength(const long value) { header_.outputDataLength = int32_t(value); }
void FjoTih::setUOWControl(const long value) { header_.UOWControl = int32_t(value); }

// The width comes from sizeof on the field itself, so one macro serves fields of different widths.
#define FJO_TIH_TEXT(getter, field) \
  FjoStr FjoTih::getter() const { return fjo::fieldText(header_.field, sizeof header_.field, true); }
// The abend code, the function and the next transaction identifier get a getter here but no setter
// in the list that follows.
FJO_TIH_TEXT(attentionIdentifier, attentionIdentifier)
FJO_TIH_TEXT(authenticator, authenticator)
FJO_TIH_TEXT(bridgeAbendCode, bridgeAbendCode)
FJO_TIH_TEXT(bridgeCancelCode, bridgeCancelCode)
FJO_TIH_TEXT(facilityLike, facilityLike)
FJO_TIH_TEXT(function, function)
FJO_TIH_TEXT(nextTransactionIdentifier, nextTransactionIdentifier)
FJO_TIH_TEXT(replyToFormat, replyToFormat)
FJO_TIH_TEXT(startCode, startCode)
FJO_TIH_TEXT(transactionIdentifier, transactionIdentifier)

#define FJO_TIH_SET_TEXT(setter, field) \
  void FjoTih::setter(const char* text) { fjo::setFieldText(header_.field, sizeof header_.field, text, ' '); }
FJO_TIH_SET_TEXT(setAttentionIdentifier, attentionIdentifier)
FJO_TIH_SET_TEXT(setAuthenticator, authenticator)
FJO_TIH_SET_TEXT(setBridgeCancelCode, bridgeCancelCode)
FJO_TIH_SET_TEXT(setFacilityLike, facilityLike)
FJO_TIH_SET_TEXT(setReplyToFormat, replyToFormat)
FJO_TIH_SET_TEXT(setStartCode, startCode)
FJO_TIH_SET_TEXT(setTransactionIdentifier, transactionIdentifier)

FJO_BINARY_FIELD(FjoTih, facilityToken, setFacilityToken, header_.facilityToken, "FjoTELKBridgeHeader")
