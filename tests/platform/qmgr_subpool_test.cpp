// The queue manager's shared subpool as libxkm hands it to the channel code.
#include <gtest/gtest.h>

#include <cstring>

#include "qmgr_fixture.h"
#include "shared_memory.h"
#include "process_query.h"
#include "startup.h"
#include "subpool_handles.h"

namespace {

using qmtest::QmgrTest;

// The handles are compared with xcsSameSubpool: two answers for the live connection and one for
// the handle -1 must all name one subpool, and that subpool must differ from the system subpool.
TEST_F(QmgrTest, ConnectionsOfAProcessShareTheQueueManagersSubpool) {
  qmtest::Conn conn;
  ASSERT_EQ(qmtest::kOk, conn.rc);
  HSUBPOOL first{}, again{}, unconnected{};
  qmtest::Rc rc;
  lpiQueryHpool(conn.h, &first, &rc.cc, &rc.reason);
  ASSERT_EQ(qmtest::kOk, rc);
  lpiQueryHpool(conn.h, &again, &rc.cc, &rc.reason);
  EXPECT_EQ(qmtest::kOk, rc);
  EXPECT_TRUE(xcsSameSubpool(first, again));
  // The handle -1 names no connection and still has to succeed, whereas 12345 in the next test
  // must give XKRC_HCONN_ERROR.
  lpiQueryHpool(-1, &unconnected, &rc.cc, &rc.reason);
  EXPECT_EQ(qmtest::kOk, rc) << "the process's own";
  EXPECT_TRUE(xcsSameSubpool(first, unconnected));
  EXPECT_FALSE(xcsSameSubpool(first, xcsIC_SYSTEM_SUBPOOL));
  // It is a real shared subpool: a set made in it is found by another process.
  HSHMEMS set = NULL_HSHMEMS;
  ASSERT_EQ(0u, xcsCreateSharedMemSet(first, "QSPTEST", 0, 4096, 0, 0, &set, nullptr, nullptr));
  // The child finds the set by its name through a connection of its own. Its exit code tells the
  // step that failed: 1 the subpool query, 2 connecting to the set, 3 disconnecting from it.
  EXPECT_EQ(0, qmtest::inChild([] {
    xcsClearCS();
    qmtest::Conn other;
    HSUBPOOL sp{};
    qmtest::Rc r;
    lpiQueryHpool(other.h, &sp, &r.cc, &r.reason);
    if (r != qmtest::kOk) return 1;
    HSHMEMS found = NULL_HSHMEMS;
    if (xcsConnectSharedMem(sp, "QSPTEST", 0, &found, nullptr, nullptr) != 0) return 2;
    return xcsDisconnectSharedMem(found) == 0 ? 0 : 3;
  }));
  // The child has exited by now, so the set existed for the whole of its lookup.
  EXPECT_EQ(0u, xcsDestroySharedMemSet(set, 0));
}

TEST_F(QmgrTest, SubpoolOfAHandleThatIsNotAConnectionFails) {
  HSUBPOOL sp{};
  qmtest::Rc rc;
  lpiQueryHpool(12345, &sp, &rc.cc, &rc.reason);
  EXPECT_EQ((qmtest::Rc{XKCC_FAILED, XKRC_HCONN_ERROR}), rc);
}

}  // namespace

namespace {

// Value 4 of the queue manager's subpool as the channel agents read it.
uint8_t stoppingValue(HSUBPOOL subpool) {
  // Filled with 0xFF so that a call that writes nothing reads as 255 and cannot pass for the zero
  // of a running queue manager.
  uint8_t value[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Goes in as the room in the buffer, 4 bytes, and must come back as 1, the bytes of the value.
  uint16_t length = sizeof value;
  EXPECT_EQ(0u, xcsQueryValueForSubpool(subpool, xcsQV_NOTHING, value, &length));
  EXPECT_EQ(1u, length);
  return value[0];
}

class StoppingValueTest : public QmgrTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StoppingValueTest, TurnsNonZeroOnlyForTheQueueManagersSubpool) {
  qmtest::Conn conn;
  HSUBPOOL qmgr{};
  qmtest::Rc rc;
  lpiQueryHpool(conn.h, &qmgr, &rc.cc, &rc.reason);
  ASSERT_EQ(qmtest::kOk, rc);
  EXPECT_EQ(0, stoppingValue(qmgr)) << "while it runs";
  ASSERT_EQ(0, qmtest::xkqm(std::string(GetParam()) + " QM1"));
  // The handle was taken before the command, so the change must show through a handle already
  // held.
  EXPECT_NE(0, stoppingValue(qmgr)) << "after " << GetParam();
  EXPECT_EQ(0, stoppingValue(xcsIC_SYSTEM_SUBPOOL)) << "the system subpool keeps its zero";
}

INSTANTIATE_TEST_SUITE_P(QuiesceAndStop, StoppingValueTest, ::testing::Values("quiesce", "stop"));

}  // namespace
