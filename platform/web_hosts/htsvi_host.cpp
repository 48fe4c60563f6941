// htsvi_host: a loopback web server that loads an HTSVI plug-in and calls its service function
// for the gateway's addresses, defining the HTSVI calls the plug-in makes.
//   usage: htsvi_host PLUGIN DOCUMENT_ROOT [ERROR_LOG]
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "htsvi_server.h"
#include "http_server.h"

namespace {

constexpr long kUnknownVariable = 4;
constexpr long kWriteFailed = 12;
constexpr int kReadTimeoutMs = 2000;

// One request as the server keeps it; the plug-in's request handle is its address.
struct HostRequest {
  // Not owned; it must outlive this struct.
  webhost::HttpRequest* http;
  std::map<std::string, std::string> variables;  // the CGI variables of the request
  std::vector<std::pair<std::string, std::string>> responseHeaders;
  bool headersSent = false;
  long bodyLeft;  // -1: to the end of input
  bool bodyEnded = false;
};

HostRequest* hostOf(unsigned char* handle) { return reinterpret_cast<HostRequest*>(handle); }

// Builds the variables that HTXTRACT looks up. Query, content and sign-on variables are left out
// when the request has none, so that HTXTRACT reports them as unknown instead of empty.
std::map<std::string, std::string> cgiVariables(const webhost::HttpRequest& http) {
  std::map<std::string, std::string> v{
      {"REQUEST_METHOD", http.method},  {"SCRIPT_NAME", http.path},
      {"SERVER_SOFTWARE", "htsvi_host/1.0"}, {"SERVER_NAME", "127.0.0.1"},
      {"SERVER_PORT", std::to_string(http.serverPort)}, {"SERVER_PROTOCOL", "HTTP/1.0"},
      {"GATEWAY_INTERFACE", "CGI/1.1"}, {"REMOTE_ADDR", http.remoteAddress}};
  if (!http.query.empty()) v["QUERY_STRING"] = http.query;
  if (const std::string* type = http.header("content-type")) v["CONTENT_TYPE"] = *type;
  if (const std::string* length = http.header("content-length")) v["CONTENT_LENGTH"] = *length;
  if (!http.authType.empty()) {
    v["AUTH_TYPE"] = http.authType;
    v["REMOTE_USER"] = http.user;
    v["AUTH_PASS"] = http.password;
  }
  for (const auto& [name, value] : http.headers) {
    // The two content headers already have variables without the HTTP_ prefix. An authorization
    // header is not passed on in raw form, whatever its scheme.
    if (name == "content-type" || name == "content-length" || name == "authorization") continue;
    std::string key = "HTTP_";
    // For example, "user-agent" becomes HTTP_USER_AGENT. When a header is repeated, its last value
    // stays in the map.
    for (char c : name) key += c == '-' ? '_' : char(toupper(static_cast<unsigned char>(c)));
    v[key] = value;
  }
  return v;
}

// Sends the status line and headers once per request. Later calls return true without sending, so
// the first caller's status is the one the client sees. The flag is set before the send, so a
// failed attempt is not repeated.
bool sendHeaders(HostRequest& host, long status) {
  if (host.headersSent) return true;
  host.headersSent = true;
  std::string head = "HTTP/1.0 " + std::to_string(status) + " Gateway\r\n";
  bool typed = false;
  for (const auto& [name, value] : host.responseHeaders) {
    head += name + ": " + value + "\r\n";
    typed = typed || strcasecmp(name.c_str(), "content-type") == 0;
  }
  // A default type, used when the plug-in has set none in any letter case.
  if (!typed) head += "Content-Type: text/plain\r\n";
  head += "Server: htsvi_host/1.0\r\n\r\n";
  return webhost::sendAll(host.http->fd, head.data(), head.size());
}

using ServiceFunction = void (*)(unsigned char*, long*);
// Set by main's bind function before the server starts its threads, which then only read it.
ServiceFunction service = nullptr;

// The host request lives on this stack frame, so the handle is valid only until the service
// function returns. The status counts only when the plug-in wrote nothing, because HTWRITE has by
// then sent the headers with 200. Without a status from the plug-in, an unwritten reply goes out
// as 500.
void serveGateway(webhost::HttpRequest& http) {
  HostRequest host{&http, cgiVariables(http), {}, false, http.contentLength()};
  long status = 500;
  service(reinterpret_cast<unsigned char*>(&host), &status);
  sendHeaders(host, status);
}

}  // namespace

