// A sender whose batch in doubt comes back from a sync message (its scratch pad lost) asks QMB
// about it when it starts: a batch QMB committed has its messages taken off the transmission
// queue, not sent again; one QMB never had is backed out and its messages sent. A transmission
// queue handle that goes bad on the way is opened again.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "channel_control.h"
#include "cs/shared_memory_fixture.h"
#include "remote/control/control_fixture.h"
#include "sync_record.h"

namespace xk::test {
namespace {

using qmtest::xkqm;

class MigratedResync : public PartnerTest {
 protected:
  void SetUp() override {
    PartnerTest::SetUp();
    std::string out;
    ASSERT_EQ(0, xkqm("define QMB local TARGET", &out)) << out;
  }
  // Runs the sender's channel program until it ends (its disconnect interval is a second). The
  // start's own SIGCHLD handler may reap it first.
  void runSender() {
    pid_t pid = 0;
    ASSERT_EQ(0u, rriStartChannel(nullptr, 0, blank("TO.QMB", 20).data(), &pid, context()))
        << std::hex << context()->errorBlock.reason;
    EXPECT_TRUE(xktest::eventually([pid] {
      int status = 0;
      const pid_t ended = waitpid(pid, &status, WNOHANG);
      return ended == pid || (ended < 0 && errno == ECHILD);
    }));
    EXPECT_EQ(0, depthOf("QM1", "QMB"));
  }
};

TEST_F(MigratedResync, PartnersAnswerDecidesWhetherTheBatchIsSentAgain) {
  {
    qmtest::Conn app;
    ASSERT_EQ(qmtest::kOk, app.put1("QMB", transmissionMessage("TARGET", "QMB", "first"),
                                    XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
  }
  runSender();
  ASSERT_EQ(1, depthOf("QMB", "TARGET"));
  const sync::SyncRecord first = syncRecord();
  ASSERT_EQ('N', first.indoubt);
  const uint32_t last = first.committedSequence;
  ASSERT_GT(last, 0u);

  // QMB committed the last batch: the record says it was in doubt, two of its three messages
  // still wait (the third already went), and nothing more reaches TARGET.
  migrateBatch(first, last - 1, last, first.committedLuw, 3, 2);
  ASSERT_EQ(2, depthOf("QM1", "QMB"));
  // The first removal finds its handle gone: the queue is opened again and the same message
  // taken off.
  std::string out;
  ASSERT_EQ(0, xkqm("fault QM1 GET QMB 2019 1", &out)) << out;
  runSender();
  EXPECT_EQ(1, depthOf("QMB", "TARGET")) << "a committed batch is not sent again";
  sync::SyncRecord after = syncRecord();
  EXPECT_EQ('N', after.indoubt);
  EXPECT_EQ(last, after.committedSequence);
  EXPECT_EQ(0, std::memcmp(after.committedLuw, first.committedLuw, 8));

  // A batch QMB never saw: backed out to the last committed number, then its two messages go
  // as the next batch, numbered on from there.
  const uint8_t unknownLuw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  migrateBatch(after, last, last + 2, unknownLuw, 2, 2);
  // The sending loop's first get finds the queue changed: it opens it again and gets on.
  ASSERT_EQ(0, xkqm("fault QM1 GET QMB 2041 1", &out)) << out;
  runSender();
  EXPECT_EQ(3, depthOf("QMB", "TARGET")) << "the backed-out batch's messages are sent";
  after = syncRecord();
  EXPECT_EQ('N', after.indoubt);
  EXPECT_EQ(last + 2, after.committedSequence);
}

}  // namespace
}  // namespace xk::test
