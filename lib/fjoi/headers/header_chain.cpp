// The steps every header takes to chain itself in front of message data and off it again.
#include <cstdio>
#include <cstring>

#include "fjo_headers.h"
#include "fjo_trace.h"

FjoHdr::~FjoHdr() = default;

bool FjoHdr::prepareFront(FjoMsg& message, const char* formatName, unsigned int size) {
  // Room is made before anything else, so a failure here returns with the header's fields and the
  // message descriptor not yet touched.
  if (!message.makeRoomAtFront(size)) {
    takeErrorCodes(message);
    return false;
  }
  XKMD& d = message.descriptor();
  // The descriptor's format can fill its whole width without a NUL, and setFormat() takes a C
  // string; the extra zero byte ends it.
  char format[XK_FORMAT_LENGTH + 1] = {};
  std::memcpy(format, d.format, XK_FORMAT_LENGTH);
  // The message's own description must move into the header before the lines below overwrite it.
  // The descriptor then describes the header, and the header describes the data behind it.
  setEncoding(d.encoding);
  setCharacterSet(d.characterSet);
  setFormat(format);
  d.encoding = XKENC_NATIVE;
  d.characterSet = 0;
  std::memcpy(d.format, formatName, XK_FORMAT_LENGTH);
  return true;
}

// Writes the pieces one after another in array order, stops at the first failure with the
// message's codes, and at the end sets the data offset to the message length.
bool FjoHdr::writeFront(FjoMsg& message, const Piece* pieces, int count) {
  for (int i = 0; i < count; ++i) {
    if (!message.write(pieces[i].length, static_cast<const char*>(pieces[i].data))) {
      takeErrorCodes(message);
      return false;
    }
  }
  return message.setDataOffset(message.messageLength());
}

bool FjoHdr::readable(FjoMsg& message, const char* className, const char* structureId,
                      const char* formatName) {
  const char* failure = nullptr;
  long reason = 0;
  // The first check that fails decides the reason: a message with both a wrong encoding and a
  // wrong format reports XKRC_ENCODING_ERROR. Nothing is taken from the message here.
  if (!structureIdIs(structureId, message)) {
    failure = "wrong structure id";
    reason = XKRC_STRUC_ID_ERROR;
  } else if (message.descriptor().encoding != XKENC_NATIVE) {
    failure = "wrong message encoding";
    reason = XKRC_ENCODING_ERROR;
  } else if (!message.formatIs(formatName)) {
    failure = "wrong message format";
    reason = XKRC_INCONSISTENT_FORMAT;
  } else {
    return true;
  }
  char text[128];
  std::snprintf(text, sizeof text, "%s::pasteIn (error): %s", className, failure);
  FjoTrc::traceMessage(text);
  setErrorCodes(XKCC_FAILED, reason);
  return false;
}

// Undoes the descriptor change of prepareFront(). The getters are the concrete header's own, so
// its fields must already hold the incoming values.
void FjoHdr::unchain(FjoMsg& message, const char* formatField) const {
  XKMD& d = message.descriptor();
  d.encoding = int32_t(encoding());
  d.characterSet = int32_t(characterSet());
  std::memcpy(d.format, formatField, XK_FORMAT_LENGTH);
}

bool FjoHdr::copyOutWhole(FjoMsg& message, const char* formatName, const void* header,
                          unsigned int size) {
  const Piece piece{header, size};
  return prepareFront(message, formatName, size) && writeFront(message, &piece, 1);
}

bool FjoHdr::pasteInWhole(FjoMsg& message, const char* className, const char* structureId,
                          const char* formatName, void* header, unsigned int size,
                          const char* formatField) {
  if (!readable(message, className, structureId, formatName)) return false;
  // Read into a copy first: a failed read leaves the header as it was.
  char copy[256];
  char* into = copy;
  // The size is tested first, so a header of more than 256 bytes is refused without a read that
  // would overrun the copy.
  if (size > sizeof copy || !message.read(size, into)) {
    takeErrorCodes(message);
    return false;
  }
  // The header has to be filled before unchain(), which reads the encoding, character set and
  // format out of it.
  std::memcpy(header, copy, size);
  unchain(message, formatField);
  return true;
}
