// The service function that an HTSVI server calls for each request it maps to the gateway.
#include "gateway_front.h"
#include "htsvi_interface.h"
#include "wznxcs.h"

extern "C" void WZNHTSVI(unsigned char* handle, long* rc) {
  wzn::startGatewayOnce();
  wznxtr_entry("WZNHTSVI (main)");
  HTSVIInterface wi(handle);
  wzn::serveRequest(wi, wi.refusedLength());
  wznxtr_exit("WZNHTSVI (main)", 0);
  if (rc) *rc = 200;
}
