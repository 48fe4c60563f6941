// The listener of the responding-side tests: accepts on the port it is given and hands each
// connection to a responder thread of libxkmr, as the listener program does.
//
//   xkfix_listener QMGR PORT [CHANNEL HEARTBEAT]
//
// With CHANNEL, a server-connection channel of that name and heartbeat interval is defined
// first, in the definition file of the queue manager's subpool, where its responders look.
// With XK_FIX_HEAP_PIPES=R,W in its environment it answers each byte read from descriptor R
// with the bytes its heap holds in use (8 bytes, this host's order) on descriptor W.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <malloc.h>
#include <unistd.h>

#include "channel_context.h"
#include "channel_def.h"
#include "channel_def_record.h"
#include "conversation.h"
#include "definition_fields.h"
#include "startup.h"
#include "xk_config.h"
#include "xkm.h"

namespace {

std::string gQmgr;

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

// Answers the test's questions for the heap in use, for as long as the process lives.
void answerHeapQuestions() {
  const char* pipes = std::getenv("XK_FIX_HEAP_PIPES");
  int question = -1, answer = -1;
  if (pipes == nullptr || std::sscanf(pipes, "%d,%d", &question, &answer) != 2) return;
  std::thread([question, answer] {
    char asked;
    while (read(question, &asked, 1) == 1) {
      const uint64_t inUse = mallinfo2().uordblks;
      if (write(answer, &inUse, sizeof inUse) != sizeof inUse) return;
    }
  }).detach();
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
  answerHeapQuestions();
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
