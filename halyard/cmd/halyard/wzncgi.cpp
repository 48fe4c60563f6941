// The gateway's CGI program: one form post of a web server, sent to the back-end application
// and answered with its page.
#include "cgi_interface.h"
#include "gateway_front.h"
#include "request_front.h"
#include "wznxcs.h"

int main() {
  wzn::startGatewayOnce();
  wznxtr_entry("XKGate (main)");
  int rejected = wzn::rejectNonFormPost() ? 1 : 0;
  if (!rejected) {
    CGIInterface wi;
    rejected = wzn::serveRequest(wi, wi.refusedLength()) ? 0 : 1;
  }
  wznxtr_exit("XKGate (main)", rejected);
  return rejected;
}
