// The status table of an agent connected to its queue manager: found through the queue
// manager's subpool.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/qmgr_fixture.h"
#include "remote/status/status_fixture.h"
#include "return_codes.h"
#include "subpool_handles.h"
#include "xkm.h"

namespace {

TEST(ConnectedAgent, TableLivesInTheSubpoolOfTheConnectionsQueueManager) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("create QM1", &out)) << out;
  ASSERT_EQ(0, qmtest::xkqm("start QM1", &out)) << out;
  // The start command prints the daemon's process id, and that number is parsed here. The check
  // after it keeps 0 out of the later kill call, where it would mean the caller's whole process
  // group.
  pid_t daemon = pid_t(std::stol(out));
  ASSERT_GT(daemon, 1);
  char name[48];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, "QM1", 3);
  int32_t hconn = -1, cc = 0, reason = 0;
  XKCONN(name, &hconn, &cc, &reason);
  ASSERT_EQ(0, cc);
  // The context starts out with the system subpool. The later comparison shows that attaching puts
  // the queue manager's subpool in its place, found through the connection handle.
  RWRK c = xktest::agentContext(xcsIC_SYSTEM_SUBPOOL);
  c.connectionHandle = hconn;
  ASSERT_EQ(0u, rrxAccessStatusTable(1, &c));
  HSUBPOOL qmgrSubpool{};
  lpiQueryHpool(hconn, &qmgrSubpool, &cc, &reason);
  ASSERT_EQ(0, reason);
  EXPECT_TRUE(xcsSameSubpool(qmgrSubpool, c.subpool));
  EXPECT_EQ(0, xktest::inChild([] {
    // Another agent of the queue manager finds the same table.
    xcsClearCS();
    char qm[48];
    std::memset(qm, ' ', sizeof qm);
    std::memcpy(qm, "QM1", 3);
    int32_t h = -1, ccc = 0, r = 0;
    XKCONN(qm, &h, &ccc, &r);
    RWRK other = xktest::agentContext(xcsIC_SYSTEM_SUBPOOL);
    other.connectionHandle = h;
    // With 0 as first argument the call may not make a table, so success means that the parent's
    // table was found.
    return rrxAccessStatusTable(0, &other) == 0 ? 0 : 1;
  }));
  rrxReleaseStatusTable(&c);
  XKDISC(&hconn, &cc, &reason);
  qmtest::xkqm("stop QM1");
  // Signal 0 delivers nothing and just probes whether the process id still exists.
  EXPECT_TRUE(xktest::eventually([daemon] { return kill(daemon, 0) != 0; }));
}

}  // namespace
