// Public to the gateway's front ends: every setting of one request, from the form, a user ini
// file the form names, or wzn.ini.
#ifndef WZN_CGI_CONFIGURATION_SET_H
#define WZN_CGI_CONFIGURATION_SET_H

#include <string>
#include <vector>

#include "cgi_part.h"
#include "ini_file.h"

class WebInterface;

class ConfigurationSet {
 public:
  explicit ConfigurationSet(WebInterface* wi);
  ConfigurationSet();
  ConfigurationSet(const ConfigurationSet&);
  ConfigurationSet& operator=(const ConfigurationSet&) { return *this; }
  virtual ~ConfigurationSet() = default;
  bool operator==(const ConfigurationSet&) const { return false; }
  bool operator!=(const ConfigurationSet&) const { return true; }

  // The first valid pair of the form (for the keys a form may set), the user ini file and
  // wzn.ini; null when none has one.
  // The pair is the source's own (a form field or an ini entry); use its virtual operations.
  NameValuePair* findPart(const char* name) const;
  int validValue(const NameValuePair* pair) const;

  const CGIPartSet& formFields() const { return form_; }
  const IniFileSet& defaultIni() const { return defaultIni_; }
  const IniFileSet& userIni() const { return userIni_; }
  bool hasUserIni() const { return userIniNamed_ != 0; }
  // The keys a form may set, and the directories a file named by a form may come from; both
  // are read from wzn.ini alone.
  bool formMaySet(const char* name) const;
  const std::vector<std::string>& fileDirectories() const { return fileDirs_; }
  // True when the pair findPart gave is a field of the form, whose file names are confined.
  bool isFormField(const NameValuePair* pair) const;

 private:
  void readSafeFormSettings();

  CGIPartSet form_;
  IniFileSet defaultIni_;
  IniFileSet userIni_;
  int userIniNamed_ = 0;
  const char* inputBuffer_ = nullptr;
  unsigned long inputLength_ = 0;
  std::vector<std::string> formKeys_;
  std::vector<std::string> fileDirs_;
};

#endif
