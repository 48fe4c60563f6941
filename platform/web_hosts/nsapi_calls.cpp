/*
 * Implements the server calls an NSAPI plug-in makes, on top of the HTTP request that NsapiRequest
 * wraps. The constructor copies the request into parameter blocks, and the calls find the wrapper
 * again from the address of its Request or netbuf. Response headers and status gather in the
 * Request until http_start_response sends them once; net_write sends only body bytes, so it must
 * come after. Parameters and returned strings come from malloc or strdup, which is why param_free
 * and system_free release them with free.
 */
#include "nsapi_calls.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace webhost {
namespace {

pb_param* newParam(const char* name, const char* value) {
  pb_param* param = static_cast<pb_param*>(malloc(sizeof(pb_param)));
  param->name = strdup(name);
  param->value = strdup(value);
  return param;
}

// Works only while rq is the first member of NsapiRequest.
NsapiRequest* hostOf(Request* rq) { return reinterpret_cast<NsapiRequest*>(rq); }

}  // namespace

NsapiRequest::NsapiRequest(HttpRequest& request) : http(&request) {
  buffer.sd = request.fd;
  buffer.inbuf = data;
  buffer.maxsize = int(sizeof data);
  // What came with the header is the buffer's first fill.
  size_t first = std::min(request.buffered.size(), sizeof data);
  // With 5000 bytes buffered, 4096 are copied here and bufferedAt becomes 4096; the first
  // netbuf_next then gets the other 904 from readBody. Without moving bufferedAt, the plug-in
  // would see the first bytes twice.
  memcpy(data, request.buffered.data(), first);
  request.bufferedAt = first;
  buffer.cursize = int(first);
  sn.csd = request.fd;
  sn.inbuf = &buffer;
  sn.client = new pblock;
  pblock_nvinsert("ip", request.remoteAddress.c_str(), sn.client);
  rq.vars = new pblock;
  if (!request.authType.empty()) {
    pblock_nvinsert("auth-type", "basic", rq.vars);
    pblock_nvinsert("auth-user", request.user.c_str(), rq.vars);
    pblock_nvinsert("auth-password", request.password.c_str(), rq.vars);
  }
  rq.reqpb = new pblock;
  pblock_nvinsert("method", request.method.c_str(), rq.reqpb);
  // The address goes in without its query, which has an entry of its own only when it is not
  // empty.
  pblock_nvinsert("uri", request.path.c_str(), rq.reqpb);
  pblock_nvinsert("protocol", request.protocol.c_str(), rq.reqpb);
  if (!request.query.empty()) pblock_nvinsert("query", request.query.c_str(), rq.reqpb);
  rq.headers = new pblock;
  for (const auto& [name, value] : request.headers)
    pblock_nvinsert(name.c_str(), value.c_str(), rq.headers);
  rq.srvhdrs = new pblock;
  // A plug-in that wants another type must remove this entry first, because pblock_nvinsert adds a
  // second one beside it.
  pblock_nvinsert("content-type", "text/html", rq.srvhdrs);
  pblock_nvinsert("server", "nsapi_host/1.0", rq.srvhdrs);
  rq.status = 200;
}

NsapiRequest::~NsapiRequest() {
  // Deleting a block frees the parameters still in it; those taken out with _pblock_fr are no
  // longer its concern.
  for (pblock* block : {sn.client, rq.vars, rq.reqpb, rq.headers, rq.srvhdrs}) delete block;
}

}  // namespace webhost

using webhost::hostOf;

pblock::~pblock() {
  for (pb_param* param : entries) param_free(param);
}

extern "C" {

// Writes name="value" pairs with spaces between them and a backslash before quotes and
// backslashes: the value x"y under the name a gives a="x\"y". The string belongs to the caller,
// who releases it with system_free.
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

// Finds the first entry with exactly this name. With remove set, the caller takes ownership and
// must call param_free; otherwise the block still owns the result.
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
  pb_param* param = webhost::newParam(name, value);
  pb->entries.push_back(param);
  return param;
}

// The value points into the header block and is not a copy, so the caller must not free it. Names
// are stored in lower case and must be asked for that way.
int request_header(const char* name, char** value, Session*, Request* rq) {
  pb_param* found = _pblock_fr(name, rq->headers, 0);
  if (!found) return -1;
  *value = found->value;
  return REQ_PROCEED;
}

// Only records the status, so it must be called before http_start_response to have an effect.
int http_status(Session*, Request* rq, int status, const char*) {
  rq->status = status;
  return REQ_PROCEED;
}

int http_start_response(Session* sn, Request* rq) {
  webhost::NsapiRequest* host = hostOf(rq);
  if (host->started) return REQ_PROCEED;
  // Set before sending, so a failed start is not tried again and serveGateway sends no second
  // header.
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
  // Steps back from the buffer member to the structure around it, so only the netbuf inside an
  // NsapiRequest may be passed.
  auto* host = reinterpret_cast<webhost::NsapiRequest*>(
      reinterpret_cast<char*>(buf) - offsetof(webhost::NsapiRequest, buffer));
  long n = webhost::readBody(*host->http, reinterpret_cast<char*>(buf->inbuf),
                             size_t(buf->maxsize), timeout * 1000);
  if (n < 0) return IO_ERROR;
  if (n == 0) return IO_EOF;
  buf->cursize = int(n);
  // The first byte is handed back as the result, so reading from the buffer goes on at position 1.
  // Whatever the buffer held before is overwritten.
  buf->pos = 1;
  return buf->inbuf[0];
}

int log_error(int, const char* func, Session*, Request*, const char* fmt, ...) {
  char text[2048];
  va_list args;
  va_start(args, fmt);
  // Longer messages are cut to 2047 characters.
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  webhost::logLine(std::string("[") + (func ? func : "") + "] " + text);
  return 0;
}

void system_free(void* ptr) { free(ptr); }

}  // extern "C"
