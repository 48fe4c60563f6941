/*
 * Handles queue manager names: conversion between blank-padded fields and strings, validity
 * checks, the paths derived from a name, and lookups in the machine-wide ini file. The lookups
 * share one route: a reader fills in a Lookup, browse passes it to the stanza browser, and
 * lookupCallback stores the stanza that fits in it.
 */
#include "names.h"

#include <unistd.h>

#include <cstring>

#include "stanza_file.h"
#include "xk_config.h"

namespace xkqm {

// The field need not end in a zero: reading stops at the first zero or at width, and trailing
// blanks are then dropped.
std::string trimmed(const char* field, size_t width) {
  size_t n = strnlen(field, width);
  while (n > 0 && field[n - 1] == ' ') --n;
  return std::string(field, n);
}

// Longer text is cut to width, and no terminating zero is written.
void padded(char* field, size_t width, const std::string& text) {
  size_t n = text.size() < width ? text.size() : width;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
}

std::string padded(const std::string& text, size_t width) {
  std::string s(width, ' ');
  padded(s.data(), width, text);
  return s;
}

bool validObjectName(const std::string& name) {
  if (name.empty() || name.size() > 48) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '%' || c == '/';
    if (!ok) return false;
  }
  return true;
}

bool validQmgrName(const std::string& name) {
  // A slash is valid in object names, but here it would split the name into two directories in
  // qmgrPath.
  return validObjectName(name) && name.find('/') == std::string::npos;
}

// "QM.A" becomes "QM!A". As '!' is not valid in a name, two valid names cannot end up in the same
// directory.
std::string directoryOf(const std::string& qmgrName) {
  std::string d = qmgrName;
  for (char& c : d)
    if (c == '.') c = '!';
  return d;
}

std::string qmgrPath(const std::string& qmgrName) {
  return std::string(XK_DATA_ROOT) + "/qmgrs/" + directoryOf(qmgrName);
}

std::string socketPath(const std::string& qmgrName) { return qmgrPath(qmgrName) + "/qmgr.sock"; }

std::string uylIniPath() { return std::string(XK_DATA_ROOT) + "/uyl.ini"; }

namespace {

// What one browse of the machine-wide file looks for, and what it found.
struct Lookup {
  const char* stanza;       // stanza name
  // When null, the first stanza of the right name is taken, and prefix is filled from
  // DefaultPrefix instead of Prefix.
  const char* selectName;   // for "QueueManager": the Name that selects the stanza
  bool found = false;
  std::string name, prefix, directory;
};

const char* valueOf(const xcsStanzaLine* line) { return line->value ? line->value : ""; }

uint32_t lookupCallback(void* userData, xcsStanzaLine* first, xcsStanzaLine* header,
                        xcsStanzaLine* last) {
  auto* l = static_cast<Lookup*>(userData);
  (void)first;
  std::string name, prefix, directory, defaultPrefix;
  for (xcsStanzaLine* line = header; line; line = line->next) {
    if (line->kind == xcsLINE_KEY) {
      if (std::strcmp(line->key, "Name") == 0) name = valueOf(line);
      else if (std::strcmp(line->key, "Prefix") == 0) prefix = valueOf(line);
      else if (std::strcmp(line->key, "Directory") == 0) directory = valueOf(line);
      else if (std::strcmp(line->key, "DefaultPrefix") == 0) defaultPrefix = valueOf(line);
    }
    // Tested after the line has been used, so that the last line of the stanza counts too.
    if (line == last) break;
  }
  // Another queue manager's stanza: the browse goes on to the next one, and found stays false if
  // none fits.
  if (l->selectName && name != l->selectName) return xcsBROWSE_KEEP_NEXT;
  l->found = true;
  l->name = name;
  l->prefix = l->selectName ? prefix : defaultPrefix;
  l->directory = directory;
  return xcsBROWSE_KEEP_STOP;
}

bool browse(Lookup& l) {
  std::string path = uylIniPath();
  // The browser's own result is not used; a file that cannot be read shows only as found still
  // being false.
  xcsBrowseIniCallback(path.c_str(), xcsBROWSE_READ, &l, l.stanza, lookupCallback);
  return l.found;
}

}  // namespace

bool readDefaultQmgr(std::string& name) {
  Lookup l{"DefaultQueueManager", nullptr};
  if (!browse(l) || l.name.empty()) return false;
  name = l.name;
  return true;
}

bool readDefaultPrefix(std::string& prefix) {
  Lookup l{"AllQueueManagers", nullptr};
  if (!browse(l) || l.prefix.empty()) return false;
  prefix = l.prefix;
  return true;
}

bool readQmgrStanza(const std::string& name, QmgrStanza& out) {
  Lookup l{"QueueManager", name.c_str()};
  if (!browse(l)) return false;
  out.prefix = l.prefix;
  out.directory = l.directory;
  return true;
}

// A name that was given is passed on without checking that it is valid or exists; only an empty
// one leads to the ini file.
bool resolveQmgrName(const std::string& asked, std::string& name) {
  if (!asked.empty()) {
    name = asked;
    return true;
  }
  return readDefaultQmgr(name);
}

}  // namespace xkqm

namespace xkqm {

std::string programDirectory() {
  char self[4096];
  // readlink writes no terminating zero, so one byte is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string path(self);
  // The slash stays on, so a file name can be appended directly: "/opt/bin/prog" gives
  // "/opt/bin/".
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace xkqm
