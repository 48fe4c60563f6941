// The listener of the responding-side tests: accepts on the port it is given and hands each
// connection to a responder thread of libxkmr, as the listener program does.
//
//   xkfix_listener QMGR PORT [CHANNEL HEARTBEAT]
//
// With CHANNEL, a server-connection channel of that name and heartbeat interval is defined
// first.
// Until the queue manager gives its shared subpool, this process makes one in its place and
// answers lpiQueryHpool with it, and its data path with the data root, where the channel
// definitions are then found.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "channel_context.h"
#include "channel_def.h"
#include "channel_def_record.h"
#include "conversation.h"
#include "definition_fields.h"
#include "startup.h"
#include "process_query.h"
#include "subpool_handles.h"
#include "xk_config.h"

namespace {
HSUBPOOL gQmgrSubpool;
}

extern "C" void lpiQueryHpool(int32_t, void* subpool, int32_t* compCode, int32_t* reason) {
  std::memcpy(subpool, &gQmgrSubpool, sizeof gQmgrSubpool);
  *compCode = 0;
  *reason = 0;
}

extern "C" xecReturnCode xcsQueryValueForSubpool(HSUBPOOL subpool, uint16_t valueId, void* buffer,
                                                 uint16_t* length) {
  using Query = xecReturnCode (*)(HSUBPOOL, uint16_t, void*, uint16_t*);
  static const Query services = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "xcsQueryValueForSubpool"));
  if (xcsSameSubpool(subpool, gQmgrSubpool) && (valueId == xcsQV_DATA_PATH || valueId == xcsQV_PREFIX)) {
    std::snprintf(static_cast<char*>(buffer), *length, "%s", XK_DATA_ROOT);
    *length = uint16_t(std::strlen(XK_DATA_ROOT) + 1);
    return 0;
  }
  return services(subpool, valueId, buffer, length);
}

namespace {

bool defineChannel(const char* name, int32_t heartbeat) {
  RWRK context = {};
  std::memcpy(context.eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(context.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  context.connectionHandle = -1;
  context.subpool = gQmgrSubpool;
  RCHN* handle = nullptr;
  if (rrxOpenChannelDef(rrxOPEN_UPDATE, 0, nullptr, &handle, &context) != 0) return false;
  uint8_t definition[xk::kChannelDefBufferLength];
  xk::autoDefinitionRecord(definition);
  std::memset(definition + xk::def::kChannelName, ' ', xk::def::kChannelNameWidth);
  std::memcpy(definition + xk::def::kChannelName, name, std::strlen(name));
  xk::def::setI32(definition, xk::def::kChannelType, XKCHT_SVRCONN);
  xk::def::setI32(definition, xk::def::kHeartbeatInterval, heartbeat);
  const bool written = rrxWriteChannelDef(handle, definition, &context) == 0;
  rrxCloseChannelDef(handle, &context);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: xkfix_listener QMGR PORT [CHANNEL HEARTBEAT]\n");
    return 1;
  }
  std::fclose(std::fopen(XK_DATA_ROOT "/uyl.ini", "a"));
  HSUBPOOL handle;
  if (xcsInitialize(xcsIC_CREATE_OR_CONNECT, 0, nullptr, nullptr, &handle) != 0) return 2;
  if (xecReturnCode rc = xcsInitialize(xcsIC_CREATE, xcsIC_ATTR_SHARED_NON_PERSISTENT, argv[1],
                                       nullptr, &gQmgrSubpool)) {
    std::fprintf(stderr, "xkfix_listener: no subpool for %s (%08x)\n", argv[1], unsigned(rc));
    return 2;
  }
  if (argc == 5 && !defineChannel(argv[3], std::atoi(argv[4]))) return 5;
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
