/*
 * Builds a channel between two queue managers, breaks it on request and checks what arrived. The
 * order in SetUp matters: the receiver's settings are written before its daemon starts, the
 * listener's port is needed to build the proxy, and the proxy's port goes into the sender's
 * definition. A test then puts a load, runs the sender as a child process and compares the target
 * queue and the sync records of both ends with that load. Process ids and the definitions last
 * made stay in the fixture for the kill, restart and putLoad steps.
 */
#include "remote/reliability/channel_pair_fixture.h"

#include "remote/reliability/process_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "return_codes.h"
#include "sync.h"
#include "xk_config.h"

namespace xk::test {
namespace {

using qmtest::xkqm;
constexpr char kChannel[] = "QMA.TO.QMB";

}  // namespace

std::vector<std::string> Load::texts() const {
  std::vector<std::string> all;
  for (int i = 0; i < messages; ++i) {
    // Every third message spans two segments, the one after it three.
    const size_t size = i % 3 == 1 ? 40000 : i % 3 == 2 ? 70000 : 100;
    // The number in front keeps messages of equal size distinct, so a lost or doubled one can be
    // told from its neighbours. Seven messages have the sizes 100, 40000, 70000, 100, 40000, 70000
    // and 100.
    std::string text = "m" + std::to_string(i) + ":";
    text.resize(size, char('a' + i % 26));
    all.push_back(text);
  }
  return all;
}

void ChannelPairTest::SetUp() {
  RemoteTest::SetUp();
  std::string out;
  for (const char* qmgr : {"QMA", "QMB"}) ASSERT_EQ(0, xkqm(std::string("create ") + qmgr, &out)) << out;
  // A receiver whose link fails would otherwise end stopped and refuse the sender's restart
  // until an operator starts it again.
  if (retryAll_) {
    FILE* ini = std::fopen(XK_DATA_ROOT "/qmgrs/QMB/qm.ini", "a");
    ASSERT_NE(ini, nullptr);
    std::fputs("CHANNELS:\n   RetryAll=YES\n", ini);
    std::fclose(ini);
  }
  ASSERT_GT(qmaDaemon_ = startQmgr("QMA"), 0);
  ASSERT_GT(qmbDaemon_ = startQmgr("QMB"), 0);
  startListener();
  ASSERT_NO_FATAL_FAILURE();
  // Forwards everything until a test sets its own rule with route.
  proxy_ = std::make_unique<FaultProxy>(port_, [](int, bool, const std::string&) {
    return FaultProxy::Action::forward;
  });
  ASSERT_EQ(0, xkqm("define QMA local QMB.XMIT USAGE=1", &out)) << out;
  ASSERT_EQ(0, xkqm("define QMA remote TARGET.REMOTE REMOTE_Q_NAME=TARGET REMOTE_Q_MGR_NAME=QMB "
                    "XMIT_Q_NAME=QMB.XMIT", &out)) << out;
  ASSERT_EQ(0, xkqm("define QMB local TARGET", &out)) << out;
  defineChannels(defined_);
}

void ChannelPairTest::defineChannels(const Load& load) {
  std::string out;
  const std::string common = std::string(" ") + kChannel + " DiscInterval=1 BatchSize=" +
                             std::to_string(load.batchSize);
  // Retry counts of 0 keep a failed sender from retrying by itself, so the test decides when it
  // runs again. The load's fields come last because they may name a field a second time: the
  // initiator test gives ShortRetryCount=10 after the 0 here and relies on it.
  ASSERT_EQ(0, xkqm("channel QMA define" + common +
                        " ChannelType=1 TransmissionQueueName=QMB.XMIT ShortRetryCount=0 "
                        "LongRetryCount=0 PendingResetSequence=" + std::to_string(load.resetTo) +
                        " 'ConnectionName=127.0.0.1(" + std::to_string(proxy_->port()) + ")' " +
                        load.senderFields,
                    &out)) << out;
  ASSERT_EQ(0, xkqm("channel QMB define" + common + " ChannelType=3 " + load.receiverFields, &out))
      << out;
  // The listener's agents read the definition file of the system's directory.
  ASSERT_EQ(0, std::system("cp " XK_DATA_ROOT "/qmgrs/QMB/VDXRFCDA.DAT " XK_DATA_ROOT
                           "/qmgrs/@SYSTEM/VDXRFCDA.DAT"));
}

void ChannelPairTest::TearDown() {
  // Printed before the queue managers are stopped, and only for a failed test.
  if (HasFailure()) std::system("grep -H VDX " XK_DATA_ROOT "/qmgrs/*/errors/*.LOG | sort -u -k2 >&2");
  proxy_.reset();
  killAndReap(listener_);
  xkqm("stop QMA");
  xkqm("stop QMB");
  RemoteTest::TearDown();
}

void ChannelPairTest::startListener() {
  listener_ = xk::test::startListener("QMB", &port_);
  ASSERT_GT(listener_, 0) << "QMB's listener does not listen on " << port_;
}

void ChannelPairTest::killListener() { killAndReap(listener_); }

// The proxy is built once, in SetUp, with the port known then, so the new listener has to be
// reachable on that same port.
void ChannelPairTest::restartListener() {
  killAndReap(listener_);
  startListener();
}

void ChannelPairTest::killReceivingQmgr() {
  // A pid of -1 would make kill signal every process it may reach, and 0 the test's own process
  // group.
  ASSERT_GT(qmbDaemon_, 1);
  ::kill(qmbDaemon_, SIGKILL);
  // Signal 0 only asks whether the process still exists. The wait is bounded at 500 times 10 ms,
  // about 5 seconds.
  for (int i = 0; i < 500 && ::kill(qmbDaemon_, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  qmbDaemon_ = -1;
}

void ChannelPairTest::restartReceivingQmgr() {
  // A listener that outlived the old daemon is ended first, and the new one starts only after the
  // new daemon, as in SetUp.
  killAndReap(listener_);
  ASSERT_GT(qmbDaemon_ = startQmgr("QMB"), 0);
  startListener();
}

void ChannelPairTest::putLoad(const Load& load) {
  // The number of messages is not compared, since it is no part of the channel definitions. A
  // default load matches what SetUp defined and leaves the channel alone.
  if (load.batchSize != defined_.batchSize || load.resetTo != defined_.resetTo ||
      load.senderFields != defined_.senderFields ||
      load.receiverFields != defined_.receiverFields) {
    defined_ = load;
    std::string out;
    ASSERT_EQ(0, xkqm(std::string("channel QMA delete ") + kChannel, &out)) << out;
    ASSERT_EQ(0, xkqm(std::string("channel QMB delete ") + kChannel, &out)) << out;
    defineChannels(load);
  }
  for (const std::string& where : putPersistent("QMA", "TARGET.REMOTE", load.texts()))
    ASSERT_EQ(std::string::npos, where.find("rc ")) << where;
}

pid_t ChannelPairTest::startSender() { return spawn({"runxkchl", "-c", kChannel, "-m", "QMA"}, "QMA"); }

int ChannelPairTest::runSender() { return qmtest::waitChild(startSender()); }

int ChannelPairTest::runUntilComplete(int runs) {
  for (int run = 1; run <= runs; ++run) {
    const int exitCode = runSender();
    // Both conditions are needed: a run can end cleanly with messages left, or fail after the
    // queue was emptied. A cut first run followed by a good one gives 2.
    if (exitCode == 0 && depthOf("QMA", "QMB.XMIT") == 0) return run;
    // The receiver notices the broken connection of the last run on its own time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return -1;
}

std::vector<std::string> ChannelPairTest::messagesOn(const std::string& qmgr,
                                                    const std::string& queue) {
  return browseQueue(qmgr, queue);
}

SyncState ChannelPairTest::syncState(const std::string& qmgr) {
  SyncState state;
  AgentContext a(qmgr);
  RSYN* h = nullptr;
  // A failed open looks the same to the caller as a missing record: found stays false.
  if (rrxOpenSync(rrxSYNC_OPEN_READ, &h, a.get()) != 0) return state;
  sync::SyncKey key;
  // The scan starts from a key of zeros, which is kept from one read to the next and not cleared
  // in the loop.
  std::memset(&key, 0, sizeof key);
  for (;;) {
    sync::SyncRecord r;
    uint32_t length = sizeof r;
    xecReturnCode rc = rrxReadSync(h, rrxSYNC_READ_NEXT, sync::kKeyLength,
                                   reinterpret_cast<uint8_t*>(&key), blank(kChannel, 20).c_str(),
                                   1, &length, reinterpret_cast<uint8_t*>(&r), a.get());
    // A truncated record still counts as read. Any other non-zero code ends the scan, an error as
    // well as the end of the records.
    if (rc != 0 && rc != rrcW_TRUNCATED) break;
    EXPECT_FALSE(state.found) << qmgr << " holds two sync records of the channel";
    state.found = true;
    state.indoubt = r.indoubt == 'Y';
    state.committedSequence = r.committedSequence;
    std::memcpy(state.committedLuw, r.committedLuw, 8);
  }
  rrxCloseSync(h, a.get());
  return state;
}

void ChannelPairTest::expectExactlyOnce(const Load& load) {
  std::vector<std::string> got = targetMessages();
  std::vector<std::string> wanted = load.texts();
  // Sorting both sides leaves the order of arrival out of the comparison, while a missing, doubled
  // or damaged message still makes them differ.
  std::sort(got.begin(), got.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(wanted.size(), got.size());
  EXPECT_TRUE(got == wanted) << "the target does not hold each message exactly once";
  EXPECT_EQ(0, depthOf("QMA", "QMB.XMIT"));
  EXPECT_EQ(0, depthOf("QMA", "SYSTEM.DEAD.LETTER.QUEUE"));
  EXPECT_EQ(0, depthOf("QMB", "SYSTEM.DEAD.LETTER.QUEUE"));
  const SyncState sender = syncState("QMA"), receiver = syncState("QMB");
  // Two states without a record would both hold zeros and pass the comparisons below, so both must
  // be found first.
  ASSERT_TRUE(sender.found);
  ASSERT_TRUE(receiver.found);
  EXPECT_FALSE(sender.indoubt);
  EXPECT_FALSE(receiver.indoubt);
  EXPECT_EQ(sender.committedSequence, receiver.committedSequence);
  EXPECT_EQ(0, std::memcmp(sender.committedLuw, receiver.committedLuw, 8));
  // Seven messages without a reset end at 7; with resetTo 100 they are numbered 100 to 106, so 106
  // is expected.
  EXPECT_EQ(load.lastSequence(), sender.committedSequence);
}

}  // namespace xk::test
