// nsapi_host: a loopback web server that loads an NSAPI plug-in and calls its service function
// for the gateway's addresses, defining the NSAPI calls the plug-in makes.
//   usage: nsapi_host PLUGIN DOCUMENT_ROOT [ERROR_LOG]

#include "http_server.h"
#include "nsapi_calls.h"

namespace {

using ServiceFunction = int (*)(pblock*, Session*, Request*);
ServiceFunction service = nullptr;

void serveGateway(webhost::HttpRequest& http) {
  webhost::NsapiRequest request(http);
  pblock config;
  service(&config, &request.sn, &request.rq);
  if (!request.started) http_start_response(&request.sn, &request.rq);
}

}  // namespace

int main(int argc, char** argv) {
  return webhost::hostMain(
      argc, argv, "WZNNSAPI", [](void* entry) { service = reinterpret_cast<ServiceFunction>(entry); },
      serveGateway);
}
