// The listener of the responding-side tests: accepts on the port it is given and hands each
// connection to a responder thread of libxkmr, as the listener program does.
//
//   xkfix_listener QMGR PORT
//
// Until the queue manager gives its shared subpool, this process answers lpiQueryHpool itself
// with its own subpool, so that the channel definitions are found at the data root.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conversation.h"
#include "startup.h"
#include "subpool_handles.h"
#include "xk_config.h"

extern "C" void lpiQueryHpool(int32_t, void* subpool, int32_t* compCode, int32_t* reason) {
  std::memcpy(subpool, &xcsIC_MINI_SUBPOOL, sizeof xcsIC_MINI_SUBPOOL);
  *compCode = 0;
  *reason = 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xkfix_listener QMGR PORT\n");
    return 1;
  }
  std::fclose(std::fopen(XK_DATA_ROOT "/uyl.ini", "a"));
  HSUBPOOL handle;
  if (xcsInitialize(xcsIC_CREATE_OR_CONNECT, 0, nullptr, nullptr, &handle) != 0) return 2;
  CCXP parms;
  std::memset(&parms, 0xFF, sizeof parms);
  std::memcpy(parms.eyeCatcher, CCXP_EYECATCHER, 4);
  parms.transportType = ccxTRANSPORT_TCP;
  std::memset(parms.qmgrName, ' ', sizeof parms.qmgrName);
  std::memcpy(parms.qmgrName, argv[1], std::strlen(argv[1]));
  parms.qmgrWord = 0;
  std::memset(parms.connectionName, ' ', sizeof parms.connectionName);
  parms.u.tcp.port = std::atoi(argv[2]);
  parms.u.tcp.keepAlive = 0;
  RERR block = {};
  std::memcpy(block.eyeCatcher, RERR_EYECATCHER, 4);
  CONV* conv = nullptr;
  if (ccxNetworkInit(&parms, &conv, &block, 1) != 0) return 3;
  for (;;) {
    if (conv->ops.ListenConv(conv, &parms) != 0) return 4;
    conv->ops.GiveConv(conv, &parms);
  }
}
