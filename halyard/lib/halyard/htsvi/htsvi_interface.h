// Internal header of the HTSVI plug-in: the web-server interface of a request served inside a
// server offering the HTSVI plug-in interface, on the server's thread.
#ifndef WZN_HTSVI_HTSVI_INTERFACE_H
#define WZN_HTSVI_HTSVI_INTERFACE_H

#include <string>

#include "front_interface.h"

class HTSVIInterface : public FrontInterface {
 public:
  explicit HTSVIInterface(unsigned char* handle);
  ~HTSVIInterface() override;

  char* InterfaceType() override;
  long write_header(const char* name, const char* value) override;
  long write_text(const char* text, long length) override;
  long write_text(const int value) override;
  long CacheContext(Cache* cache, const char* which) override;
  long LogError(char* text) override;
  const char* getInputBuffer() override;

  // The value of a request variable, at most room bytes of it; rc is the server's code.
  std::string extract(const char* name, long room, long& rc);

 private:
  void readBody() override;
  long write(const char* text, long n);

  unsigned char* handle_;
};

#endif
