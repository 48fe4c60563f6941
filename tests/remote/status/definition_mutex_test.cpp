// The channel definition file under the definition-file mutex of the status table.
#include <gtest/gtest.h>

#include <chrono>

#include "channel_def.h"
#include "mutex_sem.h"
#include "remote/status/status_fixture.h"
#include "return_codes.h"

namespace {

using xktest::agentContext;
using ChannelDefinitions = xktest::ChannelStatusFixture;

// Reads a channel that is not defined: the answer comes once the mutex could be taken.
xecReturnCode readMissing(RWRK& c) {
  RCHN* h = nullptr;
  xecReturnCode rc = rrxOpenChannelDef(rrxOPEN_UPDATE, 0, "TESTDEFS.DAT", &h, &c);
  if (rc != 0) return rc;
  uint8_t buffer[4096];
  uint16_t length = sizeof buffer;
  rc = rrxReadChannelDef(h, xktest::channelName("NONE").c_str(), 0, &length, buffer, &c);
  rrxCloseChannelDef(h, &c);
  return rc;
}

TEST_F(ChannelDefinitions, AnAttachedContextWaitsForTheMutexAndSurvivesItsHoldersDeath) {
  setenv("XKCHLLIB", XK_DATA_ROOT, 1);
  RWRK c = agentContext(subpool_);
  ASSERT_EQ(0u, rrxAccessStatusTable(1, &c));
  EXPECT_EQ(0, std::memcmp(&c.defFileMutex, &xktest::tableOf(c)->defFileMutex, sizeof(HMTX)));
  // A live holder: the read waits until it lets go.
  pid_t holder = agent([this](RWRK& other) {
    CHILD_CHECK(rrxAccessStatusTable(0, &other) == 0);
    CHILD_CHECK(xcsRequestMutexSem(other.defFileMutex, -1) == 0);
    steps_->step = 1;
    usleep(300000);
    xcsReleaseMutexSem(other.defFileMutex);
    return 0;
  });
  ASSERT_TRUE(xktest::eventually([this] { return steps_->step == 1; }));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rrcE_CHANNEL_NOT_FOUND, readMissing(c));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_TRUE(xktest::exitedWith(xktest::waitFor(holder), 0));
  // A holder that died holding it: the read takes it over.
  pid_t dead = agent([](RWRK& other) {
    CHILD_CHECK(rrxAccessStatusTable(0, &other) == 0);
    CHILD_CHECK(xcsRequestMutexSem(other.defFileMutex, -1) == 0);
    _exit(9);
    return 0;
  });
  EXPECT_TRUE(xktest::exitedWith(xktest::waitFor(dead), 9));
  EXPECT_EQ(rrcE_CHANNEL_NOT_FOUND, readMissing(c));
  RWRK detached = agentContext(subpool_);
  EXPECT_EQ(rrcE_CHANNEL_NOT_FOUND, readMissing(detached)) << "without the table no mutex is taken";
  rrxReleaseStatusTable(&c);
  unsetenv("XKCHLLIB");
}

}  // namespace
