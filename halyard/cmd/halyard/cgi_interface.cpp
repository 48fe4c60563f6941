/*
 * Speaks CGI for the gateway: the request comes from environment variables and standard input, and
 * the reply goes to standard output, flushed after each write. Headers must be written before
 * text, because the first write_text ends the header block with a blank line and sets
 * textWritten_. The body is fetched while the constructor runs, and getInputBuffer later returns
 * the stored buffer.
 */
#include "cgi_interface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cache.h"
#include "configuration_set.h"
#include "method_trace.h"
#include "request_front.h"

CGIInterface::CGIInterface() {
  MethodTrace trace("CGIInterface::CGIInterface");
  // Created here and not in the base class, because the body is read through the virtual readBody,
  // which resolves to this class only once this constructor runs.
  configurationSet_ = new ConfigurationSet(this);
}

CGIInterface::~CGIInterface() { MethodTrace trace("CGIInterface::~CGIInterface"); }

char* CGIInterface::InterfaceType() { return const_cast<char*>("CGI"); }

long CGIInterface::write_header(const char* name, const char* value) {
  MethodTrace trace("CGIInterface::write_header");
  printf("%s:%s\n", name ? name : "", value ? value : "");
  fflush(stdout);
  headerWritten_ = 1;
  return 1;
}

void CGIInterface::endHeaderBlock() {
  if (textWritten_) return;
  fputc('\n', stdout);
  fflush(stdout);
}

long CGIInterface::write_text(const char* text, long length) {
  MethodTrace trace("CGIInterface::write_text");
  endHeaderBlock();
  // A length of 0 or less means that text ends at its NUL.
  if (length > 0)
    fwrite(text, 1, size_t(length), stdout);
  else if (text && *text)
    fputs(text, stdout);
  fflush(stdout);
  textWritten_ = 1;
  return 1;
}

long CGIInterface::write_text(const int value) {
  MethodTrace trace("CGIInterface::write_text(int)");
  endHeaderBlock();
  printf("%d", value);
  fflush(stdout);
  textWritten_ = 1;
  return 1;
}

long CGIInterface::CacheContext(Cache* cache, const char*) {
  MethodTrace trace("CGIInterface::CacheContext");
  bool passAuth = wzn::passAuthAllowed(*this);
  // An unset variable still sends its name, as in "&REMOTE_USER=", so the entries keep a fixed
  // order.
  for (const char* name : ContextName) {
    *cache << "&" << name << "=";
    trace.text(name);
    if (const char* value = getenv(name)) cacheValue(*cache, name, value, passAuth);
  }
  return 1;
}

long CGIInterface::LogError(char* text) {
  if (text) fputs(text, stderr);
  return 1;
}

const char* CGIInterface::getInputBuffer() {
  MethodTrace trace("CGIInterface::getInputBuffer");
  return bodyOnce();
}

// The body is read until its announced length or the end of input, whichever comes first; the
// stored length counts the NUL put after it.
void CGIInterface::readBody() {
  const char* announced = getenv("CONTENT_LENGTH");
  if (!announced) wznxtr_text("CONTENT_LENGTH not Set!");
  long length = wzn::announcedLength(announced);
  if (refuseAbove(length)) return;
  if (length == 0) {
    LogError(const_cast<char*>("CONTENT_LENGTH is zero"));
    return;
  }
  char text[64];
  snprintf(text, sizeof text, "CONTENT_LENGTH = %ld", length);
  wznxtr_text(text);
  char* body = allocateBody(length);
  if (!body) return;
  size_t read = 0;
  while (read < size_t(length)) {
    size_t n = fread(body + read, 1, size_t(length) - read, stdin);
    // Input that ends early is no error: 40 bytes of an announced 100 are kept as a body of 40.
    if (n == 0) break;
    read += n;
  }
  keepBody(read);
}
