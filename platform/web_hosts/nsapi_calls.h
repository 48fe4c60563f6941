// The NSAPI calls nsapi_host defines for its plug-in, and the request it keeps around the NSAPI
// structures.
#ifndef WEB_HOSTS_NSAPI_CALLS_H
#define WEB_HOSTS_NSAPI_CALLS_H

#include <vector>

#include "http_server.h"
#include "nsapi_server.h"

// Owns its entries.
struct pblock {
  pblock() = default;
  ~pblock();
  pblock(const pblock&) = delete;
  pblock& operator=(const pblock&) = delete;
  std::vector<pb_param*> entries;
};

namespace webhost {

// The NSAPI view of one HTTP request: its parameter blocks filled from the request, the
// response headers starting with the server's own content type.
struct NsapiRequest {
  explicit NsapiRequest(HttpRequest& request);
  ~NsapiRequest();
  NsapiRequest(const NsapiRequest&) = delete;
  NsapiRequest& operator=(const NsapiRequest&) = delete;

  Request rq{};  // first: the calls find the whole from the Request they are given
  Session sn{};
  netbuf buffer{};
  unsigned char data[4096];
  HttpRequest* http;
  bool started = false;
};

}  // namespace webhost

#endif
