/*
 * Decides, around the gateway, which requests and which password may go on. The CGI programs call
 * rejectNonFormPost before they create the interface that reads the body. The interface takes the
 * length from announcedLength, and writeBodyRefusal answers a body above the limit.
 * passAuthAllowed and isPasswordName together settle whether a password value is sent with the
 * server context.
 */
#include "request_front.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configuration_set.h"
#include "web_interface.h"
#include "wznxcs.h"

const char* const ContextName[kContextNameCount] = {
    "AUTH_TYPE",       "AUTH_PASS",        "HTTP_ACCEPT",     "HTTP_ACCEPT_LANGUAGE",
    "HTTP_PRAGMA",     "HTTP_HOST",        "HTTP_REFERER",    "HTTP_USER_AGENT",
    "HTTP_UA_CPU",     "HTTP_UA_OS",       "HTTP_UA_COLOR",   "HTTP_UA_PIXELS",
    "HTTP_RESPONSE",   "HTTP_REASON",      "REQUEST_METHOD",  "SCRIPT_NAME",
    "CONTENT_TYPE",    "CONTENT_LENGTH",   "QUERY_STRING",    "PATH_INFO",
    "PATH_TRANSLATED", "REMOTE_HOST",      "REMOTE_ADDR",     "REMOTE_USER",
    "REMOTE_IDENT",    "SERVER_ROOT",      "SERVER_NAME",     "SERVER_PORT",
    "SERVER_SOFTWARE", "SERVER_PROTOCOL",  "GATEWAY_INTERFACE"};

namespace wzn {
namespace {

constexpr uint32_t kNotFromWebServer = 0x40001022;
constexpr uint32_t kNotPost = 0x40001023;
constexpr uint32_t kNotFormData = 0x40001024;
constexpr uint32_t kBodyTooLarge = 0x40001040;

// Every catalogue text of the front ends fits in the 2000 bytes the gateway's pages allow.
struct Message {
  explicit Message(uint32_t id, int32_t number1 = 0, int32_t number2 = 0) {
    pjtInserts inserts{number1, number2, {{850, nullptr}, {850, nullptr}, {850, nullptr}}};
    wznxGetMessage(id, 0, inserts, 0, text, sizeof text, nullptr, 0, nullptr, 0);
  }
  char text[2000] = "";
};

}  // namespace

long announcedLength(const char* text) {
  // Null counts as 0, and atol stops at the first character that does not belong to the number:
  // "12abc" gives 12.
  long length = text ? atol(text) : 0;
  return length < 0 ? 0 : length;
}

void writeBodyRefusal(WebInterface& wi, long announced) {
  // The message insert is 32 bits wide, so 3000000000 is shown as 2147483647 and does not wrap to
  // a negative number.
  int32_t shown = announced > INT32_MAX ? INT32_MAX : int32_t(announced);
  Message message(kBodyTooLarge, shown, int32_t(kMaxBodyLength));
  wi.write_header("Content-type", "text/html");
  wi.write_text(message.text, long(strlen(message.text)));
  wi.write_text("\n", 1);
}

bool passAuthAllowed(const WebInterface& wi) {
  const ConfigurationSet* settings = wi.getConfigurationSet();
  // A missing configuration set, setting or value ends as a null value and so as false.
  const NameValuePair* setting = settings ? settings->defaultIni().findPart("XKIGwPassAuth") : nullptr;
  const char* value = setting ? setting->getValue() : nullptr;
  return value && strcasecmp(value, "YES") == 0;
}

bool isPasswordName(const char* name) {
  // "password" may stand anywhere in the name, while the other two must match the whole name; case
  // is ignored in all three.
  return name && (strcasecmp(name, "AUTH_PASS") == 0 || strcasestr(name, "password") != nullptr ||
                  strcasecmp(name, "authorization") == 0);
}

bool rejectNonFormPost() {
  const char* method = getenv("REQUEST_METHOD");
  const char* type = getenv("CONTENT_TYPE");
  // Returns early because the comparisons below need both strings to be non-null.
  if (!method || !type) {
    printf("%s\n", Message(kNotFromWebServer).text);
    fflush(stdout);
    return true;
  }
  bool rejected = false;
  if (strcmp(method, "POST") != 0) {
    printf("Content-type:text/html\n\n%s\n", Message(kNotPost).text);
    rejected = true;
  }
  if (strcmp(type, "application/x-www-form-urlencoded") != 0) {
    printf("Content-type:text/plain\n\n%s\n", Message(kNotFormData).text);
    rejected = true;
  }
  fflush(stdout);
  return rejected;
}

}  // namespace wzn
