// Finding a queue manager's ini file through "uyl.ini", and the two single-key readers.
#include <cstdio>
#include <cstring>
#include <string>

#include "process_query.h"
#include "pvdr.h"
#include "return_codes.h"
#include "stanza_file.h"
#include "stanza_file_io.h"
#include "strings_nocase.h"
#include "subpool_handles.h"
#include "system_call_report.h"
#include "trace.h"
#include "xk_config.h"

namespace {

// Finds the ini file that belongs to a queue manager and reads single values out of ini files. A
// file name comes from browsing the machine-wide file with a callback that matches stanzas by name
// and builds the path from two of their keys. Single values take another road: the file is opened,
// split into tokens by getlex and searched by find_key, and the result is cut to the caller's
// buffer. readQMiniValue joins both, since getfile resolves the name before the file is opened. No
// state is kept between calls, so each read opens its file again.
constexpr const char* kMachineIni = XK_DATA_ROOT "/uyl.ini";
constexpr size_t kQueueManagerNameMax = 48;

void trace_formatted(const char* format, const char* value) {
  // The 64 extra bytes leave room for the words around a full-length path; longer text is cut by
  // snprintf.
  char text[xcsINI_PATH_SIZE + 64];
  snprintf(text, sizeof text, format, value);
  xtr_text(text);
}

// Carries the wanted name into the browse and the finished path out. The name is borrowed from the
// caller, and path stays empty unless the matching stanza holds both Prefix and Directory.
struct QueueManagerSearch {
  const char* name;
  std::string path;
};

// Judges one stanza and asks for the next until the name matches. The lines may come in any order,
// because the path is built only after the whole stanza was seen. Prefix "/var/a" and Directory
// "QM1" give "/var/a/qmgrs/QM1/qm.ini".
uint32_t find_queue_manager(void* user, xcsStanzaLine* first, xcsStanzaLine*, xcsStanzaLine*) {
  auto* search = static_cast<QueueManagerSearch*>(user);
  bool named = false;
  const char* prefix = nullptr;
  const char* directory = nullptr;
  for (xcsStanzaLine* n = first; n; n = n->next) {
    if (n->kind != xcsLINE_KEY) continue;
    if (std::strcmp(n->key, "Name") == 0) {
      // A second Name line rejects the stanza, even if it repeats the wanted name.
      if (named || !n->value || std::strcmp(n->value, search->name) != 0) return xcsBROWSE_KEEP_NEXT;
      named = true;
    } else if (std::strcmp(n->key, "Prefix") == 0 && n->value) {
      prefix = n->value;
    } else if (std::strcmp(n->key, "Directory") == 0 && n->value) {
      directory = n->value;
    }
  }
  if (!named) return xcsBROWSE_KEEP_NEXT;
  if (prefix && directory) {
    search->path = prefix;
    if (search->path.empty() || search->path.back() != '/') search->path.push_back('/');
    search->path.append("qmgrs/").append(directory).append("/qm.ini");
  }
  // The browse ends at the first match even if a key was missing; the empty path then makes
  // xcsGetIniFilename return an ini file error.
  return xcsBROWSE_KEEP_STOP;
}

// One token of the single-key readers; false at the end of the file.
bool getlex(FILE* f, std::string& token, uint32_t& lines) {
  token.clear();
  int c;
  while (true) {
    c = getc(f);
    if (c == EOF) return false;
    if (c == '\n') ++lines;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '#' || c == ';') {
      while ((c = getc(f)) != EOF && c != '\n') {}
      if (c == EOF) return false;
      ++lines;
      continue;
    }
    break;
  }
  if (c == '=') {
    token = "=";
    return true;
  }
  // Blanks inside a token are kept and those at its end are trimmed, so "Log Path = /x" yields
  // "Log Path", "=" and "/x". A ';' starts a comment only where a token would begin.
  while (c != EOF && c != '\t' && c != '\r') {
    if (c == '\n' || c == '#' || c == '=') {
      // The ending character goes back to the stream: '=' must become a token of its own, '#' must
      // start a comment, and a newline is counted by the next call.
      ungetc(c, f);
      break;
    }
    // An overlong token is cut, but its remaining characters are still consumed so that they don't
    // turn into a token of their own.
    if (token.size() < xcsINI_TOKEN_MAX) token.push_back(char(c));
    c = getc(f);
  }
  while (!token.empty() && token.back() == ' ') token.pop_back();
  return true;
}

