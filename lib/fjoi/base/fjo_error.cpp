// The error holder.
#include "fjo_items.h"
#include "fjo_trace.h"
#include "xkrc.h"

FjoErr::FjoErr(const FjoErr& other)
    : completionCode_(other.completionCode_), reasonCode_(other.reasonCode_) {}

FjoErr::~FjoErr() = default;

FjoErr& FjoErr::operator=(const FjoErr& other) {
  completionCode_ = other.completionCode_;
  reasonCode_ = other.reasonCode_;
  return *this;
}

void FjoErr::clearErrorCodes() { setErrorCodes(0, 0); }

// Both codes are replaced together and narrowed to 32 bits. The arguments come completion first,
// the reverse of failed().
void FjoErr::setErrorCodes(long completion, long reason) {
  completionCode_ = int32_t(completion);
  reasonCode_ = int32_t(reason);
}

// Returns false whatever it is given, so a method can trace, set its codes and leave in a single
// return statement. A null text skips the trace record but the codes are still set.
bool FjoErr::failed(const char* traceText, long reason, long completion) {
  if (traceText != nullptr) FjoTrc::traceMessage(traceText);
  setErrorCodes(completion, reason);
  return false;
}

bool FjoErr::checkReadPointer(const void* address, const unsigned int length) {
  // Success leaves the codes as they were, so an earlier error stays visible until something
  // resets it.
  if (FjoTrc::checkReadPointer(address, length)) return true;
  FjoTrc::traceMessage("FjoError::checkReadPointer (error): buffer error");
  setErrorCodes(XKCC_FAILED, XKRC_BUFFER_ERROR);
  return false;
}

bool FjoErr::checkWritePointer(const void* address, const unsigned int length) {
  if (FjoTrc::checkWritePointer(address, length)) return true;
  FjoTrc::traceMessage("FjoError::checkWritePointer (error): buffer error");
  setErrorCodes(XKCC_FAILED, XKRC_BUFFER_ERROR);
  return false;
}
