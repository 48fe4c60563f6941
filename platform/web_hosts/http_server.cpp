/*
 * Accepts loopback connections and gives each a detached thread that parses the header, then
 * passes the request to the gateway callback or answers with a file. Body bytes that arrive with
 * the header stay in the request, and readBody hands them out before it reads the socket. The log
 * path is shared by the threads; it is set before the first one starts, and a mutex keeps their
 * log lines apart. hostMain must bind the plug-in's function before it calls serve, because a
 * request may need it at once.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace webhost {
namespace {

constexpr size_t kMaxHeader = 64 * 1024;
constexpr int kHeaderTimeoutMs = 10000;

std::mutex logMutex;
std::string logPath;

// The cast matters: tolower is undefined for negative char values other than EOF.
std::string lower(std::string text) {
  for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Each character adds 6 bits, and a byte is taken off the top once 8 are waiting. "QTpi" gives 16,
// 19, 41, 34: after two characters 12 bits are held, the upper 8 are 65 ("A") and 4 remain; the
// whole text gives "A:b". Decoding stops at "=" or any other character outside the alphabet,
// keeping what it has.
std::string base64Decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    size_t v = alphabet.find(c);
    if (v == std::string::npos) break;
    bits = (bits << 6) | unsigned(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Collects input until the blank line, then splits it up. Returns false on a timeout, a closed
// connection, an oversized header or a request line without method and address. A missing protocol
// is accepted and stays empty.
bool readHeader(HttpRequest& request) {
  std::string data;
  char chunk[4096];
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    // Tested before each read, so the data can pass the limit by up to one chunk.
    if (data.size() > kMaxHeader) return false;
    pollfd p{request.fd, POLLIN, 0};
    if (poll(&p, 1, kHeaderTimeoutMs) <= 0) return false;
    ssize_t n = recv(request.fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    data.append(chunk, size_t(n));
  }
  // The read may have run past the blank line; those bytes are the start of the body and cannot be
  // received again.
  request.buffered = data.substr(end + 4);
  std::istringstream lines(data.substr(0, end));
  std::string line;
  std::getline(lines, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream first(line);
  first >> request.method >> request.uri >> request.protocol;
  if (request.method.empty() || request.uri.empty()) return false;
  size_t question = request.uri.find('?');
  // Without a question mark the position is npos, and substr then takes the whole address.
  request.path = request.uri.substr(0, question);
  if (question != std::string::npos) request.query = request.uri.substr(question + 1);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value = line.find_first_not_of(' ', colon + 1);
    // Names are stored in lower case because header() compares them exactly. Spaces before the
    // value are dropped, those after it kept.
    request.headers.emplace_back(lower(line.substr(0, colon)),
                                 value == std::string::npos ? "" : line.substr(value));
  }
  if (const std::string* auth = request.header("authorization")) {
    // Six characters cover the scheme and its space. Other schemes leave authType empty, which the
    // hosts read as no sign-on.
    if (lower(auth->substr(0, 6)) == "basic ") {
      std::string pair = base64Decode(auth->substr(6));
      size_t colon = pair.find(':');
      request.authType = "Basic";
      // The first colon divides the pair, so a password may contain colons. With no colon,
      // everything is the user name.
      request.user = pair.substr(0, colon);
      if (colon != std::string::npos) request.password = pair.substr(colon + 1);
    }
  }
  return true;
}

void sendStatus(int fd, int status, const char* text, const std::string& body) {
  std::string reply = "HTTP/1.0 " + std::to_string(status) + " " + text +
                      "\r\nContent-Type: text/plain\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
  sendAll(fd, reply.data(), reply.size());
}

const char* contentType(const std::string& path) {
  if (path.ends_with(".html") || path.ends_with(".htm")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  return "text/plain";
}

void serveFile(const HostOptions& options, HttpRequest& request) {
  // The path is appended to the document root as it stands, so it must begin with a slash, and two
  // dots in a row are refused anywhere, even in "/a..b".
  if (request.method != "GET" || request.path.find("..") != std::string::npos ||
      request.path.empty() || request.path[0] != '/') {
    sendStatus(request.fd, 404, "Not Found", "not found\n");
    return;
  }
  std::string path = options.documentRoot + (request.path == "/" ? "/index.html" : request.path);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    sendStatus(request.fd, 404, "Not Found", "not found\n");
    return;
  }
  std::stringstream content;
  content << file.rdbuf();
  std::string body = content.str();
  std::string reply = std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + contentType(path) +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  sendAll(request.fd, reply.data(), reply.size());
}

// What the client still sends is read and dropped until it closes, so that closing never
// resets the connection before the client has read the reply.
void drain(int fd) {
  char chunk[4096];
  // At most 256 reads of 4096 bytes, or 1 MiB, so a client that keeps sending cannot hold the
  // thread forever.
  for (int rounds = 0; rounds < 256; ++rounds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0 || recv(fd, chunk, sizeof chunk, 0) <= 0) return;
  }
}

// Tested before files are, so a file ending in .xkf in the document root is not served as a file.
bool isGatewayAddress(const std::string& path) {
  return path.starts_with("/wzn-bin/") || path.ends_with(".xkf");
}

}  // namespace

// Returns the first match. The pointer leads into the headers vector and holds only while that is
// unchanged.
const std::string* HttpRequest::header(const std::string& lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return &value;
  return nullptr;
}

// Text that is not a number counts as 0, because atol returns that.
long HttpRequest::contentLength() const {
  const std::string* value = header("content-length");
  return value ? atol(value->c_str()) : -1;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE.
bool sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= size_t(n);
  }
  return true;
}

long readBody(HttpRequest& request, char* out, size_t room, int timeoutMs) {
  // Buffered bytes are returned alone, even when there is room for more, so callers must loop to
  // fill a buffer.
  if (request.bufferedAt < request.buffered.size()) {
    size_t n = std::min(room, request.buffered.size() - request.bufferedAt);
    memcpy(out, request.buffered.data() + request.bufferedAt, n);
    request.bufferedAt += n;
    return long(n);
  }
  pollfd p{request.fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return 0;
  ssize_t n = recv(request.fd, out, room, 0);
  return n < 0 ? -1 : long(n);
}

void logLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex);
  // The file is opened for each line; if that fails, the line goes to standard error.
  FILE* f = logPath.empty() ? nullptr : fopen(logPath.c_str(), "a");
  fprintf(f ? f : stderr, "%s\n", line.c_str());
  if (f) fclose(f);
}

int serve(const HostOptions& options, const std::function<void(HttpRequest&)>& gateway) {
  logPath = options.errorLog;
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, which makes the system choose one; getsockname then fetches it for the
  // output.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    perror("listen");
    return 1;
  }
  int port = ntohs(address.sin_port);
  printf("%d\n", port);
  // Standard output is block-buffered on a pipe, so a parent process would otherwise wait for the
  // port.
  fflush(stdout);
  while (true) {
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    // The references stay valid because the accept loop never returns. The connection's own values
    // are copied, as the next round replaces them.
    std::thread([fd, port, remote = std::string(text), &options, &gateway] {
      HttpRequest request;
      request.fd = fd;
      request.serverPort = port;
      request.remoteAddress = remote;
      if (!readHeader(request))
        sendStatus(fd, 400, "Bad Request", "bad request\n");
      else if (isGatewayAddress(request.path))
        gateway(request);
      else
        serveFile(options, request);
      // Ending the output first lets a client that reads to the end of the reply finish and close,
      // which in turn ends the drain.
      shutdown(fd, SHUT_WR);
      drain(fd);
      close(fd);
    }).detach();
  }
}

namespace {

void* loadPlugin(const char* path, const char* function) {
  // The client library leaves a program's signal handling alone when it is asked to.
  setenv("UYL_APPL_HANDLE_SIGNALS", "1", 1);
  signal(SIGPIPE, SIG_IGN);
  // RTLD_NOW makes an unresolved symbol fail here, at the start, and not in the middle of a
  // request.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  void* entry = library ? dlsym(library, function) : nullptr;
  if (!entry) {
    fprintf(stderr, "cannot load %s from %s: %s\n", function, path, dlerror());
    exit(2);
  }
  return entry;
}

}  // namespace

int hostMain(int argc, char** argv, const char* function, const std::function<void(void*)>& bind,
             const std::function<void(HttpRequest&)>& gateway) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s PLUGIN DOCUMENT_ROOT [ERROR_LOG]\n", argv[0]);
    return 2;
  }
  bind(loadPlugin(argv[1], function));
  // The temporary options last until serve returns, so the threads can refer to them.
  return serve({argv[2], argc == 4 ? argv[3] : ""}, gateway);
}

}  // namespace webhost
