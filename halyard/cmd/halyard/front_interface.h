// Public to the gateway's programs and plug-ins: what the web-server interfaces of the CGI
// programs and the plug-ins have alike: a body read once, the refusal of one above the limit,
// the values of the server context, and the end of what the interface owns.
#ifndef WZN_FRONT_FRONT_INTERFACE_H
#define WZN_FRONT_FRONT_INTERFACE_H

#include "web_interface.h"

class Cache;

class FrontInterface : public WebInterface {
 public:
  // Frees the configuration set and the body.
  ~FrontInterface() override;

  // The announced length of a body that was not read because it is above the limit; 0 when
  // the body was taken.
  long refusedLength() const { return refusedLength_; }

 protected:
  // Reads the body on the first call; the body, or null when there is none.
  const char* bodyOnce();
  // Reads the body into inputBuffer_ and inputLength_ (the NUL after it counted).
  virtual void readBody() = 0;
  // True, and the body is not to be read, when the announced length is above the limit.
  bool refuseAbove(long announced);
  // A buffer of length + 1 bytes for the body, or null.
  char* allocateBody(long length);
  // Ends the body after its bytes read and stores its length.
  void keepBody(unsigned long bytesRead);

  // Appends the URL-encoded value of a context entry to the cache and traces it; the value of a
  // password entry is sent only when passAuth is set and is never traced.
  static void cacheValue(Cache& cache, const char* name, const char* value, bool passAuth);

 private:
  bool bodyRead_ = false;
  long refusedLength_ = 0;
};

#endif
