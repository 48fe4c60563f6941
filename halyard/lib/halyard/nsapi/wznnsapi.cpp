// The service function that an NSAPI server calls for each request it maps to the gateway.
#include "gateway_front.h"
#include "nsapi_interface.h"
#include "wznxcs.h"

extern "C" int WZNNSAPI(pblock* pb, Session* sn, Request* rq) {
  wzn::startGatewayOnce();
  wznxtr_entry("WZNNSAPI (main)");
  NSAPIInterface wi(pb, sn, rq);
  wzn::serveRequest(wi, wi.refusedLength());
  wznxtr_exit("WZNNSAPI (main)", 0);
  return wi.GetRC();
}
