// nsapi_host: a loopback web server that loads an NSAPI plug-in and calls its service function
// for the gateway's addresses, defining the NSAPI calls the plug-in makes.
//   usage: nsapi_host PLUGIN DOCUMENT_ROOT [ERROR_LOG]
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http_server.h"
#include "nsapi_server.h"

struct pblock {
  std::vector<pb_param*> entries;
};

namespace {

pb_param* newParam(const char* name, const char* value) {
  pb_param* param = static_cast<pb_param*>(malloc(sizeof(pb_param)));
  param->name = strdup(name);
  param->value = strdup(value);
  return param;
}

void destroyBlock(pblock* block) {
  for (pb_param* param : block->entries) param_free(param);
  delete block;
}

// What the server keeps of one request beside the NSAPI structures.
struct HostRequest {
  Request rq{};
  Session sn{};
  netbuf buffer{};
  unsigned char data[4096];
  webhost::HttpRequest* http = nullptr;
  bool started = false;
};

HostRequest* hostOf(Request* rq) { return reinterpret_cast<HostRequest*>(rq); }

using ServiceFunction = int (*)(pblock*, Session*, Request*);
ServiceFunction service = nullptr;

void serveGateway(webhost::HttpRequest& http) {
  HostRequest host;
  host.http = &http;
  host.buffer.sd = http.fd;
  host.buffer.inbuf = host.data;
  host.buffer.maxsize = int(sizeof host.data);
  // What came with the header is the buffer's first fill.
  size_t first = std::min(http.buffered.size(), sizeof host.data);
  memcpy(host.data, http.buffered.data(), first);
  http.bufferedAt = first;
  host.buffer.cursize = int(first);
  host.sn.csd = http.fd;
  host.sn.inbuf = &host.buffer;
  host.sn.client = new pblock;
  pblock_nvinsert("ip", http.remoteAddress.c_str(), host.sn.client);
  host.rq.vars = new pblock;
  if (!http.authType.empty()) {
    pblock_nvinsert("auth-type", "basic", host.rq.vars);
    pblock_nvinsert("auth-user", http.user.c_str(), host.rq.vars);
    pblock_nvinsert("auth-password", http.password.c_str(), host.rq.vars);
  }
  host.rq.reqpb = new pblock;
  pblock_nvinsert("method", http.method.c_str(), host.rq.reqpb);
  pblock_nvinsert("uri", http.path.c_str(), host.rq.reqpb);
  pblock_nvinsert("protocol", http.protocol.c_str(), host.rq.reqpb);
  if (!http.query.empty()) pblock_nvinsert("query", http.query.c_str(), host.rq.reqpb);
  host.rq.headers = new pblock;
  for (const auto& [name, value] : http.headers)
    pblock_nvinsert(name.c_str(), value.c_str(), host.rq.headers);
  host.rq.srvhdrs = new pblock;
  pblock_nvinsert("content-type", "text/html", host.rq.srvhdrs);
  pblock_nvinsert("server", "nsapi_host/1.0", host.rq.srvhdrs);
  host.rq.status = 200;
  pblock config;
  service(&config, &host.sn, &host.rq);
  if (!host.started) http_start_response(&host.sn, &host.rq);
  for (pblock* block : {host.sn.client, host.rq.vars, host.rq.reqpb, host.rq.headers,
                        host.rq.srvhdrs})
    destroyBlock(block);
}

}  // namespace

extern "C" {

char* pblock_pblock2str(pblock* pb, char*) {
  if (!pb) return nullptr;
  std::string text;
  for (pb_param* param : pb->entries) {
    if (!text.empty()) text += ' ';
    text += param->name;
    text += "=\"";
    for (const char* c = param->value; *c; ++c) {
      if (*c == '"' || *c == '\\') text += '\\';
      text += *c;
    }
    text += '"';
  }
  return strdup(text.c_str());
}

pb_param* _pblock_fr(const char* name, pblock* pb, int remove) {
  for (auto it = pb->entries.begin(); it != pb->entries.end(); ++it) {
    if (strcmp((*it)->name, name) != 0) continue;
    pb_param* found = *it;
    if (remove) pb->entries.erase(it);
    return found;
  }
  return nullptr;
}

void param_free(pb_param* pp) {
  if (!pp) return;
  free(pp->name);
  free(pp->value);
  free(pp);
}

pb_param* pblock_nvinsert(const char* name, const char* value, pblock* pb) {
  pb_param* param = newParam(name, value);
  pb->entries.push_back(param);
  return param;
}

int request_header(const char* name, char** value, Session*, Request* rq) {
  pb_param* found = _pblock_fr(name, rq->headers, 0);
  if (!found) return -1;
  *value = found->value;
  return REQ_PROCEED;
}

int http_status(Session*, Request* rq, int status, const char*) {
  rq->status = status;
  return REQ_PROCEED;
}

int http_start_response(Session* sn, Request* rq) {
  HostRequest* host = hostOf(rq);
  if (host->started) return REQ_PROCEED;
  host->started = true;
  std::string head = "HTTP/1.0 " + std::to_string(rq->status) + " Gateway\r\n";
  for (pb_param* param : rq->srvhdrs->entries)
    head += std::string(param->name) + ": " + param->value + "\r\n";
  head += "\r\n";
  return webhost::sendAll(sn->csd, head.data(), head.size()) ? REQ_PROCEED : IO_ERROR;
}

int net_write(int sd, const char* buf, int sz) {
  return webhost::sendAll(sd, buf, size_t(sz)) ? sz : IO_ERROR;
}

int netbuf_next(netbuf* buf, int timeout) {
  HostRequest* host = reinterpret_cast<HostRequest*>(
      reinterpret_cast<char*>(buf) - offsetof(HostRequest, buffer));
  long n = webhost::readBody(*host->http, reinterpret_cast<char*>(buf->inbuf),
                             size_t(buf->maxsize), timeout * 1000);
  if (n < 0) return IO_ERROR;
  if (n == 0) return IO_EOF;
  buf->cursize = int(n);
  buf->pos = 1;
  return buf->inbuf[0];
}

int log_error(int, const char* func, Session*, Request*, const char* fmt, ...) {
  char text[2048];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  webhost::logLine(std::string("[") + (func ? func : "") + "] " + text);
  return 0;
}

void system_free(void* ptr) { free(ptr); }

}  // extern "C"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s PLUGIN DOCUMENT_ROOT [ERROR_LOG]\n", argv[0]);
    return 2;
  }
  service = reinterpret_cast<ServiceFunction>(webhost::loadPlugin(argv[1], "WZNNSAPI"));
  return webhost::serve({argv[2], argc == 4 ? argv[3] : ""}, serveGateway);
}
