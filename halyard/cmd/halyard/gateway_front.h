// Public to the gateway's CGI program and plug-ins: one request served through the gateway's
// request/reply flow.
#ifndef WZN_FRONT_GATEWAY_FRONT_H
#define WZN_FRONT_GATEWAY_FRONT_H

class WebInterface;

namespace wzn {

// Reads the gateway environment file (when it asked for trace files in /tmp, sets WZN_PATH
// and WZN_TRACE) and starts the gateway's services: once per process, however many requests
// and threads a server process serves.
void startGatewayOnce();

// Posts the request, or writes the refusal page of a body that was too large to read
// (refusedLength above 0): then nothing is put. False when refused.
bool serveRequest(WebInterface& wi, long refusedLength);

}  // namespace wzn

#endif
