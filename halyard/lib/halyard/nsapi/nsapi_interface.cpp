/*
 * Carries out the web-interface operations of one request through the Netscape server API, using
 * the parameter block, session and request given at construction. Headers collect in the request's
 * srvhdrs block and are sent by the first write_text, so they have to be set before it.
 * CacheContext copies the server's parameter blocks into the cache by way of their text form, and
 * the request body is taken from the session's input buffer by readchars.
 */
#include "nsapi_interface.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "block_text.h"
#include "cache.h"
#include "configuration_set.h"
#include "method_trace.h"
#include "request_front.h"

NSAPIInterface::NSAPIInterface(pblock* pb, Session* sn, Request* rq) : pb_(pb), sn_(sn), rq_(rq) {
  MethodTrace trace("NSAPIInterface::NSAPIInterface(pb,sess,rq)");
  configurationSet_ = new ConfigurationSet(this);
}

NSAPIInterface::~NSAPIInterface() { MethodTrace trace("NSAPIInterface::~NSAPIInterface"); }

char* NSAPIInterface::InterfaceType() { return const_cast<char*>("NSAPI"); }

int32_t NSAPIInterface::GetRC() {
  MethodTrace trace("NSAPIInterface::GetRC");
  return trace.result(rc_);
}

// A header the server already holds for the response is replaced, any other is added, so
// cookies and redirections reach the browser.
long NSAPIInterface::write_header(const char* name, const char* value) {
  MethodTrace trace("NSAPIInterface::write_header");
  std::string lower(name ? name : "");
  // Lower case lets the lookup below find a header set earlier in another spelling. The cast
  // matters because tolower is undefined for negative values other than EOF.
  for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  trace.text(lower.c_str());
  trace.text(value);
  if (pb_param* old = _pblock_fr(lower.c_str(), rq_->srvhdrs, 1)) param_free(old);
  pblock_nvinsert(lower.c_str(), value ? value : "", rq_->srvhdrs);
  headerWritten_ = 1;
  return 1;
}

void NSAPIInterface::startResponse() {
  // The flag is set by the write_text methods after they call this, so the status and headers go
  // out once, ahead of the first data.
  if (textWritten_) return;
  http_status(sn_, rq_, 200, nullptr);
  http_start_response(sn_, rq_);
}

long NSAPIInterface::write_text(const char* text, long length) {
  MethodTrace trace("NSAPIInterface::write_text");
  startResponse();
  size_t n = length > 0 ? size_t(length) : text ? strlen(text) : 0;
  // Empty text still starts the response but skips net_write and returns 1; otherwise the result
  // is what net_write returns.
  long result = n ? net_write(sn_->csd, text, int(n)) : 1;
  textWritten_ = 1;
  return result;
}

long NSAPIInterface::write_text(const int value) {
  MethodTrace trace("NSAPIInterface::write_text(int)");
  startResponse();
  char text[16];
  int n = snprintf(text, sizeof text, "%d", value);
  textWritten_ = 1;
  return net_write(sn_->csd, text, n);
}

void NSAPIInterface::cacheBlock(Cache& cache, pblock* block, bool passAuth) {
  char* text = block ? pblock_pblock2str(block, nullptr) : nullptr;
  if (!text) {
    wznxtr_text("no pblockbuf returned");
    return;
  }
  std::vector<wzn::BlockEntry> entries = wzn::parseBlockText(text);
  // The entries hold copies of their names and values, so the server's string can be released
  // here, with the server's own function.
  system_free(text);
  std::string traced;
  for (const wzn::BlockEntry& entry : entries) {
    // The trace shows a password entry with an empty value; the cache loop below hands the real
    // value to cacheValue together with passAuth.
    bool secret = wzn::isPasswordName(entry.name.c_str());
    traced += entry.name + "=\"" + (secret ? "" : entry.value) + "\" ";
  }
  wznxtr_text(traced.c_str());
  for (const wzn::BlockEntry& entry : entries) {
    cache << "&";
    cacheValue(cache, "", entry.name.c_str(), false);  // a name is no secret
    cache << "=";
    cacheValue(cache, entry.name.c_str(), entry.value.c_str(), passAuth);
  }
}

long NSAPIInterface::CacheContext(Cache* cache, const char*) {
  MethodTrace trace("NSAPIInterface::CacheContext");
  bool passAuth = wzn::passAuthAllowed(*this);
  // A null block is skipped with a trace line, but sn_ and rq_ are dereferenced here and must not
  // be null.
  for (pblock* block : {pb_, sn_->client, rq_->vars, rq_->reqpb, rq_->headers, rq_->srvhdrs})
    cacheBlock(*cache, block, passAuth);
  return 1;
}

long NSAPIInterface::LogError(char* text) {
  log_error(LOG_WARN, "WZNNSAPI", sn_, rq_, "%s", text ? text : "");
  return 1;
}

const char* NSAPIInterface::getInputBuffer() {
  MethodTrace trace("NSAPIInterface::getInputBuffer");
  return bodyOnce();
}

void NSAPIInterface::readBody() {
  char* announced = nullptr;
  // The server sets the pointer only when it answers REQ_PROCEED, so it is put back to null on any
  // other answer.
  if (request_header("content-length", &announced, sn_, rq_) != REQ_PROCEED) announced = nullptr;
  long length = wzn::announcedLength(announced);
  if (refuseAbove(length)) return;
  // Without an announced length no body is read at all, unlike the HTSVI interface, which then
  // tries up to 4096 bytes.
  if (length == 0) {
    LogError(const_cast<char*>("Content-length appears to be 0"));
    return;
  }
  char* body = allocateBody(length);
  if (!body) return;
  unsigned long read = readchars(body, sn_->inbuf, static_cast<unsigned long>(length));
  // A short body is logged but kept, with the count that really arrived.
  if (read < static_cast<unsigned long>(length)) {
    char text[96];
    snprintf(text, sizeof text, "Content Length = %ld, CharsRead = %ld", length, long(read));
    LogError(text);
  }
  keepBody(read);
}

unsigned long readchars(char* buffer, netbuf* buf, unsigned long n) {
  unsigned long count = 0;
  while (buf && count < n) {
    // Buffered bytes are taken first, then netbuf_next refills and returns the first new byte:
    // with pos 3 and cursize 5, two bytes come from the buffer before a refill. The bytes are
    // unsigned, so 0xFF arrives as 255 and only the end or an error is negative.
    int c = buf->pos < buf->cursize ? buf->inbuf[buf->pos++] : netbuf_next(buf, 1);
    if (c < 0) break;
    buffer[count++] = char(c);
  }
  // The NUL goes at buffer[count], at most index n. A null buf leaves an empty text and a count of
  // 0.
  buffer[count] = '\0';
  return count;
}
