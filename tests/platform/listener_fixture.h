// A queue manager QM1 with the client-call tests' listener (XK_TEST_LISTENER: the responding
// agent and the client-call server) in a process of its own on a free loopback port, so that a
// test can kill it and start it again, and the client of the test process pointed at it.
#ifndef XK_TESTS_PLATFORM_LISTENER_FIXTURE_H
#define XK_TESTS_PLATFORM_LISTENER_FIXTURE_H

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

#include "qmgr_fixture.h"

namespace qmtest {

class ListenerTest : public QmgrTest {
 protected:
  // QM1 running and defining the channels its clients name, the listener on its port and the
  // client pointed at SYSTEM.DEF.SVRCONN.
  void SetUp() override;
  void TearDown() override;
  // The listener of QM1 on port_, with the extra arguments of the listener program (a channel
  // to define and its heartbeat interval); it listens when this returns.
  void startListener(const std::vector<std::string>& extra = {});
  // kill -9 of the listener, then its reaping.
  void stopListener();
  // Starts the listener again, defining a server-connection channel with a heartbeat first, and
  // points the client at that channel.
  void restartListener(const std::string& channel, int heartbeat);
  // Points the client of this process at the listener through XKSERVER.
  void useChannel(const std::string& channel);
  bool listenerAlive() const;
  // Bytes the listener process's heap holds in use, as it tells them over its heap pipes.
  uint64_t listenerHeapBytes() const;
  // A loopback connection to the listener; -1 when it cannot be made.
  int connectToListener() const;

  int port_ = 0;
  pid_t listener_ = -1;
  int heapQuestion_ = -1, heapAnswer_ = -1;  // this process's ends of the listener's heap pipes
};

}  // namespace qmtest

#endif
