/*
 * Reads settings files of one entry a line into a set sorted by name, and writes such a set back.
 * Both name setters call rename first, find the file in their own way and hand it to readFile,
 * which splits the lines, appends the parts and sorts once at the end. The stored text of a part
 * keeps value and description apart by a NUL; getValue and getDesc take it apart and saveIniFile
 * joins it again. populated_ turns 1 once a file has been read.
 */
#include "ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_search.h"
#include "method_trace.h"

namespace {

// The description part after the value's NUL, when the stored text has one.
const char* descriptionPart(const NameValuePair& part) {
  const char* text = part.get_oValue();
  if (!text) return nullptr;
  size_t valueLength = strlen(text);
  // The stored length counts the closing NUL, so "5" has length 2 and no second part, while "5",
  // NUL, "#x" has length 5 and its second part at offset 2.
  if (valueLength + 1 >= part.get_oValueLength()) return nullptr;
  return text + valueLength + 1;
}

// A part whose stored text is cut at its first blank, so value and description part stand
// apart. A text that is all description stays whole, so its blanks survive a save.
IniFilePart* newIniPart(const char* name, const char* valueText) {
  auto* part = new IniFilePart(name, valueText);
  if (char* text = part->get_oValue(); text && text[0] != '#') {
    // Only the byte changes, not the stored length: "5 #port" keeps length 8, which is how
    // descriptionPart finds the rest behind the new NUL.
    if (char* blank = strchr(text, ' ')) *blank = '\0';
  }
  return part;
}

}  // namespace

const char* IniFilePart::getValue() const {
  MethodTrace trace("IniFilePart::getValue");
  const char* text = get_oValue();
  return text && text[0] != '#' ? text : nullptr;
}

// The description is what follows the first "#". A second part that is just "#" counts as none and
// gives null.
const char* IniFilePart::getDesc() const {
  MethodTrace trace("IniFilePart::getDesc");
  const char* text = get_oValue();
  if (text && text[0] == '#') return text + 1;
  const char* rest = descriptionPart(*this);
  const char* hash = rest ? strchr(rest, '#') : nullptr;
  return hash && hash[1] ? hash + 1 : nullptr;
}

IniFileSet::~IniFileSet() {
  free(name_);
  free(path_);
}

// The old path belongs to the old file, so it is dropped too. name must lie outside the set's own
// buffers, as they are freed before the copy.
void IniFileSet::rename(const char* name) {
  free(name_);
  free(path_);
  name_ = name ? strdup(name) : nullptr;
  path_ = nullptr;
  wznxtr_text(name_ ? name_ : "(null)");
}

void IniFileSet::setIniFileName(const char* name) {
  MethodTrace trace("IniFileSet::setIniFileName");
  rename(name);
  populate();
}

// name must not be null. When no directory yields the file, path_ stays null and populated_ keeps
// its value.
void IniFileSet::setIniFileNameIn(const char* name, const std::vector<std::string>& dirs) {
  MethodTrace trace("IniFileSet::setIniFileNameIn");
  rename(name);
  for (const std::string& dir : dirs) {
    std::string directory = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    int fd = open((directory + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE* file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!file) {
      if (fd >= 0) close(fd);
      continue;
    }
    path_ = strdup(directory.c_str());
    trace.result(readFile(file));
    return;
  }
}

unsigned long IniFileSet::populate() {
  MethodTrace trace("IniFileSet::populate");
  if (!name_) return trace.result(populated_);
  FILE* file = fopen(name_, "r");
  char found[256];
  snprintf(found, sizeof found, "%s", name_);
  if (!file && findfileinpath("PATH", name_, found, 255)) {
    file = fopen(found, "r");
    if (file) {
      // Keeps everything up to the last slash: "/a/b/c.ini" gives "/a/b/".
      if (const char* slash = strrchr(found, '/'))
        path_ = strndup(found, slash - found + 1);
      trace.text("Path is ");
      trace.text(path_);
    }
  }
  if (!file) return trace.result(populated_);
  return trace.result(readFile(file));
}

// Takes over the open file and closes it. New parts join those already in the set.
unsigned long IniFileSet::readFile(FILE* file) {
  char line[256];
  while (fgets(line, sizeof line, file)) {
    line[strcspn(line, "\r\n")] = '\0';
    char* name = line + strspn(line, " ");
    if (!*name) continue;
    char* nameEnd = name + strcspn(name, " ");
    char* value = nameEnd + strspn(nameEnd, " ");
    if (*nameEnd) *nameEnd = '\0';
    std::string valueText;
    if (*value) {
      size_t wordLength = strcspn(value, " ");
      valueText = value;
      // Words after the value without a "#" are dropped: "wait 30 seconds" gives the name "wait"
      // and the text "30 #".
      if (value[wordLength] && !strchr(value, '#'))
        valueText = std::string(value, wordLength) + " #";
    }
    append(newIniPart(name, *value ? valueText.c_str() : nullptr));
    wznxtr_text(name);
    wznxtr_text(*value ? valueText.c_str() : "(null)");
  }
  fclose(file);
  // append leaves the parts in file order, but find needs them sorted.
  sort();
  populated_ = 1;
  return populated_;
}

void IniFileSet::addNewIniPart(const char* name, const char* value, const char* description) {
  MethodTrace trace("IniFileSet::addNewIniPart");
  bool hasValue = value && *value;
  bool hasDesc = description && *description;
  if (!hasValue && !hasDesc) {
    push(new IniFilePart(name, value));
    return;
  }
  // The NUL is added as a character so that it counts in the length: "80" and "web" give 80, NUL,
  // #web, which is 7 bytes.
  std::string text = hasValue ? std::string(value) + '\0' : std::string();
  text += "#";
  if (hasDesc) text += description;
  push(new IniFilePart(name, text));
}

int IniFileSet::saveIniFile(const char* fileName) const {
  MethodTrace trace("IniFileSet::saveIniFile");
  trace.text("Save to file");
  trace.text(fileName);
  // The temporary file lies in the same directory, so the final rename stays within one file
  // system and replaces the target in one step.
  std::string temporary = std::string(fileName) + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return trace.result(0);
  // mkstemp creates the file for its owner only; this adds read access for the group.
  fchmod(fd, 0640);
  FILE* out = fdopen(fd, "w");
  if (!out) {
    close(fd);
    unlink(temporary.c_str());
    return trace.result(0);
  }
  // Walking moves the set's cursor, so a save must not run inside another walk over the same set.
  auto* self = const_cast<IniFileSet*>(this);
  for (NameValuePair* part = self->getFirst(); part; part = self->getNext()) {
    const char* value = part->getValue();
    const char* desc = part->getDesc();
    // Without a value the text after the name starts with "#", which reads back as description
    // only.
    if (value)
      fprintf(out, "%s %s #%s\n", part->get_oName(), value, desc ? desc : "");
    else if (desc)
      fprintf(out, "%s  #%s\n", part->get_oName(), desc);
    else
      fprintf(out, "%s\n", part->get_oName());
  }
  // The data must reach the disk before the rename makes it the current file.
  bool written = fflush(out) == 0 && !ferror(out) && fsync(fd) == 0;
  // fclose stands first so that it runs even when an earlier step failed.
  written = fclose(out) == 0 && written;
  if (!written || ::rename(temporary.c_str(), fileName) != 0) {
    unlink(temporary.c_str());
    return trace.result(0);
  }
  return trace.result(1);
}
