// Public to the gateway's CGI programs: the web-server interface of a program that a web server
// starts by the CGI conventions, the request in its environment and on its standard input.
#ifndef WZN_FRONT_CGI_INTERFACE_H
#define WZN_FRONT_CGI_INTERFACE_H

#include "front_interface.h"

class CGIInterface : public FrontInterface {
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

 private:
  void readBody() override;
  void endHeaderBlock();
};

#endif
