// Public to the gateway's front ends: the gateway's ini files, one entry a line, read into and
// written from a sorted set.
#ifndef WZN_CGI_INI_FILE_H
#define WZN_CGI_INI_FILE_H

#include <cstring>
#include <string>
#include <vector>

#include "name_value_pair.h"

// The stored value text is the value, a NUL, then the description part that holds a "#".
class IniFilePart : public NameValuePair {
 public:
  IniFilePart() = default;
  IniFilePart(const char* name, const char* value) : NameValuePair(name, value) {}
  // A stored value text that may hold the NUL between value and description part.
  IniFilePart(const char* name, const std::string& valueText)
      : NameValuePair(name, strlen(name), valueText.data(), valueText.size()) {}
  IniFilePart(const IniFilePart& other) = default;

  const char* getValue() const override;
  const char* getDesc() const override;
};

class IniFileSet : public NameValuePairSet {
 public:
  IniFileSet() = default;
  virtual ~IniFileSet();
  bool operator==(const IniFileSet&) const { return false; }
  bool operator!=(const IniFileSet&) const { return true; }

  // Reads the file under its name, else along the search of findfileinpath.
  void setIniFileName(const char* name);
  // Reads name (a bare file name) from the first of dirs that holds it; nothing else is searched.
  void setIniFileNameIn(const char* name, const std::vector<std::string>& dirs);
  const char* getIniFileName() const { return name_; }
  const char* getIniFilePath() const { return path_; }
  unsigned long Populated() const { return populated_; }
  unsigned long populate();
  NameValuePair* findPart(const char* name) const { return find(name); }

  // Writes a new file beside the old one and renames it into place, so a failure at any point
  // leaves the old file whole; 0 when the file could not be written.
  int saveIniFile(const char* fileName) const;
  // Keeps the value whole, blanks and "#" included, so the checks before a save see what was
  // given; the NUL between value and description part is put there directly.
  void addNewIniPart(const char* name, const char* value, const char* description);

 private:
  void rename(const char* name);
  unsigned long readFile(FILE* file);

  char* name_ = nullptr;
  char* path_ = nullptr;  // directory of the file found, with its "/"
  unsigned long populated_ = 0;
};

#endif
