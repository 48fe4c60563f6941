// The back-end application of the gateway's request/reply tests, on the queue manager's own
// interface: it serves one request of the request queue for each kind of reply it is given,
// answering on the request's reply queue with the request's message identifier as correlation
// identifier. Each page names the type and correlation identifier of the request it answers.
//   wzn_backend QMGR QUEUE KIND...      KIND: final | session | big
//     final    a reply of type 2: the page is final
//     session  a reply of type 1 with message identifier 24 bytes of 0xA5: the conversation
//              goes on; the page holds two forms
//     big      a final reply of 20000 bytes
// Exit codes: 0 every request answered, 1 usage, 2 a queuing call failed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backend_exchange.h"
#include "xkm.h"

namespace {

std::string hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::string pageFor(const std::string& kind, const XKMD& request) {
  std::string page = "<P>type=" + std::to_string(request.messageType) +
                     " correl=" + hex(request.correlationId, sizeof request.correlationId) +
                     "</P>";
  if (kind == "session")
    page += "<FORM METHOD=POST ACTION=\"/cgi-bin/wzngate\"><INPUT NAME=a></FORM>"
            "<FORM ACTION=\"/other\"><INPUT NAME=b></FORM>";
  std::string reply = "Content-type:text/html\n\n" + page;
  if (kind == "big") reply.resize(20000, 'x');
  return reply;
}

bool failed(const char* call, int32_t cc, int32_t rc) {
  if (cc != XKCC_OK) std::fprintf(stderr, "wzn_backend: %s ended %d/%d\n", call, cc, rc);
  return cc != XKCC_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: wzn_backend QMGR QUEUE KIND...\n");
    return 1;
  }
  char qmgr[XK_Q_MGR_NAME_LENGTH] = {};
  std::memcpy(qmgr, argv[1], strnlen(argv[1], sizeof qmgr));
  int32_t hconn = 0, hobj = 0, cc = 0, rc = 0;
  XKCONN(qmgr, &hconn, &cc, &rc);
  if (failed("XKCONN", cc, rc)) return 2;
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, argv[2], strnlen(argv[2], sizeof od.ObjectName));
  XKOPEN(hconn, &od, XKOO_INPUT_SHARED, &hobj, &cc, &rc);
  if (failed("XKOPEN", cc, rc)) return 2;
  std::vector<char> buffer(70000);
  const uint8_t session[XK_MSG_ID_LENGTH] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
                                              0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
                                              0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  for (int i = 3; i < argc; ++i) {
    XKMD request;
    wznbackend::getRequest(hconn, hobj, 20000, &request, buffer, &cc, &rc);
    if (failed("XKGET", cc, rc)) return 2;
    const std::string kind = argv[i];
    const bool goesOn = kind == "session";
    wznbackend::putReply(hconn, request, goesOn ? 1 : 2, goesOn ? session : nullptr,
                         pageFor(kind, request), &cc, &rc);
    if (failed("XKPUT1", cc, rc)) return 2;
  }
  XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &rc);
  XKDISC(&hconn, &cc, &rc);
  return 0;
}
