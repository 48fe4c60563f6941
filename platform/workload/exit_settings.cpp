// The workload exit's settings from qm.ini, and the loading of the exit.
#include "exit_settings.h"

#include <dlfcn.h>

#include "stanza_file.h"

namespace xkwlm {
namespace {

// Splits at the first "(", so the module's path cannot contain one. For "m(f)" open is 1 and the
// size 4, just the minimum of open + 3; the function is the 4 - 1 - 2 = 1 character after the
// bracket. A malformed value leaves the settings as they were.
void setExit(ExitSettings* s, const std::string& value) {
  size_t open = value.find('(');
  if (open == 0 || open == std::string::npos || value.size() < open + 3 || value.back() != ')')
    return;
  s->module = value.substr(0, open);
  s->function = value.substr(open + 1, value.size() - open - 2);
}

uint32_t readStanza(void* data, xcsStanzaLine*, xcsStanzaLine* header, xcsStanzaLine* last) {
  auto* s = static_cast<ExitSettings*>(data);
  // Walks from the header through the last line inclusive, so keys of a following stanza are not
  // read.
  for (xcsStanzaLine* l = header; l != nullptr; l = l == last ? nullptr : l->next) {
    if (l->kind != xcsLINE_KEY || l->key == nullptr || l->value == nullptr) continue;
    // Of repeated keys the later one counts, though a malformed Exit doesn't cancel an earlier
    // good one.
    if (xcsCompareKeyStrings(l->key, "Exit") == 0)
      setExit(s, l->value);
    else if (xcsCompareKeyStrings(l->key, "Mode") == 0)
      s->fast = xcsCompareKeyStrings(l->value, "FAST") == 0;
  }
  return xcsBROWSE_KEEP_STOP;
}

}  // namespace

ExitSettings readExitSettings(const std::string& qmIniPath) {
  ExitSettings s;
  xcsBrowseIniCallback(qmIniPath.c_str(), xcsBROWSE_READ, &s, "ClusterWorkload", readStanza);
  return s;
}

// On success the module stays loaded, since the returned function lies inside it. It is closed
// only when the entry point is missing.
XKCLWL_EXIT* loadExit(const ExitSettings& s, std::string* why) {
  void* module = dlopen(s.module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    *why = dlerror();
    return nullptr;
  }
  void* entry = dlsym(module, s.function.c_str());
  if (entry == nullptr) {
    *why = "no entry point " + s.function + " in " + s.module;
    dlclose(module);
    return nullptr;
  }
  return reinterpret_cast<XKCLWL_EXIT*>(entry);
}

}  // namespace xkwlm
