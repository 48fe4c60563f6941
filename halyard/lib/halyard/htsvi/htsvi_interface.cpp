/*
 * Carries out the web-interface operations of one request through the HT* calls of an HTSVI
 * server, using the handle given at construction. Headers, response data and log lines go straight
 * to the server, while request variables come back through extract, which serves both CacheContext
 * and readBody. Failures are reported by return code and in the server's log.
 */
#include "htsvi_interface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cache.h"
#include "configuration_set.h"
#include "htsvi_server.h"
#include "method_trace.h"
#include "request_front.h"

namespace {
constexpr long kValueRoom = 500;
constexpr long kLengthRoom = 32;
constexpr long kUnannouncedRead = 4096;
}  // namespace

HTSVIInterface::HTSVIInterface(unsigned char* handle) : handle_(handle) {
  MethodTrace trace("HTSVIInterface::HTSVIInterface(handle)");
  configurationSet_ = new ConfigurationSet(this);
}

HTSVIInterface::~HTSVIInterface() { MethodTrace trace("HTSVIInterface::~HTSVIInterface"); }

char* HTSVIInterface::InterfaceType() { return const_cast<char*>("HTSVI"); }

long HTSVIInterface::write_header(const char* name, const char* value) {
  MethodTrace trace("HTSVIInterface::write_header");
  // A null name or value is sent as empty text. The lengths need variables of their own because
  // the server takes them by address.
  long nameLength = long(strlen(name ? name : ""));
  long valueLength = long(strlen(value ? value : ""));
  long rc = 0;
  HTSET(handle_, name ? name : "", &nameLength, value ? value : "", &valueLength, &rc);
  if (rc != 0) LogError(const_cast<char*>("WZNHTSVI:Set failed"));
  headerWritten_ = 1;
  return trace.result(rc);
}

long HTSVIInterface::write(const char* text, long n) {
  long rc = 0;
  // Nothing to write means no server call and a result of 0, yet the response still counts as
  // having text.
  if (n > 0) {
    HTWRITE(handle_, text, &n, &rc);
    if (rc != 0) LogError(const_cast<char*>("WZNHTSVI:Write failed"));
  }
  textWritten_ = 1;
  return rc;
}

long HTSVIInterface::write_text(const char* text, long length) {
  MethodTrace trace("HTSVIInterface::write_text");
  // A length of 0 or less means that text ends with a NUL and is measured here; a null text then
  // counts as empty.
  return trace.result(write(text, length > 0 ? length : text ? long(strlen(text)) : 0));
}

long HTSVIInterface::write_text(const int value) {
  MethodTrace trace("HTSVIInterface::write_text(int)");
  // The longest value, -2147483648, takes 11 characters and the NUL.
  char text[16];
  int n = snprintf(text, sizeof text, "%d", value);
  return trace.result(write(text, n));
}

// No more of a value is used than the room offered, whatever length the server reports.
std::string HTSVIInterface::extract(const char* name, long room, long& rc) {
  std::vector<char> value(size_t(room), '\0');
  long nameLength = long(strlen(name));
  // length goes in as the room and comes back as the value's length. With a room of 32, a reported
  // 40 is cut to 32 and a negative length gives an empty value.
  long length = room;
  rc = 0;
  HTXTRACT(handle_, name, &nameLength, value.data(), &length, &rc);
  if (length < 0) length = 0;
  if (length > room) length = room;
  return std::string(value.data(), size_t(length));
}

long HTSVIInterface::CacheContext(Cache* cache, const char*) {
  MethodTrace trace("HTSVIInterface::CacheContext");
  bool passAuth = wzn::passAuthAllowed(*this);
  long rc = 0;
  for (const char* name : ContextName) {
    // The name is written to the cache before the outcome is tested, so a variable that can't be
    // had still appears there, with nothing after its "=".
    std::string value = extract(name, kValueRoom, rc);
    *cache << "&" << name << "=";
    trace.text(name);
    // The code is tested as well as the text: if a failed call leaves the length untouched,
    // extract returns a full room of NUL bytes, which is not empty.
    if (rc != 0 || value.empty()) {
      char text[120];
      snprintf(text, sizeof text, "WZNHTSVI: Extract of %s failed rc=%ld", name, rc);
      trace.text(text);
      continue;
    }
    cacheValue(*cache, name, value.c_str(), passAuth);
  }
  // extract resets rc on each call, so the result tells only how the last name fared.
  return trace.result(rc);
}

long HTSVIInterface::LogError(char* text) {
  const char* line = text ? text : "";
  long length = long(strlen(line));
  long rc = 0;
  HTLOGE(handle_, line, &length, &rc);
  wznxtr_text(line);
  return rc;
}

const char* HTSVIInterface::getInputBuffer() {
  MethodTrace trace("HTSVIInterface::getInputBuffer");
  return bodyOnce();
}

// Reads until the announced length or the end of the body, whichever comes first; with no
// length announced, up to 4096 bytes.
void HTSVIInterface::readBody() {
  long rc = 0;
  std::string announced = extract("CONTENT_LENGTH", kLengthRoom, rc);
  wznxtr_text(announced.c_str());
  long length = wzn::announcedLength(announced.c_str());
  // A refused length returns before any memory is requested for the body.
  if (refuseAbove(length)) return;
  if (length == 0) {
    LogError(const_cast<char*>("WZNHTSVI:CONTENT_LENGTH appears to be 0"));
    length = kUnannouncedRead;
  }
  char* body = allocateBody(length);
  if (!body) return;
  long total = 0;
  rc = 0;
  // HTREAD may deliver the body in pieces: for a length of 10, reads of 6 and 4 bring total to 6
  // and then 10. Bytes that arrive together with a non-zero code are still counted, because the
  // code is looked at only after total has grown.
  while (total < length && rc == 0) {
    long room = length - total;
    HTREAD(handle_, body + total, &room, &rc);
    if (room <= 0) break;
    // The count added is capped at the room left, so total can't pass length whatever the server
    // reports.
    total += room < length - total ? room : length - total;
  }
  if (rc != HTSVI_READ_ENDED) {
    char text[64];
    snprintf(text, sizeof text, "WZNHTSVI:Read RC=%ld", rc);
    LogError(text);
  }
  keepBody(static_cast<unsigned long>(total));
  wznxtr_text(body);
}
