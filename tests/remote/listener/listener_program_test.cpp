// The listener program as the listener transport module starts it for a queue manager.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "channel_context.h"
#include "conversation.h"
#include "fixtures/free_port.h"
#include "job_control.h"
#include "listener_ops.h"
#include "platform/qmgr_fixture.h"
#include "remote/jobs/job_process.h"
#include "startup.h"
#include "xk_config.h"

namespace {

using xk::test::freePort;

// Returns a connected socket that the caller must close, or -1 after closing its own, so it can be
// called again and again while the listener is still starting.
int connectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  close(s);
  return -1;
}

// Fields not set below keep the 0xFF fill instead of zero. Names are padded with blanks and carry
// no terminating null: "QM1" is followed by blanks up to the end of the field.
CCXP listenerParms(int port) {
  CCXP p;
  std::memset(&p, 0xFF, sizeof p);
  std::memcpy(p.eyeCatcher, CCXP_EYECATCHER, 4);
  p.transportType = ccxTRANSPORT_TCP;
  std::memset(p.qmgrName, ' ', sizeof p.qmgrName);
  std::memcpy(p.qmgrName, "QM1", 3);
  p.qmgrWord = 0;
  std::memset(p.connectionName, ' ', sizeof p.connectionName);
  p.u.tcp.port = port;
  p.u.tcp.keepAlive = 0;
  return p;
}

// Carries the port to look for into the callback and the matching process id out; a pid of 0 means
// that no record matched.
struct Found {
  pid_t pid = 0;
  int32_t port = 0;
};

// Other listeners on the machine may be reported too, so the port picks out the one this test
// started.
int32_t onPort(RWRK*, const RLSI* record, int, void* argument) {
  auto* f = static_cast<Found*>(argument);
  if (record->port == f->port) f->pid = pid_t(record->pid);
  return 0;
}

TEST(ListenerProgram, StartedByTheTransportModuleItAcceptsAndHandsOverConnections) {
  ASSERT_EQ(0, qmtest::xkqm("create QM1"));  // the machine-wide ini file with its default prefix
  xktest::prepareDataRoot();
  ASSERT_TRUE(xktest::startServices());
  RERR errors = {};
  std::memcpy(errors.eyeCatcher, RERR_EYECATCHER, 4);
  int port = freePort();
  CCXP parms = listenerParms(port);
  CONV* conv = nullptr;
  ASSERT_EQ(0u, ccxNetworkInit(&parms, &conv, &errors, 1));
  ASSERT_EQ(0u, conv->ops.StartListener(conv, &parms));
  int s = -1;
  // The program needs time to start, so connecting is repeated; the attempt that succeeds leaves
  // its socket in s.
  ASSERT_TRUE(xktest::eventually([&] { return (s = connectTo(port)) >= 0; }))
      << "the listener program listens on its port";
  // A responder thread takes the connection over: bytes that are no segment end it.
  timeval limit = {10, 0};
  // Without a limit a responder that never closes would hang the test. After ten seconds read()
  // gives -1, which the check below tells apart from the 0 of a closed connection.
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const char junk[32] = "not a transmission segment";
  ASSERT_EQ(ssize_t(sizeof junk), write(s, junk, sizeof junk));
  char answer[256];
  ssize_t got;
  // Skips whatever the responder sends before it closes.
  while ((got = read(s, answer, sizeof answer)) > 0) {
  }
  EXPECT_EQ(0, got) << "closed by the responder, not left waiting";
  close(s);
  int second = connectTo(port);
  EXPECT_GE(second, 0) << "the listener goes back to accepting";
  close(second);

  RWRK context;
  std::memset(&context, 0, sizeof context);
  std::memcpy(context.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  Found found;
  found.port = port;
  uint32_t count = 0;
  ASSERT_EQ(0u, ccxQueryListeners(&context, nullptr, 0, &count, onPort, &found));
  EXPECT_GE(count, 1u);
  // Must stop the test here: with a pid of 0 the kill() below would address the test's own process
  // group.
  ASSERT_GT(found.pid, 1) << "it answers a listener query with its record";

  int js = -1;
  ASSERT_EQ(0, cccProcessConnect(found.pid, &js));
  cccJobMessage request = {};
  // The listener program is not held by a RunningJob, so the test ends it through its own job
  // control.
  request.type = cccJOB_END_PROCESS;
  uint32_t n = 0;
  ASSERT_EQ(0, cccProcessSend(js, &request, cccJOB_REQUEST_LENGTH, &n));
  cccJobMessage reply = {};
  EXPECT_EQ(0, cccProcessReceive(js, &reply, sizeof reply, &n));
  EXPECT_EQ(cccJOB_END_PROCESS_REPLY, reply.type);
  cccProcessDisconnect(js);
  // Signal 0 delivers nothing; it fails once the process no longer exists.
  EXPECT_TRUE(xktest::eventually([&] { return kill(found.pid, 0) != 0; }));
  EXPECT_FALSE(xktest::socketExists(found.pid));
  ccxFreeConv(conv, 0, 1);
  xcsTerminate(xcsIC_MINI_SUBPOOL, 7);
}

}  // namespace
