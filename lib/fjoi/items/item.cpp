// The item base: the structure-id test and the replacement of a message's contents.
#include <cstring>

#include "fjo_message.h"
#include "fjo_trace.h"

FjoItm::~FjoItm() = default;

bool FjoItm::structureIdIs(const char* structureId, const FjoMsg& message) {
  if (structureId != nullptr && message.dataLength() >= 4 &&
      std::memcmp(message.dataPointer(), structureId, 4) == 0)
    return true;
  FjoTrc::traceMessage("FjoItem::structureIdIs (information): structure id is not equal");
  return false;
}

bool FjoItm::replaceMessage(FjoMsg& message, const void* data, unsigned int length,
                            const char* format) {
  // Room from the start of the buffer first, so that a refusal leaves the old contents.
  unsigned int offset = message.dataOffset();
  bool done = (length <= offset || message.moreBytes(length - offset)) && message.clearMessage();
  if (done) {
    message.descriptor().encoding = XKENC_NATIVE;
    message.descriptor().characterSet = 0;
    std::memcpy(message.descriptor().format, format, XK_FORMAT_LENGTH);
    done = message.write(length, static_cast<const char*>(data));
  }
  if (!done) takeErrorCodes(message);
  return done;
}
