/*
 * Checks how ccxQueryListeners finds listeners and collects their records. Forked processes take a
 * listener's name or another one, and most of them run job control with answerAsListener as the
 * query handler. The query counts processes by name, asks each for its record, and passes the
 * answers to the remember callback and to the caller's area. The pids gathered in Seen then show
 * who was reported.
 */
#include "listener_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "channel_context.h"
#include "remote/jobs/job_process.h"
#include "startup.h"

namespace {

using xktest::RunningJob;

// What a listener answers: its record, with its own process id.
int32_t answerAsListener(int connection) {
  // Runs in the forked process, so getpid() marks the record with the pid that the test later
  // looks for.
  rriListenerReply reply = {};
  reply.type = cccJOB_QUERY_REPLY;
  std::memcpy(reply.record.eyeCatcher, RLSI_EYECATCHER, 4);
  reply.record.version = rriLISTENER_RECORD_VERSION;
  reply.record.pid = uint32_t(getpid());
  reply.record.port = 1414;
  uint32_t sent = 0;
  return cccProcessSend(connection, &reply, sizeof reply, &sent);
}

struct Seen {
  std::set<uint32_t> pids;
};

// The callback also receives the connection the record came from. Returning 0 lets the scan go on
// to the next listener.
int32_t remember(RWRK*, const RLSI* record, int connection, void* argument) {
  EXPECT_GE(connection, 0);
  static_cast<Seen*>(argument)->pids.insert(record->pid);
  return 0;
}

class ListenerQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    ASSERT_TRUE(xktest::startServices());
    std::memset(&context_, 0, sizeof context_);
    std::memcpy(context_.eyeCatcher, RWRK_EYECATCHER, 4);
    std::memcpy(context_.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  }
  void TearDown() override { xcsTerminate(xcsIC_MINI_SUBPOOL, 7); }
  RWRK context_;
};

TEST_F(ListenerQuery, EveryRunningListenerCountsAndEachThatAnswersIsReported) {
  RunningJob first(answerAsListener, "runxklsr");
  RunningJob second(answerAsListener, "runxklsr");
  // It answers exactly as the listeners do, so its name alone keeps it out of the result.
  RunningJob other(answerAsListener, "runmqchl");  // a channel process, not a listener
  ASSERT_TRUE(first.up() && second.up() && other.up());
  pid_t silent = xktest::spawn([] {  // a listener without job control
    prctl(PR_SET_NAME, "runxklsr");
    for (;;) pause();
    return 0;
  });
  // Until the new name shows in /proc, a scan would miss this process and the count could fall
  // short. The others need no such wait: they are renamed before their socket comes up.
  ASSERT_TRUE(xktest::eventually([silent] {
    char name[32] = {};
    FILE* f = fopen(("/proc/" + std::to_string(silent) + "/comm").c_str(), "r");
    if (f == nullptr) return false;
    bool renamed = fgets(name, sizeof name, f) != nullptr && strncmp(name, "runxklsr", 8) == 0;
    fclose(f);
    return renamed;
  }));
  Seen seen;
  // Room for one record although at least two listeners answer, which shows that the callback is
  // not limited by the area.
  RLSI area[1] = {};
  uint32_t count = 0;
  EXPECT_EQ(0u, ccxQueryListeners(&context_, area, 1, &count, remember, &seen));
  // Processes are seen machine-wide: listeners of other tests may run beside these.
  EXPECT_GE(count, 3u);
  EXPECT_TRUE(seen.pids.count(uint32_t(first.pid())) && seen.pids.count(uint32_t(second.pid())));
  EXPECT_FALSE(seen.pids.count(uint32_t(other.pid())));
  EXPECT_TRUE(seen.pids.count(area[0].pid)) << "the area holds as many records as it has room for";
  EXPECT_EQ(0, std::memcmp(area[0].eyeCatcher, RLSI_EYECATCHER, 4));
  // Without an area, a count or a callback the scan still runs.
  EXPECT_EQ(0u, ccxQueryListeners(&context_, nullptr, 0, nullptr, nullptr, nullptr));
  xktest::killAndReap(silent);
}

}  // namespace
