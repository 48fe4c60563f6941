// Public to the configuration program: the browser page that shows, edits and saves the
// gateway's ini files.
#ifndef WZN_CGI_CONFIG_PAGE_H
#define WZN_CGI_CONFIG_PAGE_H

#include <string>

#include "cgi_part.h"
#include "ini_file.h"

// Writes the page through the calling thread's web-server interface; every text taken from a
// file or a form is HTML-escaped.
class ConfigDisplay {
 public:
  ConfigDisplay() = default;
  virtual ~ConfigDisplay() = default;

  long startTable();
  void insertRow(NameValuePair* entry);
  void write_input_field(const char* name, const char* value, const char* hidden);
  void write_checkbox_field(const char* name);
  void write_data_field(const char* text);
  // The rest of the page; the directory a file was found in is not sent, as a save goes to
  // the ini directory whatever a form says.
  void endTable(const char* shownFile, const char* saveName, const char* directory);

 private:
  int rows_ = 0;
};

// Serves only a request of an authenticated user (REMOTE_USER); a save also needs the token the
// page carried. Ini files are bare .ini names in the ini directory, the first directory a form
// may name files in.
class ConfigInterface {
 public:
  ConfigInterface() = default;
  ConfigInterface(const ConfigInterface&) = delete;
  ConfigInterface& operator=(const ConfigInterface&) = delete;
  virtual ~ConfigInterface();

  long Initialize(char* formData);
  void ConfigUI();
  void CreateHTML();
  void Savecfg();
  long createIniPairs();
  void Compare();
  long Validate();
  void OutputMessage(long id, int first, const char* text1, const char* text2);
  const char* getFieldValue(const char* name) const;
  void setIniCFGFile(const char* name);
  const char* getIniCFGFile() const { return iniFile_; }
  int getOperation() const { return operation_; }
  static void stripTrailingBlanks(char* text);

 private:
  bool refuseFileName(const char* name);

  CGIPartSet form_;
  int operation_ = 0;  // 0 none, 1 save, 2 show again, 3 show a file
  char* iniFile_ = nullptr;
  IniFileSet keep_;
  IniFileSet erase_;
  const char* saveAs_ = nullptr;
};

#endif
