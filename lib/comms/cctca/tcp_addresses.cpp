// Names and addresses of TCP partners.
#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>

#include "return_codes.h"
#include "tcp_common.h"
#include "tcp_conversation.h"
#include "trace.h"

namespace {

using namespace xk::tcp;

// Turns partner names into text for messages and into plain addresses for use.
// cciTcpGetNameandAddress completes whichever half it is given to "name (address)" and leaves the
// text alone when a lookup fails, whereas cciTcpGetUniversalAddress reduces a name to its dotted
// address and reports a failure. Both rewrite the caller's buffer in place, working from a copy
// made by cutText.
constexpr size_t kNameFits = 260;

// The text up to its first blank (and, when asked, its first '('), NUL-terminated.
void cutText(const char* in, size_t width, char (&out)[ccxPARTNER_ADDRESS_SIZE], bool atParen) {
  size_t n = 0;
  while (n < width && n < sizeof out - 1 && in[n] != '\0' && in[n] != ' ' &&
         !(atParen && in[n] == '('))
    ++n;
  memcpy(out, in, n);
  out[n] = '\0';
}

// The output is written only when the lookup succeeds.
bool lookupAddress(const CONV* conv, const char* host, char (&dotted)[INET_ADDRSTRLEN]) {
  in_addr address;
  if (!lookUpHost(conv, host, address)) return false;
  inet_ntop(AF_INET, &address, dotted, sizeof dotted);
  return true;
}

}  // namespace

namespace xk::tcp {
// The plain address is copied first, so it remains as the result for other transports and for
// failed lookups.
void partnerText(CONV* conv, char (&out)[ccxPARTNER_ADDRESS_SIZE]) {
  memcpy(out, conv->partnerAddress, ccxPARTNER_ADDRESS_SIZE);
  out[ccxPARTNER_ADDRESS_SIZE - 1] = '\0';
  if (conv->protocol == ccxTRANSPORT_TCP) cciTcpGetNameandAddress(conv, out);
}
}  // namespace xk::tcp

// The buffer needs one byte beyond ccxCONNECTION_NAME_SIZE for the terminator. The return code is
// 0 even if nothing was found.
xecReturnCode cciTcpGetNameandAddress(CONV* conv, char* name) {
  char text[ccxPARTNER_ADDRESS_SIZE];
  cutText(name, ccxCONNECTION_NAME_SIZE, text, false);
  if (text[0] == '\0') return 0;
  in_addr address;
  char result[ccxPARTNER_ADDRESS_SIZE + 64];
  if (inet_pton(AF_INET, text, &address) == 1) {
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    char host[NI_MAXHOST];
    int rc;
    {
      LookupLock lock(conv);
      // NI_NAMEREQD makes a missing name an error instead of returning the numeric address as the
      // name.
      rc = getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                       NI_NAMEREQD);
    }
    if (rc != 0 || host[0] == ' ') return 0;
    size_t shortName = strcspn(host, ".");
    // The 3 covers the blank and the parentheses: a 9-character address leaves 260 - 9 - 3 = 248
    // for the name.
    size_t room = kNameFits - strlen(text) - 3;
    if (shortName > room) shortName = room;
    snprintf(result, sizeof result, "%.*s (%s)", int(shortName), host, text);
  } else {
    char dotted[INET_ADDRSTRLEN];
    if (!lookupAddress(conv, text, dotted)) return 0;
    snprintf(result, sizeof result, "%.*s (%s)", int(kNameFits - strlen(dotted) - 3), text, dotted);
  }
  size_t n = strnlen(result, ccxCONNECTION_NAME_SIZE);
  memcpy(name, result, n);
  name[n] = '\0';
  return 0;
}

xecReturnCode cciTcpGetUniversalAddress(CONV* conv, char* name) {
  xk::FunctionTrace trace(xk::fn::cciTcpGetUniversalAddress);
  char text[ccxPARTNER_ADDRESS_SIZE];
  // Cutting at the parenthesis drops a port, so "host(2000)" is looked up as "host".
  cutText(name, ccxCONNECTION_NAME_SIZE, text, true);
  in_addr address;
  char dotted[INET_ADDRSTRLEN];
  if (inet_pton(AF_INET, text, &address) == 1) {
    inet_ntop(AF_INET, &address, dotted, sizeof dotted);
  } else if (!lookupAddress(conv, text, dotted)) {
    cciReportError(conv, rrcE_INVALID_ENTRY, 0, 0, text, kProtocolName, nullptr);
    return trace.exit(rrcE_INVALID_ENTRY);
  }
  size_t n = strlen(dotted);
  memcpy(name, dotted, n);
  // The result is blank-padded to the field width and has no terminator.
  memset(name + n, ' ', ccxCONNECTION_NAME_SIZE - n);
  return trace.exit(0);
}
