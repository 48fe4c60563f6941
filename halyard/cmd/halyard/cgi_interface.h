// Public to the gateway's CGI programs: the web-server interface of a program that a web server
// starts by the CGI conventions, the request in its environment and on its standard input.
#ifndef WZN_FRONT_CGI_INTERFACE_H
#define WZN_FRONT_CGI_INTERFACE_H

#include "web_interface.h"

class CGIInterface : public WebInterface {
 public:
  // Reads the body (through the configuration set it creates) before it returns.
  CGIInterface();
  ~CGIInterface() override;

  char* InterfaceType() override;
  long write_header(const char* name, const char* value) override;
  long write_text(const char* text, long length) override;
  long write_text(const int value) override;
  long CacheContext(Cache* cache, const char* which) override;
  long LogError(char* text) override;
  const char* getInputBuffer() override;

  // The announced length of a body that was not read because it is above the limit; 0 when
  // the body was taken.
  long refusedLength() const { return refusedLength_; }

 private:
  void readBody();
  void endHeaderBlock();

  bool bodyRead_ = false;
  long refusedLength_ = 0;
};

#endif
