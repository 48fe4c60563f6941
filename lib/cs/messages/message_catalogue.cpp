// Fetching messages from the X/Open catalogue "vdx.cat", set 1.
#include "message_catalogue.h"

#include <ctype.h>
#include <nl_types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>

#include "code_conversion.h"
#include "cs_control.h"
#include "message_text.h"
#include "name_tables.h"
#include "pvdr.h"
#include "return_codes.h"
#include "startup.h"
#include "system_call_report.h"
#include "thread_block.h"
#include "trace.h"
#include "xk_config.h"

namespace {

constexpr const char* kInstalledCatalogue = XK_INSTALL_ROOT "/lib/locale/C/LC_MESSAGES/vdx.cat";
constexpr uint32_t kNotAMessage = 0x6090;
constexpr int kCatalogueSet = 1;
constexpr int kCcsidMessage = 1;
constexpr uint32_t kDefaultProcessCcsid = 850;
constexpr uint32_t kCopyright = 0x6991;

const char* const kNoCatalogueText =
    "Telvaran was unable to open a message catalog to display an error message for message id "
    "hexadecimal %6, with inserts %1, %2, %3, %4, and %5.\n";
const char* const kNoMessageText =
    "Telvaran was unable to display an error message for message id hexadecimal %6, with "
    "inserts %1, %2, %3, %4 and %5.\n";

bool is_double_byte_ccsid(uint32_t ccsid) {
  switch (ccsid) {
    case 932: case 938: case 942: case 943: case 948: case 950: case 954: case 964: case 1381:
    case 1383: case 1386: case 5050: case 33722:
      return true;
    default:
      return false;
  }
}

// The catalogue in the order of places it is looked for; "./vdx.cat" only for a process that
// runs with its own user's rights (a set-user-id process must not read the caller's file).
nl_catd open_catalogue() {
  const char* lang = getenv("LANG");
  bool plain = lang != nullptr && (strcmp(lang, "C") == 0 || strcmp(lang, "POSIX") == 0);
  const char* tries[] = {plain ? kInstalledCatalogue : "vdx.cat", "vdx", kInstalledCatalogue,
                         getauxval(AT_SECURE) ? nullptr : "./vdx.cat"};
  for (const char* name : tries) {
    if (name == nullptr) continue;
    nl_catd cat = catopen(name, 0);
    if (cat != reinterpret_cast<nl_catd>(-1)) return cat;
  }
  return reinterpret_cast<nl_catd>(-1);
}

uint32_t decimal_message_number(uint32_t hexDigits) {
  return ((hexDigits >> 12) & 0xF) * 1000 + ((hexDigits >> 8) & 0xF) * 100 +
         ((hexDigits >> 4) & 0xF) * 10 + (hexDigits & 0xF);
}

// Length of the part of a text that holds the first `sections` sections.
size_t sections_length(const char* text, int sections) {
  const char* p = text;
  for (int i = 0; i < sections; ++i) {
    const char* sep = strchr(p, xk::kSectionSeparator);
    if (sep == nullptr) return strlen(text);
    p = sep + 1;
  }
  return size_t(p - text - 1);
}

void trace_call(xk::XkFunction function, uint32_t messageId, const XMSA& inserts) {
  XIHT* t = xihPeekThreadEntry();
  if (t == nullptr) return;
  t->xihParmComponent = function.component;
  t->xihParmFunction = function.number;
  t->xihParmDetail = 0;
  xtr_parms("msgid:%8.8X a1:%8.8X a2:%8.8X c1:%.20s c2:%.20s c2:%.20s", messageId, inserts.arith1,
            inserts.arith2, inserts.comment1 ? inserts.comment1 : "(null)",
            inserts.comment2 ? inserts.comment2 : "(null)",
            inserts.comment3 ? inserts.comment3 : "(null)");
}

// What happened while fetching, reported by the most serious.
struct Outcome {
  bool substituted = false, truncated = false, corrupt = false, notLoaded = false;
  xecReturnCode code() const {
    if (notLoaded) return xecE_E_MSG_FILE_NOT_LOADED;
    if (corrupt) return xecE_E_MSG_FILE_CORRUPTED;
    if (truncated) return xecE_W_TEXT_TRUNCATED;
    if (substituted) return xecE_W_DEFAULT_TEXT_SUBSTITUTED;
    return 0;
  }
};

uint32_t process_ccsid() {
  const CSCtrlBlock* c = CSCtrl;
  return c != nullptr ? c->xihProcessCCSID : kDefaultProcessCcsid;
}

// Puts the text, converted from the catalogue's code page to the process's, behind the
// prefix at `at`.
void convert_into(xk::MessageBuffer& out, size_t at, const char* text, size_t length,
                  uint32_t catalogueCcsid, uint32_t number, Outcome& outcome) {
  char* b = out.data();
  uint32_t room = uint32_t(out.capacity() - 1 - at);
  uint32_t written = room;
  xecReturnCode rc = xcsConvertString(catalogueCcsid, process_ccsid(), text, uint32_t(length),
                                      b + at, &written, 0);
  if (rc == 0 || rc == xecX_W_INVALID_LEN) {
    if (written > room) written = room;
    b[at + written] = '\0';
    if (rc == xecX_W_INVALID_LEN) outcome.truncated = true;
    return;
  }
  if (rc == xecX_E_FROM_CCSID || rc == xecX_E_INVALID_CCSID) outcome.corrupt = true;
  size_t n = length < room ? length : room;
  memcpy(b + at, text, n);
  b[at + n] = '\0';
  if (n < length) outcome.truncated = true;
  if (rc == xecC_E_NOT_INIT) return;  // no conversion in this process: the text as it stands
  char info[96];
  snprintf(info, sizeof info, "Cat CCSID %d, user CCSID %d, message ID '%08X'X", (int)catalogueCcsid,
           (int)process_ccsid(), (unsigned)number);
  XMSA inserts = xk::emptyInserts();
  inserts.arith1 = rc;
  xcsDumpList* list = nullptr;
  xcsBuildDumpPtr(&list, xcsDUMP_NEW, "message information", info, uint16_t(strlen(info) + 1));
  xcsPVDR(xk::fn::xcsGetMessage, 1, xecF_E_UNEXPECTED_RC, inserts, list, 0);
}

xecReturnCode fetch(uint32_t messageId, uint32_t options, const XMSA& inserts, char* buffer,
                    uint32_t bufferLength, char** explanation, char** response) {
  uint32_t kind = options & ~uint32_t(xcsMSG_TRIM_LINE_ENDS | xcsMSG_WRAP | xcsMSG_ACCEPTED);
  if (kind != xcsMSG_PREFIX && kind != xcsMSG_NO_PREFIX) return xecE_E_INVALID_CONTROL;
  if (buffer == nullptr || bufferLength == 0) return xecE_E_INVALID_BUFFLEN;
  Outcome outcome;
  uint32_t hexNumber = messageId & 0xFFFF;
  if (messageId & 0x800000) {
    outcome.substituted = true;
    hexNumber = kNotAMessage;
  }
  memset(buffer, 0, bufferLength);
  xk::MessageBuffer text(buffer, bufferLength);
  nl_catd cat = open_catalogue();
  if (cat == reinterpret_cast<nl_catd>(-1)) {
    outcome.notLoaded = true;
    text.splice(0, 0, kNoCatalogueText);
  } else {
    const char* ccsidText = catgets(cat, kCatalogueSet, kCcsidMessage, "");
    long catalogueCcsid = strtol(ccsidText, nullptr, 10);
    if (catalogueCcsid <= 0) outcome.corrupt = true;
    const char* message = catgets(cat, kCatalogueSet, int(decimal_message_number(hexNumber)), "");
    if (message[0] == '\0') {
      outcome.substituted = true;
      message = catgets(cat, kCatalogueSet, int(decimal_message_number(kNotAMessage)), "");
      if (message[0] == '\0') message = kNoMessageText;
    }
    size_t at = 0;
    if (kind == xcsMSG_PREFIX) {
      char prefix[16];
      snprintf(prefix, sizeof prefix, "VDX%04X: ", (unsigned)hexNumber);
      at = text.splice(0, 0, prefix);
    }
    if (text.truncated()) {
      outcome.truncated = true;
    } else {
      int sections = response != nullptr ? 3 : explanation != nullptr ? 2 : 1;
      convert_into(text, at, message, sections_length(message, sections),
                   catalogueCcsid > 0 ? uint32_t(catalogueCcsid) : 0, messageId, outcome);
    }
    catclose(cat);
  }
  xk::MessageBuffer edited(buffer, bufferLength);
  replace_inserts(edited, messageId, inserts);
  format_message(edited, (options & xcsMSG_WRAP) != 0, is_double_byte_ccsid(process_ccsid()));
  char* e;
  char* r;
  split_sections(edited, (options & xcsMSG_TRIM_LINE_ENDS) != 0, &e, &r);
  if (explanation != nullptr) *explanation = e;
  if (response != nullptr) *response = r;
  if (edited.truncated()) outcome.truncated = true;
  return outcome.code();
}

// Set while this thread starts the services for a message: start-up itself may show
// messages, which are then fetched without starting the services again.
thread_local bool t_starting_services = false;

xecReturnCode fetch_with_services(uint32_t messageId, uint32_t options, const XMSA& inserts,
                                  char* buffer, uint32_t bufferLength, char** explanation,
                                  char** response) {
  // A report's messages are fetched without starting the services as well: the failure being
  // reported may have happened inside start-up or under one of its locks.
  bool startedHere = false;
  // Only a process that never started them gets the services for the call: a control block
  // whose services are down is either starting (a message shown by start-up itself) or
  // ended, and starting them again from inside start-up would nest it.
  if (CSCtrl == nullptr && !xfdReportInProgress() && !t_starting_services) {
    t_starting_services = true;
    startedHere = xcsInitialize(48, 0, nullptr, nullptr, nullptr) == 0;
    t_starting_services = false;
  }
  xecReturnCode rc = fetch(messageId, options, inserts, buffer, bufferLength, explanation, response);
  if (startedHere) xcsTerminate(xcsIC_NULL_SUBPOOL, 7);
  return rc;
}

}  // namespace