// The value of a key within the first stanza of the given name, upper-cased unless it is a path.
bool find_key(FILE* f, const char* stanzaToken, const char* key, std::string& value,
              bool upperCase = true) {
  // The key may come in any case, but stanzaToken is compared as passed and so must already be in
  // upper case, including the colon if the file's header has one.
  std::string token, wanted_key = xk::upperCopy(key);
  uint32_t lines = 0;
  while (true) {
    if (!getlex(f, token, lines)) return false;
    if (xk::upperCopy(token.c_str()) == stanzaToken) break;
  }
  while (getlex(f, token, lines)) {
    // A token ending in ':' is taken as the next stanza's header, so a later stanza of the same
    // name is not searched.
    if (!token.empty() && token.back() == ':') return false;
    if (xk::upperCopy(token.c_str()) != wanted_key) continue;
    if (!getlex(f, token, lines)) return false;
    // The '=' is optional: a key and value separated by a tab are accepted too.
    if (token == "=" && !getlex(f, token, lines)) return false;
    value = upperCase ? xk::upperCopy(token.c_str()) : token;
    return true;
  }
  return false;
}

// Cuts the value to fit and always terminates it unless size is 0, when nothing is written. With
// size 8, a value of 10 characters leaves 7 and the null.
void copy_bounded(const std::string& value, char* out, uint32_t size) {
  if (size == 0) return;
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
}

// The ini file of a queue manager for the single-key reader.
xecReturnCode getfile(const char* queueManagerName, char* path) {
  // The name "*" stands for the mini subpool, whose prefix directory holds qm.ini directly,
  // without a look-up in the machine-wide file.
  if (std::strcmp(queueManagerName, "*") == 0) {
    char prefix[xcsINI_PATH_SIZE] = {};
    uint16_t length = sizeof prefix - 1;
    xecReturnCode rc = xcsQueryValueForSubpool(xcsIC_MINI_SUBPOOL, xcsQV_PREFIX, prefix, &length);
    if (rc != 0) return rc;
    std::string p(prefix, strnlen(prefix, sizeof prefix - 1));
    p = p.substr(0, p.find(' ')) + "/qm.ini";
    if (p.size() >= xcsINI_PATH_SIZE) return xecU_E_INI_FILE_ERROR;
    std::memcpy(path, p.c_str(), p.size() + 1);
    return 0;
  }
  // Names may be blank-padded and unterminated at 48 characters. The padding must go, because
  // find_queue_manager compares the whole string: "QM1   " becomes "QM1".
  std::string name(queueManagerName, strnlen(queueManagerName, kQueueManagerNameMax));
  name = name.substr(0, name.find(' '));
  return xcsGetIniFilename(name.c_str(), path);
}

}  // namespace

// A file that can't be opened and a key that isn't there give the same return code, and the
// caller's buffer is left untouched in both cases.
xecReturnCode xk::readUYLiniValue(const char* stanzaToken, const char* key, char* value,
                                  uint32_t valueSize, bool upperCase) {
  xk::FunctionTrace trace(xk::fn::xcsReadUYLini);
  FILE* f = nullptr;
  if (xufOpenIniRead(kMachineIni, &f) != 0) return trace.exit(xecU_E_INI_FILE_ERROR);
  std::string found;
  bool ok = find_key(f, stanzaToken, key, found, upperCase);
  xufCloseIniRead(f);
  if (!ok) return trace.exit(xecU_E_INI_FILE_ERROR);
  copy_bounded(found, value, valueSize);
  return trace.exit(0);
}

