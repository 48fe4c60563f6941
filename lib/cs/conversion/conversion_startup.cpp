// Conversion start-up: the process's code set and CCSID, the CCSID table, and CCSID queries.
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>

#include "code_conversion.h"
#include "config_messages.h"
#include "conversion_state.h"
#include "pvdr.h"
#include "return_codes.h"
#include "stanza_file.h"
#include "system_call_report.h"
#include "trace.h"
#include "xk_config.h"

namespace {

// States of earlier start-ups, kept (and reachable, to the end of the process) for the
// threads that may still read them.
std::mutex g_retired_mutex;
xxxConversionState* g_retired = nullptr;

// Pushes the state on the front of the list and takes over its ownership; the caller must have
// unpublished it first.
void retire(xxxConversionState* state) {
  std::lock_guard<std::mutex> hold(g_retired_mutex);
  state->retiredNext = g_retired;
  g_retired = state;
}

// In force from the beginning of xxxInitialize until the CCSID table names one for the code set,
// and left in place when start-up fails before that.
constexpr uint32_t kDefaultProcessCcsid = 819;
constexpr size_t kReportedBadLines = 3;
constexpr const char* kCcsidTable = XK_DATA_ROOT "/conv/table/ccsid.tbl";

struct LocaleCodeset {
  const char* locale;
  const char* codeset;
};
// Search order matters: the first entry whose two leading characters match wins.
constexpr LocaleCodeset kCodesets[] = {
    {"C", "ISO8859-1"},      {"ar", "ISO8859-6"},   {"bu", "ISO8859-5"},  {"co", "ISO8859-1"},
    {"ca", "ISO8859-1"},     {"cs", "ISO8859-2"},   {"cy", "ISO8859-1"},  {"da", "ISO8859-1"},
    {"de", "ISO8859-1"},     {"el", "ISO8859-7"},   {"en", "ISO8859-1"},  {"eo", "ISO8859-1"},
    {"es", "ISO8859-1"},     {"eu", "ISO8859-1"},   {"fi", "ISO8859-1"},  {"fr", "ISO8859-1"},
    {"fy", "ISO8859-1"},     {"ga", "ISO8859-1"},   {"gd", "ISO8859-1"},  {"hr", "ISO8859-2"},
    {"hu", "ISO8859-2"},     {"is", "ISO8859-1"},   {"it", "ISO8859-1"},  {"iw", "ISO8859-8"},
    {"ja_JP.PCK", "VYR-943"}, {"ja", "eucJP"},      {"ji", "ISO8859-8"},  {"kl", "ISO8859-1"},
    {"ko", "eucKR"},         {"lv", "ISO8859-2"},   {"mk", "ISO8859-5"},  {"nl", "ISO8859-1"},
    {"no", "ISO8859-1"},     {"pl", "ISO8859-2"},   {"POSIX", "ISO8859-1"}, {"pt", "ISO8859-1"},
    {"ro", "ISO8859-2"},     {"ru", "ISO8859-5"},   {"sh", "ISO8859-2"},  {"sl", "ISO8859-2"},
    {"sk", "ISO8859-2"},     {"sr", "ISO8859-5"},   {"sv", "ISO8859-1"},  {"tr", "ISO8859-9"},
    {"zh", "eucCN"},         {"zh_CN", "eucCN"},    {"big5", "VYR-950"},  {"zh_TW.big5", "VYR-950"},
    {"BIG5", "VYR-950"},     {"zh_TW.BIG5", "VYR-950"}, {"tchinese", "eucTW"}, {"zh_TW", "eucTW"},
};

// Whether a locale name says its code set is UTF-8 ("en_US.UTF-8", "C.utf8").
bool names_utf8(const std::string& name) {
  // Dropping '-' and lowering the case makes "UTF-8", "utf-8" and "utf8" all read "utf8". The cast
  // matters because tolower is undefined for negative char values.
  std::string lower;
  for (char c : name) {
    if (c != '-') lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  }
  return lower.find("utf8") != std::string::npos;
}

std::string codeset_of_locale() {
  const char* current = setlocale(LC_ALL, nullptr);
  std::string name = current ? current : "";
  // The locale can still be "C" here when the user's locale could not be set, so LANG is asked
  // directly before settling for "C".
  if (name.empty() || name == "C") {
    const char* lang = getenv("LANG");
    name = lang && *lang ? lang : "C";
  }
  // Must precede the table search, whose two-letter match would turn "en_US.ISO8859-15" into
  // ISO8859-1. The UTF-8 test comes early for the same reason.
  if (name.find("ISO8859-15") != std::string::npos) return "ISO8859-15";
  if (names_utf8(name)) return "UTF-8";
  // A full match is tried over the whole list first: "zh_TW" finds eucTW here, while the
  // two-letter pass would stop at "zh" and give eucCN. A name such as "de_DE" has no full match
  // and falls to the second pass.
  for (const LocaleCodeset& e : kCodesets)
    if (name == e.locale) return e.codeset;
  for (const LocaleCodeset& e : kCodesets)
    if (name.size() >= 2 && std::strncmp(name.c_str(), e.locale, 2) == 0) return e.codeset;
  return "ISO8859-1";
}

// The length is passed as 16 bits, so longer text is cut at 65535; a bare cast would wrap 65536 to
// 0.
void trace_data(const std::string& text) {
  xtr_data(xk::fn::xxxInitialize, text.data(),
           uint16_t(text.size() > 0xFFFF ? 0xFFFF : text.size()));
}

void report(uint32_t probe, xecReturnCode code, const char* comment) {
  XMSA inserts = xk::emptyInserts();
  inserts.comment1 = comment;
  xcsPVDR(xk::fn::xxxInitialize, probe, code, inserts, nullptr, 0);
}

// False means only that the file could not be opened; an empty file gives true and an empty text.
bool read_whole(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

}  // namespace

extern "C" {

// Copies the terminating null too. The longest name returned, "ISO8859-15", needs 11 bytes.
void xxxGetCodeset(char* codeset) {
  std::string name = codeset_of_locale();
  std::memcpy(codeset, name.c_str(), name.size() + 1);
}

// Needs the control block to exist. The order counts: the locale is settled before the code set is
// read from it, the code set selects the CCSID while the table is parsed, and the state is
// published only once it is filled.
xecReturnCode xxxInitialize(void) {
  xk::FunctionTrace trace(xk::fn::xxxInitialize);
  if (!CSCtrl) return trace.exit(xecC_E_NOT_INIT);
  CSCtrl->xihProcessCCSID = kDefaultProcessCcsid;
  const char* current = setlocale(LC_ALL, nullptr);
  char text[256];
  // "C" is what a C program starts with, so it is taken to mean that no locale was chosen and the
  // environment's is adopted. A locale the program set itself is kept.
  if (current && std::strcmp(current, "C") == 0) {
    const char* now = setlocale(LC_ALL, "");
    snprintf(text, sizeof text, "Original locale was C - replacing it with user locale %.*s", 100,
             now ? now : "C");
  } else {
    snprintf(text, sizeof text, "Original locale was %.*s (not C) - leaving it alone", 100,
             current ? current : "");
  }
  xtr_text(text);

  char codeset[64];
  xxxGetCodeset(codeset);
  if (!codeset[0]) {
    report(1, xecX_E_NO_CODESET, nullptr);
    return trace.exit(xecX_S_REQUEST_FAILED);
  }
  // From here until the new state is stored, queries answer xecC_E_NOT_INIT; if a step in between
  // fails, the earlier state is not put back.
  xxxTerminate();  // a state left by an earlier start goes first
  auto* state = new (std::nothrow) xxxConversionState;
  if (!state) {
    report(10, xecF_E_UNEXPECTED_SYSTEM_RC, "create_conv_lock");
    return trace.exit(xecS_E_NONE);
  }
  // When the setting cannot be read, ebcdicNewline keeps its initial "NL_TO_LF".
  char newline[32];
  if (xcsReadUYLini("ALLQUEUEMANAGERS:", "CONVEBCDICNEWLINE", newline, sizeof newline) == 0)
    state->ebcdicNewline = newline;

  std::string table_text;
  if (!read_whole(kCcsidTable, table_text)) {
    // Can be deleted outright, unlike a retired state, because it was not yet published and no
    // other thread has seen it.
    delete state;
    report(3, xecF_E_UNEXPECTED_SYSTEM_RC, "Open CCSID.TBL");
    return trace.exit(xecX_S_REQUEST_FAILED);
  }
  state->table = xk::readCcsidTable(table_text, codeset);
  for (const std::string& note : state->table.notes) trace_data(note);
  for (size_t i = 0; i < state->table.bad.size() && i < kReportedBadLines; ++i) {
    XMSA inserts = xk::emptyInserts();
    inserts.arith1 = state->table.bad[i].number;
    inserts.comment1 = state->table.bad[i].text.c_str();
    xk::showConfigMessage(xecX_E_BAD_CCSID_TBL_LINE, inserts);
  }
  // The release store pairs with the acquire load in conversionState, so a thread that sees the
  // pointer also sees the filled table. Queries read that table without a lock, so it must not
  // change after this point.
  __atomic_store_n(&CSCtrl->xihConversionState, state, __ATOMIC_RELEASE);
  const xk::CcsidTable& t = state->table;
  // A negative value means the table has no CCSID for this code set. The call fails, but the state
  // stays published and the process CCSID stays 819.
  if (t.namedCcsid < 0) {
    XMSA inserts = xk::emptyInserts();
    inserts.comment1 = codeset;
    xk::showConfigMessage(xecX_E_NO_CCSID, inserts);
    report(3, xecX_E_NO_CCSID, codeset);
    return trace.exit(xecX_S_REQUEST_FAILED);
  }
  CSCtrl->xihProcessCCSID = uint32_t(t.namedCcsid);
  // A default of 0 means none was set; that format has no %d, and the extra argument is then
  // ignored, as C allows.
  snprintf(text, sizeof text,
           t.defaultEbcdic ? "Information: Default EBCDIC data conversion CCSID set to %d."
                           : "Information: No default set for EBCDIC data conversion in ccsid.tbl.",
           int(t.defaultEbcdic));
  trace_data(text);
  snprintf(text, sizeof text,
           t.defaultAscii ? "Information: Default ASCII data conversion CCSID set to %d."
                          : "Information: No default set for ASCII data conversion in ccsid.tbl.",
           int(t.defaultAscii));
  trace_data(text);
  return trace.exit(0);
}

// Unpublishes the state before retiring it, so new callers find null while threads already holding
// the pointer can finish. With no state it does nothing, so calling it twice is harmless. Loaded
// conversion tables are not part of the state and stay.
xecReturnCode xxxTerminate(void) {
  xk::FunctionTrace trace(xk::fn::xxxTerminate);
  if (xxxConversionState* state = xk::conversionState()) {
    __atomic_store_n(&CSCtrl->xihConversionState, nullptr, __ATOMIC_RELEASE);
    retire(state);
  }
  return trace.exit(0);
}

// type is written only on success.
xecReturnCode xcsQueryCCSIDType(uint32_t ccsid, uint32_t type[2]) {
  xk::FunctionTrace trace(xk::fn::xcsQueryCCSIDType);
  xxxConversionState* s = xk::conversionState();
  if (!s) return trace.exit(xecC_E_NOT_INIT);
  const xk::CcsidNode* n = s->table.find(int32_t(ccsid));
  if (!n) return trace.exit(xecX_E_INVALID_CCSID);
  type[0] = uint32_t(n->encoding);
  type[1] = uint32_t(n->cls);
  return trace.exit(0);
}

xecReturnCode xcsGetQMCCSID(uint32_t* ccsid) {
  xk::FunctionTrace trace(xk::fn::xcsGetQMCCSID);
  xxxConversionState* s = xk::conversionState();
  if (!s) return trace.exit(xecC_E_NOT_INIT);
  const xk::CcsidNode* n = s->table.find(int32_t(CSCtrl->xihProcessCCSID));
  if (n && (n->cls == xxxCLASS_SBCS || n->cls == xxxCLASS_MIXED)) {
    *ccsid = CSCtrl->xihProcessCCSID;
    return trace.exit(0);
  }
  // A double-byte process CCSID is refused without a report; one that is missing from the table
  // (probe 1) or has an unknown class (probe 2) is reported as unexpected.
  if (n && n->cls == xxxCLASS_DBCS) return trace.exit(xecX_E_INVALID_CCSID);
  XMSA inserts = xk::emptyInserts();
  inserts.arith1 = CSCtrl->xihProcessCCSID;
  xcsPVDR(xk::fn::xcsGetQMCCSID, n ? 2 : 1, xecF_E_UNEXPECTED_RC, inserts, nullptr, 0);
  return trace.exit(xecX_S_REQUEST_FAILED);
}

xecReturnCode xcsCCSIDCompatible(uint32_t a, uint32_t b) {
  xk::FunctionTrace trace(xk::fn::xcsCCSIDCompatible);
  xxxConversionState* s = xk::conversionState();
  if (!s) return trace.exit(xecC_E_NOT_INIT);
  // Equal numbers pass before any look-up, so this holds even for a CCSID the table does not know.
  if (a == b) return trace.exit(0);
  const xk::CcsidNode* na = s->table.find(int32_t(a));
  if (!na) return trace.exit(xecX_E_FROM_CCSID);
  const xk::CcsidNode* nb = s->table.find(int32_t(b));
  if (!nb) return trace.exit(xecX_E_TO_CCSID);
  // Compares the low 12 bits, so 5026 (4096 + 930) counts as well, whereas katakana_set needs the
  // exact number.
  auto japanese_host = [](uint32_t c) {
    uint32_t low = c & 0xFFF;
    return low == 290 || low == 930 || low == 1390 || low == 1279;
  };
  auto katakana_set = [](uint32_t c) { return c == 290 || c == 930 || c == 1390; };
  auto ascii_like = [](int32_t e) { return e == 2 || e == 3 || e == 5 || e == 6; };
  bool ok = false;
  // Two host sets agree when neither is in the first group or both are in the second: 290 with 930
  // passes, 37 with 930 does not, and neither does 5026 with 930.
  if (na->encoding == xxxENC_HOST && nb->encoding == xxxENC_HOST)
    ok = (!japanese_host(a) && !japanese_host(b)) || (katakana_set(a) && katakana_set(b));
  else if (ascii_like(na->encoding) && ascii_like(nb->encoding))
    ok = true;
  else if (na->encoding == xxxENC_UCS2 && nb->encoding == xxxENC_UCS2)
    ok = true;
  return trace.exit(ok ? 0 : xecX_W_INCOMPATIBLE_CCSIDS);
}

}  // extern "C"
