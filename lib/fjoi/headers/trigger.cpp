// The trigger message and its character form.
#include <cstdio>

#include "header_fields.h"

namespace {

const char kFormat[] = "XKTRIG  ";

// The field's text up to its first NUL, blank padded to the same width.
void blankPadded(char* to, const char* from, size_t width) {
  // The search stops at width, so a field filled to its end without a NUL is copied whole. In a
  // width of 8, a text of 2 characters is followed by 6 blanks, and bytes behind its NUL are not
  // copied.
  size_t n = strnlen(from, width);
  std::memcpy(to, from, n);
  std::memset(to + n, ' ', width - n);
}

}  // namespace

FjoTrg::FjoTrg() {
  std::memset(&trigger_, 0, sizeof trigger_);
  std::memcpy(trigger_.eyeCatcher, XKTM_STRUC_ID, 4);
  trigger_.version = XKTM_VERSION_1;
}

FjoTrg::FjoTrg(const FjoTrg& other) : FjoTrg() { *this = other; }
FjoTrg::~FjoTrg() = default;

FjoTrg& FjoTrg::operator=(const FjoTrg& other) {
  FjoItm::operator=(other);
  trigger_ = other.trigger_;
  return *this;
}

bool FjoTrg::copyOut(FjoMsg& message) {
  // The structure goes to replaceMessage() and not through the front-chaining steps of the
  // headers, so no earlier format is kept in it.
  return replaceMessage(message, &trigger_, sizeof trigger_, kFormat);
}

bool FjoTrg::pasteIn(FjoMsg& message) {
  // The same three checks, in the same order, as FjoHdr::readable(); this class builds on FjoItm,
  // so it makes them itself.
  if (!structureIdIs(XKTM_STRUC_ID, message))
    return failed("FjoTrigger::pasteIn (error): wrong structure id", XKRC_STRUC_ID_ERROR);
  if (message.descriptor().encoding != XKENC_NATIVE)
    return failed("FjoTrigger::pasteIn (error): wrong message encoding", XKRC_ENCODING_ERROR);
  if (!message.formatIs(kFormat))
    return failed("FjoTrigger::pasteIn (error): wrong message format", XKRC_INCONSISTENT_FORMAT);
  // A failed read leaves trigger_ unchanged, and the message's codes are then taken over. No
  // descriptor fields are put back, as the structure holds none to restore.
  if (fjo::readRecord(message, trigger_)) return true;
  takeErrorCodes(message);
  return false;
}

// Fills a structure the caller provides. Its text fields are padded with blanks to their full
// width and carry no terminating NUL, so they must be read by width.
bool FjoTrg::copyOut(XKTMC2* target) {
  if (target == nullptr)
    return failed("FjoTrigger::copyOut (error): null pointer to XKTMC2", XKRC_NULL_POINTER);
  std::memcpy(target->eyeCatcher, XKTMC2_STRUC_ID, 4);
  std::memcpy(target->version, XKTMC2_VERSION_2, 4);
  blankPadded(target->queueName, trigger_.queueName, sizeof target->queueName);
  blankPadded(target->processName, trigger_.processName, sizeof target->processName);
  blankPadded(target->triggerData, trigger_.triggerData, sizeof target->triggerData);
  // The decimal text, right-aligned in at least four characters; the first four are kept.
  char type[16];
  // A type of 11 gives two blanks and 11, and 12345 would be cut to 1234. The buffer of 16 holds
  // any 32-bit number with its sign and NUL.
  std::snprintf(type, sizeof type, "%4d", trigger_.applicationType);
  std::memcpy(target->applicationType, type, sizeof target->applicationType);
  blankPadded(target->applicationId, trigger_.applicationId, sizeof target->applicationId);
  blankPadded(target->environmentData, trigger_.environmentData, sizeof target->environmentData);
  blankPadded(target->userData, trigger_.userData, sizeof target->userData);
  // Nothing in trigger_ supplies this name, so it is handed over blank.
  std::memset(target->queueManagerName, ' ', sizeof target->queueManagerName);
  return true;
}

// The setters fill with NULs, which is how blankPadded() later finds the end of each text.
#define FJO_TRIGGER_TEXT(getter, setter, field)                                           \
  FjoStr FjoTrg::getter() const { return fjo::fieldText(trigger_.field, sizeof trigger_.field); } \
  void FjoTrg::setter(const char* text) {                                                  \
    fjo::setFieldText(trigger_.field, sizeof trigger_.field, text, '\0');                  \
  }
FJO_TRIGGER_TEXT(queueName, setQueueName, queueName)
FJO_TRIGGER_TEXT(processName, setProcessName, processName)
FJO_TRIGGER_TEXT(triggerData, setTriggerData, triggerData)
FJO_TRIGGER_TEXT(applicationId, setApplicationId, applicationId)
FJO_TRIGGER_TEXT(environmentData, setEnvironmentData, environmentData)
FJO_TRIGGER_TEXT(userData, setUserData, userData)