extern "C" {

// Names and values come with lengths and need no terminating zero. A name already present in any
// letter case has its value replaced, so each header is sent once. A call after the first HTWRITE
// no longer reaches the client.
void HTSET(unsigned char* handle, const char* name, long* nameLength, const char* value,
           long* valueLength, long* rc) {
  HostRequest* host = hostOf(handle);
  std::string key(name, size_t(*nameLength)), text(value, size_t(*valueLength));
  for (auto& [existing, old] : host->responseHeaders) {
    if (strcasecmp(existing.c_str(), key.c_str()) == 0) {
      old = text;
      *rc = 0;
      return;
    }
  }
  host->responseHeaders.emplace_back(key, text);
  *rc = 0;
}

void HTWRITE(unsigned char* handle, const char* data, long* length, long* rc) {
  HostRequest* host = hostOf(handle);
  // The first write sends the headers ahead of the data; if that fails, the data is not tried.
  bool sent = sendHeaders(*host, 200) && webhost::sendAll(host->http->fd, data, size_t(*length));
  *rc = sent ? 0 : kWriteFailed;
}

// The value's whole length comes back even when it is larger than the room, as a server may
// report it; only the room is written.
void HTXTRACT(unsigned char* handle, const char* name, long* nameLength, char* value,
              long* valueLength, long* rc) {
  HostRequest* host = hostOf(handle);
  // The lookup is case-sensitive, so the name must be spelled as cgiVariables stores it.
  auto found = host->variables.find(std::string(name, size_t(*nameLength)));
  if (found == host->variables.end()) {
    *valueLength = 0;
    *rc = kUnknownVariable;
    return;
  }
  long room = *valueLength;
  long length = long(found->second.size());
  // No terminating zero is added. A returned length above the room tells the caller that the value
  // was cut.
  memcpy(value, found->second.data(), size_t(std::min(room, length)));
  *valueLength = length;
  *rc = 0;
}

// Fills the buffer over several reads until it is full or the body ends. The end can be reported
// together with data: with 10 bytes declared and room for 8, the first call gives 8 and rc 0, the
// second gives 2 and HTSVI_READ_ENDED. Callers must therefore use the bytes before acting on rc.
void HTREAD(unsigned char* handle, char* buffer, long* length, long* rc) {
  HostRequest* host = hostOf(handle);
  long room = *length, got = 0;
  while (got < room && !host->bodyEnded) {
    // Never asks for more than the declared length, since a client that keeps its connection open
    // would make the read wait for the timeout. A declared length of 0 ends here without touching
    // the socket.
    long want = host->bodyLeft < 0 ? room - got : std::min(room - got, host->bodyLeft);
    if (want == 0) {
      host->bodyEnded = true;
      break;
    }
    long n = webhost::readBody(*host->http, buffer + got, size_t(want), kReadTimeoutMs);
    // A timeout, a closed connection and an error all end the body, and later calls then return 0
    // bytes at once.
    if (n <= 0) {
      host->bodyEnded = true;
      break;
    }
    got += n;
    // The test leaves -1, the unknown length, as it is.
    if (host->bodyLeft > 0) host->bodyLeft -= n;
    if (host->bodyLeft == 0) host->bodyEnded = true;
  }
  *length = got;
  *rc = host->bodyEnded ? HTSVI_READ_ENDED : 0;
}

void HTLOGE(unsigned char*, const char* text, long* length, long* rc) {
  webhost::logLine("[WZNHTSVI] " + std::string(text, size_t(*length)));
  *rc = 0;
}

}  // extern "C"

int main(int argc, char** argv) {
  return webhost::hostMain(
      argc, argv, "WZNHTSVI", [](void* entry) { service = reinterpret_cast<ServiceFunction>(entry); },
      serveGateway);
}
