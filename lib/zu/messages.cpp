// The catalogue messages of the command programs: on the console, in a subpool's error log, with
// an object's name and type, and for the exit code of a program that was run.
#include <stdio.h>
#include <string.h>

#include "error_log.h"
#include "message_catalogue.h"
#include "rc_mapping.h"
#include "subpool_handles.h"

namespace {

// Turns return codes into catalogue messages and sends them to the console or to a subpool's error
// log. oooDisplayObjMessage only prepares the inserts and goes through oooDisplayMessage, which
// picks the message with zutMessageForCode and falls back to a short code on standard error.
// zutDisplayCSPError starts from a program's exit code and has a fallback of its own, the message
// text.
constexpr uint32_t kConsole = 32;
constexpr uint32_t kErrorLog = 0xF0000010u;
constexpr xecReturnCode kUnexpected = 0x20800893;
constexpr xecReturnCode kConsoleUnavailable = 0x20806075;
constexpr uint32_t kTextSize = 6001;

// A null pointer becomes a zeroed insert block with just its eyecatcher, so the callers here
// accept null inserts.
XMSA inserts_or_empty(const XMSA* inserts) {
  if (inserts != nullptr) return *inserts;
  XMSA x = {};
  memcpy(x.eyecatcher, "XMSA", 4);
  return x;
}

// A message that could not be shown: a warning still showed a text, anything worse did not.
bool shown(xecReturnCode rc) { return rc == 0 || (rc >> 28) == 1; }

const char* type_word(int32_t type) {
  switch (type) {
    case 1: return "queue";
    case 2: return "process";
    case 4: return "qmgr";
    case 32: return "catalogue";
    case 512: return "syncfile";
    case 1024: return "namelist";
    case 0x10001: return "qlocal";
    case 0x20001: return "qremote";
    case 0x40001: return "qalias";
    case 0x80001: return "qmodel";
    default: return nullptr;
  }
}

}  // namespace

extern "C" {

void oooDisplayMessage(xecReturnCode returnCode, const XMSA* inserts) {
  uint32_t message = zutMessageForCode(returnCode);
  xecReturnCode rc =
      xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, message, inserts_or_empty(inserts), kConsole);
  // Prints the low 16 bits in hex: return code 2035 has message 0x20007077 and gives VDX7077.
  if (!shown(rc)) fprintf(stderr, "VDX%-4.4x\n", (unsigned)(message & 0xFFFF));
}

void oooStoreMsgInErrLog(HSUBPOOL subpool, xecReturnCode returnCode, const XMSA* inserts) {
  xcsDisplayMessageForSubpool(subpool, zutMessageForCode(returnCode), inserts_or_empty(inserts),
                              kErrorLog);
}

xecReturnCode oooDisplayObjMessage(xecReturnCode returnCode, const zutObjectRecord* object) {
  const char* word = object != nullptr ? type_word(object->objectType) : nullptr;
  if (word == nullptr) return kUnexpected;
  char name[sizeof object->objectName + 1];
  size_t n = 0;
  // The name ends at its first blank or NUL; a full 48-character name still leaves room for the
  // terminator.
  while (n < sizeof object->objectName && object->objectName[n] != ' ' &&
         object->objectName[n] != '\0')
    ++n;
  memcpy(name, object->objectName, n);
  name[n] = '\0';
  XMSA x = inserts_or_empty(nullptr);
  x.comment1 = name;
  x.comment2 = word;
  oooDisplayMessage(returnCode, &x);
  return 0;
}

void zutDisplayCSPError(HSUBPOOL subpool, uint32_t exitCode, xecReturnCode returnCode,
                        const XMSA* inserts) {
  if (exitCode == 0) return;
  uint32_t message = exitCode;
  // zutMapRCTo8bit gives 71 to codes without an exit code of their own, so here returnCode can
  // tell more. With 0x20007061 that code is the message; 0x20800893 fails the test, and 71 is
  // mapped back to 0x20008101.
  bool ownMessage = exitCode == 71 && (returnCode & 0xFFFF) >= 0x5001 && !(returnCode & 0x800000);
  if (ownMessage) message = returnCode;
  else zutMapRCFrom8bit(&message);
  XMSA x = inserts_or_empty(inserts);
  xecReturnCode rc = xcsDisplayMessageForSubpool(subpool, message, x, kConsole);
  if (rc == 0 || rc == kConsoleUnavailable) return;
  char text[kTextSize];
  xcsGetMessage(message, xcsMSG_PREFIX, x, text, sizeof text, nullptr, nullptr);
  fprintf(stderr, "%s\n", text);
}

}  // extern "C"
