/*
 * Serves the configuration page: it shows an ini file as an editable table and saves the posted
 * table back. ConfigInterface::Initialize parses the form, checks user, file name and token, and
 * sets operation_; ConfigUI may run only after it returned 1. A save collects the rows in keep_
 * and erase_, validates them, merges in entries of the target file, writes the file and then shows
 * it. ConfigDisplay writes numbered field names that createIniPairs reads back, so the two must
 * change together. Output goes through the one WebInterface instance, and a failing step writes
 * its own message before it returns.
 */
#include "config_page.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "configuration_set.h"
#include "html_page.h"
#include "method_trace.h"
#include "page_text.h"
#include "safe_form.h"
#include "save_token.h"
#include "web_interface.h"

namespace {

WebInterface* web() { return WebInterface::Instance(); }

void put(std::string_view text) { wzn::writeText(*web(), text); }

std::string message(long id, const char* text1 = nullptr, const char* text2 = nullptr) {
  return wzn::catalogueText(static_cast<uint32_t>(id), 0, 0, text1, text2);
}

// An empty REMOTE_USER counts as no user, the same as an unset one.
const char* remoteUser() {
  const char* user = getenv("REMOTE_USER");
  return user && *user ? user : nullptr;
}

// The one directory the page shows and saves files in.
std::string iniDirectory() {
  WebInterface* wi = web();
  ConfigurationSet* settings = wi ? wi->getConfigurationSet() : nullptr;
  // Without a configured directory the current one is used.
  if (!settings || settings->fileDirectories().empty()) return "./";
  std::string dir = settings->fileDirectories().front();
  // File names are appended directly, so "conf" becomes "conf/"; an empty entry stays empty and
  // leaves the name relative.
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

bool holdsControl(const char* text) {
  for (; text && *text; ++text)
    if (static_cast<unsigned char>(*text) < 0x20 || *text == 0x7f) return true;
  return false;
}

// Brings the letters of value to the case of model at the same positions.
void matchCase(char* value, const char* model) {
  for (size_t i = 0; value[i] && model[i]; ++i) {
    bool upper = model[i] >= 'A' && model[i] <= 'Z';
    unsigned char c = static_cast<unsigned char>(value[i]);
    value[i] = static_cast<char>(upper ? toupper(c) : tolower(c));
  }
}

// The first check an entry fails, or 0.
long entryCheck(NameValuePair& entry) {
  const char* name = entry.get_oName();
  const char* value = entry.getValue();
  const char* desc = entry.getDesc();
  if (holdsControl(name) || holdsControl(value) || holdsControl(desc)) return 0x40001037;
  // Lengths of 20, 30 and 202 add up to 252, and with the 3 to 255, which still passes; one more
  // character fails.
  if (strlen(name) + (value ? strlen(value) : 0) + (desc ? strlen(desc) : 0) + 3 > 255)
    return 0x40001033;
  if (!value) return 0;
  std::string_view v(value);
  if (wzn::isObjectNameKey(name)) {
    if (v.size() > 48) return 0x40001014;
    if (v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890%/._") !=
        std::string_view::npos)
      return 0x40001008;
    if (v.front() == '_' || v.back() == '_') return 0x40001009;
    return 0;
  }
  if (v.find(' ') != std::string_view::npos) return 0x40001016;
  if (v.find('#') != std::string_view::npos) return 0x40001015;
  if (strcmp(name, "XKIGwWaitInterval") == 0 &&
      v.find_first_not_of("0123456789-") != std::string_view::npos)
    return 0x40001035;
  // The stored value itself is rewritten, so "ALL" passes and is saved as "All". Only the lengths
  // 3 and 4 can match, and other values fail the comparison as they stand.
  if (strcmp(name, "XKIGwContext") == 0) {
    char* stored = entry.get_oValue();
    if (v.size() == 4) matchCase(stored, "None");
    if (v.size() == 3) matchCase(stored, "All");
    if (strcmp(stored, "None") != 0 && strcmp(stored, "All") != 0) return 0x40001036;
  }
  return 0;
}

}  // namespace

// The header has to go out before the head of the page. The result is that of writing the head,
// and CreateHTML stops when it is 0.
long ConfigDisplay::startTable() {
  MethodTrace trace("ConfigDisplay::startTable");
  web()->write_header("Content-type", " text/html");
  HTMLPage head(const_cast<char*>("wzncnf2.htm"));
  return trace.result(head.writeToStdout());
}

// The row number ties the fields of an entry together: row 0 posts v0 for the value, d0 for the
// description, e0 for the checkbox and n0 for the name. The name is shown as plain text, so the
// hidden n field is what brings it back in the post.
void ConfigDisplay::insertRow(NameValuePair* entry) {
  MethodTrace trace("ConfigDisplay::insertRow");
  if (!entry) return;
  std::string row = std::to_string(rows_++);
  web()->write_text("<TR>\n", 0);
  write_data_field(entry->get_oName());
  write_input_field(("v" + row).c_str(), entry->getValue(), nullptr);
  write_input_field(("d" + row).c_str(), entry->getDesc(), nullptr);
  write_checkbox_field(("e" + row).c_str());
  write_input_field(("n" + row).c_str(), entry->get_oName(), "hidden");
  web()->write_text("</TR>\n", 0);
}

// Only whether hidden is null matters; its text is not used.
void ConfigDisplay::write_input_field(const char* name, const char* value, const char* hidden) {
  web()->write_text(hidden ? "<TD><INPUT TYPE= HIDDEN " : "<TD><INPUT TYPE= INPUT ", 0);
  web()->write_text(" NAME= ", 0);
  put(wzn::htmlEscape(name));
  web()->write_text(" VALUE= \"", 0);
  if (value) put(wzn::htmlEscape(value));
  web()->write_text("\"  SIZE= 25 > </TD>\n ", 0);
}

// Browsers post a checkbox only when it is ticked, so createIniPairs looks for the presence of the
// field and ignores its value.
void ConfigDisplay::write_checkbox_field(const char* name) {
  web()->write_text("<TD><INPUT TYPE= CHECKBOX ", 0);
  web()->write_text(" NAME= ", 0);
  put(wzn::htmlEscape(name));
  web()->write_text(" VALUE= n  > </TD>\n", 0);
}

void ConfigDisplay::write_data_field(const char* text) {
  web()->write_text("<TD> ", 0);
  if (text) put(wzn::htmlEscape(text));
  web()->write_text("</TD>", 0);
}

// Closes the table, adds the fields for one new entry and the name to save under, then writes the
// hidden fields that the next post needs: the row count, the file shown and the token. The count
// must be written before rows_ is reset at the end.
void ConfigDisplay::endTable(const char* shownFile, const char* saveName, const char* /*directory*/) {
  MethodTrace trace("ConfigDisplay::endTable");
  WebInterface* wi = web();
  wi->write_text("</TABLE>\n<P>", 0);
  put(message(0x40001021));
  wi->write_text("</P>\n", 0);
  wi->write_text("<TABLE BORDER=0>\n", 0);
  wi->write_text("<TR><TH>", 0);
  put(message(0x40001018));
  wi->write_text("</TH><TH>", 0);
  put(message(0x40001019));
  wi->write_text("</TH><TH>", 0);
  put(message(0x40001020));
  wi->write_text("</TH></TR>\n", 0);
  wi->write_text(
      "<TR><TD><INPUT NAME=wznNewName VALUE=\"\" SIZE=25></TD>                  \n"
      "<TD><INPUT NAME=wznNewValue VALUE=\"\" SIZE=25></TD>\n"
      "                  <TD><INPUT NAME=wznNewDesc VALUE=\"\" SIZE=25></TD></TR>\n",
      0);
  wi->write_text("</TABLE>\n", 0);
  wi->write_text("<PRE>", 0);
  wi->write_text("<STRONG><FONT size=+1>\n", 0);
  put(message(0x40001004));
  wi->write_text("</FONT></STRONG><INPUT NAME=wznINIsave VALUE=\"", 0);
  put(wzn::htmlEscape(saveName ? saveName : ""));
  wi->write_text("\" SIZE=25>", 0);
  wi->write_text("</PRE>\n", 0);
  WrtHiddenVal("wznNumPairs", std::to_string(rows_).c_str(), wi);
  WrtHiddenVal("wznhidefile", shownFile, wi);
  const char* user = remoteUser();
  // The token is made for the current user, and Initialize compares it when the page is posted
  // back with a save.
  WrtHiddenVal("wznToken", user ? wzn::saveToken(user).c_str() : "", wi);
  HTMLPage tail(const_cast<char*>("wzncnf3.htm"));
  tail.writeToStdout();
  // Lets the same object number the rows of another page from 0.
  rows_ = 0;
}

// Only iniFile_ is owned; saveAs_ points into a field of form_.
ConfigInterface::~ConfigInterface() { free(iniFile_); }

void ConfigInterface::setIniCFGFile(const char* name) {
  if (!name) return;
  // Copied before the old name is freed, so passing iniFile_ itself works.
  char* copy = strdup(name);
  free(iniFile_);
  iniFile_ = copy;
}

// Null means either that the field is missing or that it came without a value; where the
// difference matters, callers ask form_.findPart. The text belongs to form_ and must not be freed.
const char* ConfigInterface::getFieldValue(const char* name) const {
  MethodTrace trace("ConfigInterface::getFieldValue");
  const CGIPart* part = form_.findPart(name);
  const char* value = part ? part->get_oValue() : nullptr;
  trace.text("Field Value is:");
  trace.text(value);
  return value;
}

// Shortens the text in place and removes blanks only, so a trailing tab stays.
void ConfigInterface::stripTrailingBlanks(char* text) {
  if (!text) return;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

// True means that the reply has already been written and the caller has to stop.
bool ConfigInterface::refuseFileName(const char* name) {
  if (wzn::isPlainFileName(name ? name : "", {".ini"})) return false;
  OutputMessage(0x40001038, 1, name ? name : "", nullptr);
  OutputMessage(0x40001012, 0, nullptr, nullptr);
  return true;
}

// The user is checked before any other field is looked at. A form with wzncnf asks for a file by
// name and wins over wznhidefile, which marks a post of the table itself. The result is 1 with
// operation_ and iniFile_ set, or 0 with the message already written.
long ConfigInterface::Initialize(char* formData) {
  MethodTrace trace("ConfigInterface::Initialize");
  form_.Initialize(formData, formData ? strlen(formData) : 0);
  const char* user = remoteUser();
  if (!user) {
    OutputMessage(0x40001039, 1, nullptr, nullptr);
    return trace.result(0L);
  }
  if (form_.findPart("wzncnf")) {
    const char* file = getFieldValue("wznINIfile");
    if (!file) {
      OutputMessage(0x40001006, 1, nullptr, nullptr);
      OutputMessage(0x40001012, 0, nullptr, nullptr);
      return trace.result(0L);
    }
    if (refuseFileName(file)) return trace.result(0L);
    setIniCFGFile(file);
    operation_ = 3;
    return trace.result(1L);
  }
  if (form_.findPart("wznhidefile")) {
    const char* file = getFieldValue("wznhidefile");
    if (refuseFileName(file)) return trace.result(0L);
    bool save = form_.findPart("wznSave") != nullptr;
    const char* token = getFieldValue("wznToken");
    // Only a save needs the token, since showing a file changes nothing on disk.
    if (save && !wzn::tokenMatches(user, token ? token : "")) {
      OutputMessage(0x40001039, 1, nullptr, nullptr);
      return trace.result(0L);
    }
    setIniCFGFile(file);
    // 1 saves; 2, like the 3 set above, only shows the file.
    operation_ = save ? 1 : 2;
    return trace.result(1L);
  }
  OutputMessage(0x40001011, 1, nullptr, nullptr);
  return trace.result(0L);
}

void ConfigInterface::ConfigUI() {
  MethodTrace trace("ConfigInterface::ConfigUI");
  if (operation_ == 1)
    Savecfg();
  else
    CreateHTML();
}

// Takes the entries from a new IniFileSet and not from keep_, so after a save the page is drawn
// from the named file and not from the posted rows.
void ConfigInterface::CreateHTML() {
  MethodTrace trace("ConfigInterface::CreateHTML");
  IniFileSet shown;
  shown.setIniFileNameIn(iniFile_ ? iniFile_ : "", {iniDirectory()});
  ConfigDisplay display;
  if (!display.startTable()) return;
  for (NameValuePair* entry = shown.getFirst(); entry; entry = shown.getNext())
    display.insertRow(entry);
  // saveAs_ is null unless a save was asked for; the page then proposes the name of the file it
  // shows.
  display.endTable(iniFile_, saveAs_ ? saveAs_ : iniFile_, shown.getIniFilePath());
}

// All checks come before the file is written, and each one that fails has written its message.
// Compare runs after Validate, so entries it takes over from the target file are not validated and
// cannot block the save.
void ConfigInterface::Savecfg() {
  MethodTrace trace("ConfigInterface::Savecfg");
  saveAs_ = getFieldValue("wznINIsave");
  if (!saveAs_) {
    OutputMessage(0x40001007, 1, nullptr, nullptr);
    OutputMessage(0x40001012, 0, nullptr, nullptr);
    return;
  }
  if (refuseFileName(saveAs_) || !createIniPairs() || !Validate()) return;
  Compare();
  // The name is joined to the directory as it is, so this relies on refuseFileName having accepted
  // it.
  std::string path = iniDirectory() + saveAs_;
  trace.text(path.c_str());
  if (keep_.saveIniFile(path.c_str())) {
    // Must come before CreateHTML, which shows the file named by iniFile_.
    setIniCFGFile(saveAs_);
    CreateHTML();
  } else {
    OutputMessage(0x40001017, 1, saveAs_, nullptr);
    OutputMessage(0x40001012, 0, nullptr, nullptr);
  }
}

// Rows beyond the number of posted fields cannot carry a name, so a count larger than that is
// not walked.
long ConfigInterface::createIniPairs() {
  MethodTrace trace("ConfigInterface::createIniPairs");
  const char* count = getFieldValue("wznNumPairs");
  if (count) {
    // A count of 1000000 in a form with 40 fields gives 40 rounds.
    long rows = std::min<long>(atol(count), static_cast<long>(form_.size()));
    for (long i = 0; i < rows; ++i) {
      std::string row = std::to_string(i);
      const char* posted = getFieldValue(("n" + row).c_str());
      if (!posted) continue;
      std::string name = posted;
      stripTrailingBlanks(name.data());
      // The stripping wrote NULs into the string without changing its size; this cuts "ab" plus
      // two blanks from 4 characters to 2.
      name.resize(strlen(name.c_str()));
      if (name.empty()) continue;
      // Ticked rows are remembered in erase_ and not just dropped, so that Compare does not bring
      // them back from the target file.
      IniFileSet& target = form_.findPart(("e" + row).c_str()) ? erase_ : keep_;
      target.addNewIniPart(name.c_str(), getFieldValue(("v" + row).c_str()),
                           getFieldValue(("d" + row).c_str()));
    }
  }
  const char* posted = getFieldValue("wznNewName");
  std::string name = posted ? posted : "";
  stripTrailingBlanks(name.data());
  name.resize(strlen(name.c_str()));
  // Having no new entry is normal and counts as success.
  if (name.empty()) return trace.result(1L);
  // Trailing blanks are gone by now, so this finds leading and inner ones.
  if (name.find(' ') != std::string::npos) {
    OutputMessage(0x40001013, 1, name.c_str(), nullptr);
    OutputMessage(0x40001012, 0, nullptr, nullptr);
    return trace.result(0L);
  }
  // A new entry does not replace a kept one of the same name. A name whose row was ticked for
  // erasing is only in erase_, so it can be added again in the same post.
  if (!keep_.findPart(name.c_str()))
    keep_.addNewIniPart(name.c_str(), getFieldValue("wznNewValue"), getFieldValue("wznNewDesc"));
  return trace.result(1L);
}

// When the table is saved under another name, entries of that target file which the form does not
// mention are kept. If the form keeps A and erases B, and the target holds A, B and C, only C is
// added. Saving to the file that was shown needs no merge, and one without an entry in keep_ or
// erase_ is left out.
void ConfigInterface::Compare() {
  MethodTrace trace("ConfigInterface::Compare");
  if (!saveAs_ || (iniFile_ && strcmp(saveAs_, iniFile_) == 0)) return;
  IniFileSet target;
  target.setIniFileNameIn(saveAs_, {iniDirectory()});
  for (NameValuePair* entry = target.getFirst(); entry; entry = target.getNext()) {
    const char* name = entry->get_oName();
    if (!keep_.findPart(name) && !erase_.findPart(name))
      keep_.push(new IniFilePart(static_cast<const IniFilePart&>(*entry)));
  }
}

// Goes through all kept entries, so one reply reports every entry that fails, each with the first
// check it failed. It has to run before the save also because entryCheck may correct the case of a
// value.
long ConfigInterface::Validate() {
  MethodTrace trace("ConfigInterface::Validate");
  bool failed = false;
  for (NameValuePair* entry = keep_.getFirst(); entry; entry = keep_.getNext()) {
    long id = entryCheck(*entry);
    if (!id) continue;
    const char* value = entry->getValue();
    // !failed is 1 for the first failure only, so the header and the heading are written once.
    OutputMessage(id, !failed, entry->get_oName(), value ? value : "");
    OutputMessage(0x40001010, 0, entry->get_oName(), value ? value : "");
    failed = true;
  }
  if (failed) OutputMessage(0x40001012, 0, nullptr, nullptr);
  return trace.result(failed ? 0L : 1L);
}

// The first message of a reply must pass 1, which writes the header and a heading line; later ones
// pass 0, since no header may follow text.
void ConfigInterface::OutputMessage(long id, int first, const char* text1, const char* text2) {
  MethodTrace trace("ConfigInterface::OutputMessage");
  WebInterface* wi = web();
  if (first) {
    wi->write_header("Content-type", " text/plain");
    put(message(0x40001005));
    wi->write_text("\n", 0);
  }
  put(message(id, text1, text2));
  wi->write_text("\n", 0);
}
