// The HTTP/1.0 server the two plug-in hosts share: loopback only, one thread per connection,
// files from a document root, and the gateway's addresses (/wzn-bin/ and *.xkf) handed to the
// host's plug-in.
#ifndef WEB_HOSTS_HTTP_SERVER_H
#define WEB_HOSTS_HTTP_SERVER_H

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace webhost {

struct HttpRequest {
  int fd = -1;
  std::string method, uri, path, query, protocol;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string buffered;  // body bytes read together with the header
  size_t bufferedAt = 0;
  std::string remoteAddress;
  int serverPort = 0;
  // From a Basic authorization header.
  std::string authType, user, password;

  const std::string* header(const std::string& lowerName) const;
  long contentLength() const;  // -1 when none was sent
};

// Sends all of data; false when the peer has gone.
bool sendAll(int fd, const char* data, size_t length);
// Reads body bytes: what came with the header first, then the socket, waiting at most
// timeoutMs; 0 at the end of input, -1 on an error.
long readBody(HttpRequest& request, char* out, size_t room, int timeoutMs);

// Appends a line to the host's error log (standard error when none was named).
void logLine(const std::string& line);

struct HostOptions {
  std::string documentRoot;
  std::string errorLog;
};

// Serves on 127.0.0.1 (an unused port; the port is printed as the first line on standard
// output) until the process is ended.
int serve(const HostOptions& options, const std::function<void(HttpRequest&)>& gateway);

// The main program of a host: "PROGRAM PLUGIN DOCUMENT_ROOT [ERROR_LOG]". Loads the plug-in's
// function (with the environment the gateway expects of a server), hands it to bind, then
// serves with gateway.
int hostMain(int argc, char** argv, const char* function, const std::function<void(void*)>& bind,
             const std::function<void(HttpRequest&)>& gateway);

}  // namespace webhost

#endif
