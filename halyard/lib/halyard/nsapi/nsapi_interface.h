// Internal header of the NSAPI plug-in: the web-server interface of a request served inside a
// server that speaks the Netscape server API, on the server's thread.
#ifndef WZN_NSAPI_NSAPI_INTERFACE_H
#define WZN_NSAPI_NSAPI_INTERFACE_H

#include <cstdint>

#include "nsapi_server.h"
#include "front_interface.h"

class NSAPIInterface : public FrontInterface {
 public:
  NSAPIInterface(pblock* pb, Session* sn, Request* rq);
  ~NSAPIInterface() override;

  char* InterfaceType() override;
  long write_header(const char* name, const char* value) override;
  long write_text(const char* text, long length) override;
  long write_text(const int value) override;
  long CacheContext(Cache* cache, const char* which) override;
  long LogError(char* text) override;
  const char* getInputBuffer() override;

  int32_t GetRC();

 private:
  void readBody() override;
  void startResponse();
  void cacheBlock(Cache& cache, pblock* block, bool passAuth);

  pblock* pb_;
  Session* sn_;
  Request* rq_;
  int32_t rc_ = 0;
};

// Takes up to n bytes of the client's input into buffer and ends it with a NUL (buffer holds
// n + 1 bytes); stops early at the end of the stream. Every byte value is data.
unsigned long readchars(char* buffer, netbuf* buf, unsigned long n);

#endif
