// The five identifying values of a message or queue.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "fields.h"
#include "fjo_message.h"
#include "fjo_storage.h"
#include "fjo_trace.h"

namespace {

void traceFailure(const char* setter, const char* what) {
  char text[128];
  // A longer text is cut to 127 characters and still ends in a zero byte.
  std::snprintf(text, sizeof text, "FjoMessageTracker::%s (error): %s", setter, what);
  FjoTrc::traceMessage(text);
}

// A null pointer means the value was never set. It is returned as an empty binary, which differs
// from a stored value of zero bytes.
FjoBin valueOf(const uint8_t* value, unsigned int width) {
  return value != nullptr ? fjo::fieldBinary(value, width) : FjoBin();
}

}  // namespace

// Copies through the setters, so the new tracker gets storage of its own and does not share the
// other's pointers.
FjoMtr::FjoMtr(const FjoMtr& other) : FjoErr() { *this = other; }

FjoMtr::~FjoMtr() {
  // After useFields the pointers lead into storage that belongs to someone else, such as a
  // message's descriptor, and must not be released here.
  if (!owned_) return;
  for (uint8_t* p : {accountingToken_, correlationId_, groupId_, messageId_}) fjo::release(p);
  fjo::release(feedback_);
}

FjoMtr& FjoMtr::operator=(const FjoMtr& other) {
  if (this == &other) return *this;
  // Comes before the setters so that a storage failure in one of them is what the codes show at
  // the end. The setters leave the codes alone when they succeed, so a later success does not hide
  // an earlier failure.
  FjoErr::operator=(other);
  // Straight from the other's storage: unset values arrive as zero bytes.
  setAccountingToken(other.accountingToken_);
  setCorrelationId(other.correlationId_);
  setGroupId(other.groupId_);
  setMessageId(other.messageId_);
  setFeedback(other.feedback());
  return *this;
}

// Overwrites the pointers without releasing what they held, so it belongs before the tracker has
// allocated anything, as in the FjoMsg constructor.
void FjoMtr::useFields(uint8_t* accountingToken, uint8_t* correlationId, uint8_t* groupId,
                       uint8_t* messageId, int32_t* feedback) {
  accountingToken_ = accountingToken;
  correlationId_ = correlationId;
  groupId_ = groupId;
  messageId_ = messageId;
  feedback_ = feedback;
  owned_ = 0;
}

FjoBin FjoMtr::accountingToken() const { return valueOf(accountingToken_, XK_ACCOUNTING_TOKEN_LENGTH); }
FjoBin FjoMtr::correlationId() const { return valueOf(correlationId_, XK_CORREL_ID_LENGTH); }
FjoBin FjoMtr::groupId() const { return valueOf(groupId_, XK_GROUP_ID_LENGTH); }
FjoBin FjoMtr::messageId() const { return valueOf(messageId_, XK_MSG_ID_LENGTH); }
// An unset feedback reads as 0, the same as one that was set to 0.
long FjoMtr::feedback() const { return feedback_ != nullptr ? *feedback_ : 0; }

// Takes the pointer by reference so that new storage lands in the member itself. Callers fill it
// straight away. After a failure the pointer is still null, so the next setter call tries the
// allocation again.
bool FjoMtr::ensure(uint8_t*& value, unsigned int width, const char* setter) {
  if (value != nullptr) return true;
  value = static_cast<uint8_t*>(fjo::allocate(width));
  if (value != nullptr) return true;
  traceFailure(setter, "storage not available");
  setErrorCodes(XKCC_FAILED, XKRC_STORAGE_NOT_AVAILABLE);
  return false;
}

// The length of bytes cannot be checked here: unless it is null, it must lead to at least width
// bytes.
bool FjoMtr::setBytes(uint8_t*& value, unsigned int width, const char* setter,
                      const unsigned char* bytes) {
  if (!ensure(value, width, setter)) return false;
  fjo::setFieldBytes(value, width, bytes);
  return true;
}

bool FjoMtr::setBinary(uint8_t*& value, unsigned int width, const char* setter,
                       const FjoBin& binary) {
  // Tested before any allocation, so a wrong length leaves the old value untouched. With a width
  // of 24, lengths 0 and 24 pass while 23 and 25 fail.
  if (binary.dataLength() != 0 && binary.dataLength() != width) {
    traceFailure(setter, "binary data length error");
    setErrorCodes(XKCC_FAILED, XKRC_BINARY_DATA_LENGTH_ERROR);
    return false;
  }
  // The copy is skipped when there is no storage, because value would still be null.
  return ensure(value, width, setter) && fjo::setFieldBinary(value, width, binary);
}

bool FjoMtr::setAccountingToken(const unsigned char* token) {
  return setBytes(accountingToken_, XK_ACCOUNTING_TOKEN_LENGTH, "setAccountingToken", token);
}
bool FjoMtr::setCorrelationId(const unsigned char* id) {
  return setBytes(correlationId_, XK_CORREL_ID_LENGTH, "setCorrelationId", id);
}
bool FjoMtr::setGroupId(const unsigned char* id) {
  return setBytes(groupId_, XK_GROUP_ID_LENGTH, "setGroupId", id);
}
bool FjoMtr::setMessageId(const unsigned char* id) {
  return setBytes(messageId_, XK_MSG_ID_LENGTH, "setMessageId", id);
}
bool FjoMtr::setAccountingToken(const FjoBin& token) {
  return setBinary(accountingToken_, XK_ACCOUNTING_TOKEN_LENGTH, "setAccountingToken", token);
}
bool FjoMtr::setCorrelationId(const FjoBin& id) {
  return setBinary(correlationId_, XK_CORREL_ID_LENGTH, "setCorrelationId", id);
}
bool FjoMtr::setGroupId(const FjoBin& id) {
  return setBinary(groupId_, XK_GROUP_ID_LENGTH, "setGroupId", id);
}
bool FjoMtr::setMessageId(const FjoBin& id) {
  return setBinary(messageId_, XK_MSG_ID_LENGTH, "setMessageId", id);
}

bool FjoMtr::setFeedback(const long feedback) {
  // Allocated on the first call and reused later. In a message the pointer already leads to the
  // descriptor's field, so nothing is allocated.
  if (feedback_ == nullptr) {
    feedback_ = static_cast<int32_t*>(fjo::allocate(sizeof(int32_t)));
    if (feedback_ == nullptr) {
      traceFailure("setFeedback", "storage not available");
      setErrorCodes(XKCC_FAILED, XKRC_STORAGE_NOT_AVAILABLE);
      return false;
    }
  }
  *feedback_ = int32_t(feedback);
  return true;
}