extern "C" {

xecReturnCode xcsGetMessage(uint32_t messageId, uint32_t options, XMSA inserts, char* buffer,
                            uint32_t bufferLength, char** explanation, char** response) {
  xk::FunctionTrace trace(xk::fn::xcsGetMessage);
  trace_call(xk::fn::xcsGetMessage, messageId, inserts);
  return trace.exit(
      fetch_with_services(messageId, options, inserts, buffer, bufferLength, explanation, response));
}

xecReturnCode xcsGetCopyright(char* buffer, uint32_t length) {
  xk::FunctionTrace trace(xk::fn::xcsGetCopyright);
  return trace.exit(xcsGetMessage(kCopyright, xcsMSG_NO_PREFIX, xk::emptyInserts(), buffer, length,
                                  nullptr, nullptr));
}

xecReturnCode xcsDisplayCopyright(void) {
  xk::FunctionTrace trace(xk::fn::xcsDisplayCopyright);
  char text[600];
  xecReturnCode rc = xcsGetCopyright(text, sizeof text - 1);
  if ((rc >> 24) == 0x00 || (rc >> 24) == 0x10) fputs(text, stdout);
  return trace.exit(rc);
}

xecReturnCode xeeInitialize(void) {
  xk::FunctionTrace trace(xk::fn::xeeInitialize);
  return trace.exit(0);
}

}  // extern "C"
