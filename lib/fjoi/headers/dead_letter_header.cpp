// The dead-letter header.
#include "header_fields.h"

namespace {
// The trailing blanks count: prepareFront() copies XK_FORMAT_LENGTH bytes from here and does no
// padding of its own.
const char kFormat[] = "XKDEAD  ";
}

FjoDlh::FjoDlh() {
  std::memset(&header_, 0, sizeof header_);
  std::memcpy(header_.eyeCatcher, XKDLH_STRUC_ID, 4);
  header_.version = XKDLH_VERSION_1;
  header_.encoding = XKENC_NATIVE;
  // The format starts as blanks, matching the fill that setFormat() uses, while the other text
  // fields stay NUL from the memset.
  std::memset(header_.format, ' ', XK_FORMAT_LENGTH);
}

FjoDlh::FjoDlh(const FjoDlh& other) : FjoDlh() { *this = other; }
FjoDlh::~FjoDlh() = default;

FjoDlh& FjoDlh::operator=(const FjoDlh& other) {
  FjoHdr::operator=(other);
  header_ = other.header_;
  // The flags live in headerFlags_, outside header_, so the structure copy above does not carry
  // them. For the same reason copyOut() does not write them to the message.
  setHeaderFlags(other.headerFlags());
  return *this;
}

FJO_HEADER_CHAIN_FIELDS(FjoDlh, header_.encoding, header_.characterSet, header_.format, headerFlags_)

bool FjoDlh::copyOut(FjoMsg& message) {
  // Passes the address of header_ itself, because prepareFront() stores the message's encoding,
  // character set and format in it before the bytes are written.
  return copyOutWhole(message, kFormat, &header_, XKDLH_LENGTH_1);
}

bool FjoDlh::pasteIn(FjoMsg& message) {
  // The last argument must point into header_: it is read after the incoming bytes have replaced
  // the structure, to give the message the format of the data that follows.
  return pasteInWhole(message, "FjoDeadLetterHeader", XKDLH_STRUC_ID, kFormat, &header_,
                      XKDLH_LENGTH_1, header_.format);
}

FjoStr FjoDlh::destinationQueueName() const {
  return fjo::fieldText(header_.destinationQueueName, XK_Q_NAME_LENGTH);
}
FjoStr FjoDlh::destinationQueueManagerName() const {
  return fjo::fieldText(header_.destinationQueueManagerName, XK_Q_MGR_NAME_LENGTH);
}
FjoStr FjoDlh::putApplicationName() const {
  return fjo::fieldText(header_.putApplicationName, XK_PUT_APPL_NAME_LENGTH);
}
FjoStr FjoDlh::putDate() const { return fjo::fieldText(header_.putDate, XK_PUT_DATE_LENGTH); }
FjoStr FjoDlh::putTime() const { return fjo::fieldText(header_.putTime, XK_PUT_TIME_LENGTH); }

// The name setters, and those for date and time, fill with NULs, not with the blanks used for the
// format.
void FjoDlh::setDestinationQueueName(const char* name) {
  fjo::setFieldText(header_.destinationQueueName, XK_Q_NAME_LENGTH, name, '\0');
}
void FjoDlh::setDestinationQueueManagerName(const char* name) {
  fjo::setFieldText(header_.destinationQueueManagerName, XK_Q_MGR_NAME_LENGTH, name, '\0');
}
void FjoDlh::setPutApplicationName(const char* name) {
  fjo::setFieldText(header_.putApplicationName, XK_PUT_APPL_NAME_LENGTH, name, '\0');
}
void FjoDlh::setPutDate(const char* date) {
  fjo::setFieldText(header_.putDate, XK_PUT_DATE_LENGTH, date, '\0');
}
void FjoDlh::setPutTime(const char* time) {
  fjo::setFieldText(header_.putTime, XK_PUT_TIME_LENGTH, time, '\0');
}
