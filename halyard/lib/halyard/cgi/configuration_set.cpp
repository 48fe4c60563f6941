/*
 * Answers which value one request has for a key, trying its form fields first, then a user ini
 * file, then wzn.ini. The constructor works in a fixed order: it parses the body, names wzn.ini,
 * reads from it the keys and directories a form may use, and then looks in the form for an ini
 * file name, because those two lists decide whether and where that name counts. findPart applies
 * the key list and validValue at each lookup.
 */
#include "configuration_set.h"

#include <cstring>
#include <string_view>

#include "file_search.h"
#include "method_trace.h"
#include "safe_form.h"
#include "web_interface.h"

namespace {

constexpr const char* kDefaultFormKeys =
    "XKIGwSessionId,XKIGwFormType,XKIGwCorrelId,wznretry,XKIGwContext,XKIGwIniFile";

// Empty items are dropped and blanks are kept: "a,, b" gives "a" and " b".
std::vector<std::string> splitList(std::string_view text, char separator) {
  std::vector<std::string> items;
  while (!text.empty()) {
    size_t end = text.find(separator);
    std::string_view item = text.substr(0, end);
    if (!item.empty()) items.emplace_back(item);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return items;
}

bool isIdentifierKey(std::string_view name) {
  return name == "XKIGwSessionId" || name == "XKIGwCorrelId";
}

}  // namespace

ConfigurationSet::ConfigurationSet() { readSafeFormSettings(); }

ConfigurationSet::ConfigurationSet(const ConfigurationSet&) : ConfigurationSet() {}

ConfigurationSet::ConfigurationSet(WebInterface* wi)
    : inputBuffer_(wi->getInputBuffer()), inputLength_(wi->getInputBufferLength()) {
  MethodTrace trace("ConfigSet::ConfigSet");
  // The length counts the terminating NUL and is unsigned, so a length of 0 must leave here before
  // 1 is taken off it.
  if (!inputBuffer_ || inputLength_ == 0) {
    readSafeFormSettings();
    return;
  }
  form_.Initialize(const_cast<char*>(inputBuffer_), inputLength_ - 1);
  defaultIni_.setIniFileName("wzn.ini");
  readSafeFormSettings();
  const CGIPart* named = formMaySet("XKIGwIniFile") ? form_.findPart("XKIGwIniFile") : nullptr;
  const char* userFile = named ? named->get_oValue() : nullptr;
  if (userFile && *userFile) {
    userIniNamed_ = 1;
    if (wzn::isPlainFileName(userFile, {".ini"}))
      userIni_.setIniFileNameIn(userFile, fileDirs_);
    else
      trace.text("Ini file name refused");
  }
}

// Asks wzn.ini directly and not through findPart, so a form or a user ini file cannot widen its
// own rights. A key list that is present but empty permits no key, while an absent one gives the
// defaults.
void ConfigurationSet::readSafeFormSettings() {
  const NameValuePair* keys = defaultIni_.findPart("XKIGwFormKeys");
  const char* keyList = keys ? keys->getValue() : nullptr;
  formKeys_ = splitList(keyList ? keyList : kDefaultFormKeys, ',');
  const NameValuePair* dirs = defaultIni_.findPart("XKIGwFileDirs");
  const char* dirList = dirs ? dirs->getValue() : nullptr;
  if (dirList) {
    fileDirs_ = splitList(dirList, ':');
  } else {
    const char* found = defaultIni_.getIniFilePath();
    fileDirs_ = {found ? found : "./", languageTemplateDirectory()};
  }
}

bool ConfigurationSet::formMaySet(const char* name) const {
  for (const std::string& key : formKeys_)
    if (key == name) return true;
  return false;
}

bool ConfigurationSet::isFormField(const NameValuePair* pair) const {
  return pair && form_.find(pair->get_oName()) == pair;
}

int ConfigurationSet::validValue(const NameValuePair* pair) const {
  MethodTrace trace("ConfigSet::validValue");
  if (!pair) return trace.result(0);
  const char* name = pair->get_oName();
  // An empty queue manager name counts as a value and ends the search in findPart; for other keys
  // an empty value lets the next source answer.
  if (name && strcmp(name, "XKIGwQueueManager") == 0) return trace.result(1);
  const char* value = pair->getValue();
  if (!value || !*value) return trace.result(0);
  if (name && isIdentifierKey(name) && !wzn::isHexIdentifier(value)) return trace.result(0);
  return trace.result(1);
}

NameValuePair* ConfigurationSet::findPart(const char* name) const {
  MethodTrace trace("ConfigSet::findPart");
  if (!name) return nullptr;
  if (formMaySet(name)) {
    const CGIPart* part = form_.findPart(name);
    const char* value = part ? part->get_oValue() : nullptr;
    // A form value that fails a check is passed over without an error, and the ini files are asked
    // next.
    bool nameOk = !wzn::isObjectNameKey(name) || wzn::isObjectName(value ? value : "");
    if (nameOk && validValue(part))
      return const_cast<CGIPart*>(part);
  }
  for (const IniFileSet* ini : {&userIni_, &defaultIni_}) {
    NameValuePair* part = ini->findPart(name);
    if (validValue(part)) return part;
  }
  return nullptr;
}