extern "C" {

xecReturnCode xcsGetWorkPath(char* path) {
  xk::FunctionTrace trace(xk::fn::xcsGetWorkPath);
  std::strcpy(path, XK_DATA_ROOT);
  return trace.exit(0);
}

// The caller's buffer must hold xcsINI_PATH_SIZE bytes. It is written only on success, and a null
// name asks for the machine-wide file itself, without reading it.
xecReturnCode xcsGetIniFilename(const char* queueManagerName, char* path) {
  xk::FunctionTrace trace(xk::fn::xcsGetIniFilename);
  if (!queueManagerName) {
    std::strcpy(path, kMachineIni);
    trace_formatted("UYL.INI full name : %s", path);
    return trace.exit(0);
  }
  QueueManagerSearch search{queueManagerName, {}};
  xecReturnCode rc =
      xcsBrowseIniCallback(kMachineIni, xcsBROWSE_READ, &search, "QueueManager", find_queue_manager);
  // The listed codes are ordinary outcomes and go back to the caller quietly; any other code is
  // also reported, with the name and the file as dump data.
  switch (rc) {
    case 0: break;
    case xecU_W_KEY_NOT_FOUND:
    case xecU_W_INI_ACCESS_DENIED:
    case xecU_E_INI_FILE_ERROR:
    case xecU_E_INI_FILE_NOT_FOUND: return trace.exit(rc);
    default: {
      xcsDumpList* dump = nullptr;
      xcsBuildDumpPtr(&dump, 1, "Subpool name", queueManagerName, uint16_t(strlen(queueManagerName)));
      xcsBuildDumpPtr(&dump, 2, "Ini path/file name", kMachineIni, uint16_t(strlen(kMachineIni)));
      XMSA inserts = xk::emptyInserts();
      inserts.arith1 = rc;
      xcsPVDR(xk::fn::xcsGetIniFilename, 1, xecF_E_UNEXPECTED_RC, inserts, dump, 0);
      return trace.exit(rc);
    }
  }
  if (search.path.empty() || search.path.size() >= xcsINI_PATH_SIZE)
    return trace.exit(xecU_E_INI_FILE_ERROR);
  std::memcpy(path, search.path.c_str(), search.path.size() + 1);
  trace_formatted("Full QM.INI filename : %s", path);
  return trace.exit(0);
}

// The value comes back in upper case; a caller that needs the case kept, as for a path, uses
// readUYLiniValue with upperCase false.
xecReturnCode xcsReadUYLini(const char* stanzaToken, const char* key, char* value,
                            uint32_t valueSize) {
  return xk::readUYLiniValue(stanzaToken, key, value, valueSize, true);
}

xecReturnCode xcsReadQMini(const char* queueManagerName, const char* stanzaToken, const char* key,
                           char* value, uint32_t valueSize, uint32_t* found) {
  return xk::readQMiniValue(queueManagerName, stanzaToken, key, value, valueSize, found, true);
}

}  // extern "C"

xecReturnCode xk::readQMiniValue(const char* queueManagerName, const char* stanzaToken,
                                 const char* key, char* value, uint32_t valueSize,
                                 uint32_t* found, bool upperCase) {
  xk::FunctionTrace trace(xk::fn::xcsReadQMini);
  // The caller must set *found to 0 before the first call. A value found earlier is kept, so
  // several stanzas can be tried in turn with one flag and the first hit wins.
  if (*found) return trace.exit(0);
  char path[xcsINI_PATH_SIZE];
  xecReturnCode rc = getfile(queueManagerName, path);
  if (rc != 0) return trace.exit(rc);
  FILE* f = nullptr;
  // A file that can't be opened counts as "no value": the result is 0 and *found stays 0. Callers
  // must therefore test *found, not just the return code.
  if (xufOpenIniRead(path, &f) != 0) {
    xtr_text("QM.INI file not opened");
    return trace.exit(0);
  }
  xtr_text("QM.INI file opened");
  std::string text;
  if (find_key(f, stanzaToken, key, text, upperCase)) {
    copy_bounded(text, value, valueSize);
    *found = 1;
  }
  xufCloseIniRead(f);
  return trace.exit(0);
}
