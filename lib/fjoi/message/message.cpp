// The message: buffer and tracker over its own descriptor.
#include <cstring>

#include "defaults.h"
#include "fields.h"
#include "fjo_message.h"

// Starts from a copy of the shared default, so later changes to this message never reach the
// default.
FjoMsg::FjoMsg() : descriptor_(fjo::defaultDescriptor()) {
  descriptor_.version = fjo::glMdVersionSupported.load();
  // From here on the tracker's setters write straight into descriptor_, so the identifying values
  // exist in one place and need no copying before the descriptor is used.
  addressOwnDescriptor();
}

// The default constructor runs first so that the tracker already points into this object's
// descriptor when the assignment writes through it. Copying the pointers instead would tie the new
// message to the descriptor of the other one.
FjoMsg::FjoMsg(const FjoMsg& other) : FjoMsg() { *this = other; }

// The tracker addresses the descriptor and frees nothing of it.
FjoMsg::~FjoMsg() = default;

// Hands out pointers into this object itself, so they hold for as long as the object does. The
// tracker stops owning its storage with this call.
void FjoMsg::addressOwnDescriptor() {
  useFields(descriptor_.accountingToken, descriptor_.correlationId, descriptor_.groupId,
            descriptor_.messageId, &descriptor_.feedback);
}

FjoMsg& FjoMsg::operator=(const FjoMsg& other) {
  if (this == &other) return *this;
  // The most severe of the codes: the other's, then those after each part's assignment.
  long completion = other.completionCode(), reason = other.reasonCode();
  // The assignments of the two parts can each change this object's codes, so the worst result so
  // far is kept in the local variables and stored at the very end.
  FjoCac::operator=(other);
  keepMoreSevere(*this, completion, reason);
  // Writes the identifying values into this object's own descriptor, since the tracker's pointers
  // are left where they were.
  FjoMtr::operator=(other);
  keepMoreSevere(*this, completion, reason);
  // Copies the remaining fields too. The tracker's pointers stay good because the contents of
  // descriptor_ change and its address does not.
  descriptor_ = other.descriptor_;
  totalMessageLength_ = other.totalMessageLength_;
  setErrorCodes(completion, reason);
  return *this;
}

FjoStr FjoMsg::applicationIdData() const {
  return fjo::fieldText(descriptor_.applicationIdData, XK_APPL_IDENTITY_DATA_LENGTH);
}
FjoStr FjoMsg::applicationOriginData() const {
  return fjo::fieldText(descriptor_.applicationOriginData, XK_APPL_ORIGIN_DATA_LENGTH);
}
FjoStr FjoMsg::format() const { return fjo::fieldText(descriptor_.format, XK_FORMAT_LENGTH, true); }
FjoStr FjoMsg::putApplicationName() const {
  return fjo::fieldText(descriptor_.putApplicationName, XK_PUT_APPL_NAME_LENGTH);
}
FjoStr FjoMsg::putDate() const { return fjo::fieldText(descriptor_.putDate, XK_PUT_DATE_LENGTH); }
FjoStr FjoMsg::putTime() const { return fjo::fieldText(descriptor_.putTime, XK_PUT_TIME_LENGTH); }
FjoStr FjoMsg::replyToQueueManagerName() const {
  return fjo::fieldText(descriptor_.replyToQueueManagerName, XK_Q_MGR_NAME_LENGTH);
}
FjoStr FjoMsg::replyToQueueName() const {
  return fjo::fieldText(descriptor_.replyToQueueName, XK_Q_NAME_LENGTH);
}
FjoStr FjoMsg::userId() const { return fjo::fieldText(descriptor_.userId, XK_USER_ID_LENGTH); }

void FjoMsg::setApplicationIdData(const char* text) {
  fjo::setFieldText(descriptor_.applicationIdData, XK_APPL_IDENTITY_DATA_LENGTH, text, '\0');
}
void FjoMsg::setApplicationOriginData(const char* text) {
  fjo::setFieldText(descriptor_.applicationOriginData, XK_APPL_ORIGIN_DATA_LENGTH, text, '\0');
}
void FjoMsg::setFormat(const char* text) {
  // Passes a blank as the last argument where the other text setters pass a zero byte.
  fjo::setFieldText(descriptor_.format, XK_FORMAT_LENGTH, text, ' ');
}
void FjoMsg::setPutApplicationName(const char* text) {
  fjo::setFieldText(descriptor_.putApplicationName, XK_PUT_APPL_NAME_LENGTH, text, '\0');
}
void FjoMsg::setPutDate(const char* text) {
  fjo::setFieldText(descriptor_.putDate, XK_PUT_DATE_LENGTH, text, '\0');
}
void FjoMsg::setPutTime(const char* text) {
  fjo::setFieldText(descriptor_.putTime, XK_PUT_TIME_LENGTH, text, '\0');
}
void FjoMsg::setReplyToQueueManagerName(const char* text) {
  fjo::setFieldText(descriptor_.replyToQueueManagerName, XK_Q_MGR_NAME_LENGTH, text, '\0');
}
void FjoMsg::setReplyToQueueName(const char* text) {
  fjo::setFieldText(descriptor_.replyToQueueName, XK_Q_NAME_LENGTH, text, '\0');
}
void FjoMsg::setUserId(const char* text) {
  fjo::setFieldText(descriptor_.userId, XK_USER_ID_LENGTH, text, '\0');
}

// Compares the full field width, so a short name must be given with its trailing blanks. The
// length test is needed because strncmp also reports a match when both texts end early at the same
// zero byte. A null format gives false.
bool FjoMsg::formatIs(const char* format) const {
  return format != nullptr && std::strncmp(descriptor_.format, format, XK_FORMAT_LENGTH) == 0 &&
         std::strlen(format) >= XK_FORMAT_LENGTH;
}

bool FjoMsg::writeItem(FjoItm& item) {
  bool done = item.copyOut(*this);
  // Taken over on success and on failure alike, so the caller can ask the message and need not
  // look at the item.
  setErrorCodes(item.completionCode(), item.reasonCode());
  return done;
}

bool FjoMsg::readItem(FjoItm& item) {
  bool done = item.pasteIn(*this);
  setErrorCodes(item.completionCode(), item.reasonCode());
  return done;
}

// Applies to messages constructed later; existing ones keep their version until they are assigned
// to.
void FjoMsg::setVersionSupported(const long version) {
  fjo::glMdVersionSupported.store(int32_t(version));
}
