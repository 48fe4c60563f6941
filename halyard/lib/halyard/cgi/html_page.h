// Public to the gateway's front ends: pages copied from template files, the timed-out page with
// its re-poll fields, and the failure page.
#ifndef WZN_CGI_HTML_PAGE_H
#define WZN_CGI_HTML_PAGE_H

#include <cstdio>

#include "xkc.h"

class WebInterface;

class HTMLPage {
 public:
  HTMLPage() = default;
  explicit HTMLPage(char* file);
  HTMLPage(const HTMLPage& other);
  HTMLPage& operator=(const HTMLPage& other);
  virtual ~HTMLPage();
  bool operator==(const HTMLPage& other) const;
  bool operator!=(const HTMLPage& other) const { return !(*this == other); }

  const char* get_HTMLSourceFile() const { return file_; }
  void set_HTMLSourceFile(char* const file);
  void setHTMLSourceFileName(const char* file);
  // A template named by a form is a bare .htm or .html name, read only from the directories a
  // form may name files in.
  void setNamedByForm(bool byForm) { namedByForm_ = byForm; }

  virtual long writeToStdout();

 protected:
  FILE* openTemplate() const;

 private:
  char* file_ = nullptr;
  bool namedByForm_ = false;
};

class StatusPage : public HTMLPage {
 public:
  StatusPage() = default;
  StatusPage(char* file, XKMD* status, char* replyQueue, char* queueManager);
  StatusPage(const StatusPage& other) = default;
  StatusPage& operator=(const StatusPage& other) = default;
  bool operator==(const StatusPage& other) const;
  bool operator!=(const StatusPage& other) const { return !(*this == other); }

  long writeToStdout() override;
  void insertHiddenStuff();
  const XKMD* get_statusOfMessage() const { return status_; }
  void set_statusOfMessage(XKMD* const status) { status_ = status; }

 private:
  XKMD* status_ = nullptr;
  char* replyQueue_ = nullptr;
  char* queueManager_ = nullptr;
};

class wznFailure : public HTMLPage {
 public:
  wznFailure();
  wznFailure(const wznFailure& other) = default;
  wznFailure& operator=(const wznFailure& other) = default;

  virtual void Bang(unsigned short component, unsigned short function, long probe, long insert1,
                    long insert2, char* comment1, char* comment2, char* comment3, void* area,
                    unsigned short areaLength, char* areaName);
};

// One hidden INPUT field on a line of its own; name and value are HTML-escaped.
void WrtHiddenVal(const char* name, const char* value, WebInterface* wi);
void btox(char* out, const unsigned char* in, int n);
void xtob(unsigned char* out, const char* in, int n);
char HexCharToInt(char c);

#endif
