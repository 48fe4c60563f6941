/*
 * Starts the gateway's services at most once and passes a request to XK_Gateway unless its body
 * was refused.
 */
#include "gateway_front.h"

#include <cstdlib>
#include <mutex>

#include "file_search.h"
#include "request_front.h"
#include "web_interface.h"
#include "wznxcs.h"
#include "xk_gateway.h"

namespace wzn {

void startGatewayOnce() {
  static std::once_flag once;
  // Threads that arrive during the first call wait here until it has finished.
  std::call_once(once, [] {
    if (initializeenv()) {
      putenv(const_cast<char*>("WZN_PATH=/tmp"));
      putenv(const_cast<char*>("WZN_TRACE=ON"));
    }
    wzn_InitCommonServices("WZN");
  });
}

bool serveRequest(WebInterface& wi, long refusedLength) {
  if (refusedLength > 0) {
    writeBodyRefusal(wi, refusedLength);
    return false;
  }
  XK_Gateway gateway(wi);
  gateway.Post();
  return true;
}

}  // namespace wzn
