// The listener of the responding-side tests: accepts on the port it is given and hands each
// connection to a responder thread of libxkmr, as the listener program does.
//
//   xkfix_listener QMGR PORT [CHANNEL HEARTBEAT]
//
// With CHANNEL, a server-connection channel of that name and heartbeat interval is defined
// first.
//
// The common services give no data path for a shared subpool yet: until they do, this process
// answers that query for the queue manager's subpool itself, with its directory under the data
// root, where the channel definitions are kept.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "channel_context.h"
#include "channel_def.h"
#include "channel_def_record.h"
#include "conversation.h"
#include "definition_fields.h"
#include "process_query.h"
#include "return_codes.h"
#include "startup.h"
#include "subpool_handles.h"
#include "xk_config.h"
#include "xkm.h"

namespace {
std::string gQmgr;
}

extern "C" xecReturnCode xcsQueryValueForSubpool(HSUBPOOL subpool, uint16_t valueId, void* buffer,
                                                 uint16_t* length) {
  using Query = xecReturnCode (*)(HSUBPOOL, uint16_t, void*, uint16_t*);
  static const Query services =
      reinterpret_cast<Query>(dlsym(RTLD_NEXT, "xcsQueryValueForSubpool"));
  const xecReturnCode rc = services(subpool, valueId, buffer, length);
  if (rc != xecI_S_NOT_INIT || (valueId != xcsQV_DATA_PATH && valueId != xcsQV_PREFIX)) return rc;
  const std::string path = valueId == xcsQV_PREFIX ? std::string(XK_DATA_ROOT)
                                                   : std::string(XK_DATA_ROOT) + "/qmgrs/" + gQmgr;
  if (path.size() + 1 > *length) return rc;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  *length = uint16_t(path.size() + 1);
  return 0;
}

namespace {

// Writes the definition into the queue manager's definition file, as a connected agent finds it.
bool defineChannel(const char* name, int32_t heartbeat) {
  std::string qmgr(48, ' ');
  qmgr.replace(0, gQmgr.size(), gQmgr);
  int32_t hconn = -1, cc = 0, reason = 0;
  zrtXKCONN(qmgr.data(), &hconn, &cc, &reason);
  if (cc == XKCC_FAILED) return false;
  RWRK context = {};
  std::memcpy(context.eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(context.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  context.connectionHandle = hconn;
  RCHN* handle = nullptr;
  bool written = false;
  if (rrxOpenChannelDef(rrxOPEN_UPDATE, 0, nullptr, &handle, &context) == 0) {
    uint8_t definition[xk::kChannelDefBufferLength];
    xk::autoDefinitionRecord(definition);
    std::memset(definition + xk::def::kChannelName, ' ', xk::def::kChannelNameWidth);
    std::memcpy(definition + xk::def::kChannelName, name, std::strlen(name));
    xk::def::setI32(definition, xk::def::kChannelType, XKCHT_SVRCONN);
    xk::def::setI32(definition, xk::def::kHeartbeatInterval, heartbeat);
    written = rrxWriteChannelDef(handle, definition, &context) == 0;
    rrxCloseChannelDef(handle, &context);
  }
  XKDISC(&hconn, &cc, &reason);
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
  gQmgr = argv[1];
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
