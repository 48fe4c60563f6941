// Two running queue managers joined by a sender channel through the fault proxy: QMA holds the
// remote queue TARGET.REMOTE and the transmission queue QMB.XMIT, QMB the queue TARGET and its
// own listener (a child of the test, so that a test can kill it). The channel QMA.TO.QMB runs
// as `runxkchl` on QMA until its disconnect interval passes with the queue empty.
#ifndef XK_TESTS_REMOTE_RELIABILITY_CHANNEL_PAIR_FIXTURE_H
#define XK_TESTS_REMOTE_RELIABILITY_CHANNEL_PAIR_FIXTURE_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/fault_proxy.h"
#include "remote/remote_fixture.h"
#include "sync_record.h"

namespace xk::test {

// The messages of a run: persistent, each named by its number, some longer than a segment.
struct Load {
  int messages = 7;
  int batchSize = 3;
  uint32_t resetTo = 0;  // a sequence-number reset waiting in the sender's definition
  // More fields of the sender's and the receiver's definitions ("Field=value ...").
  std::string senderFields, receiverFields;
  std::vector<std::string> texts() const;
  uint32_t lastSequence() const { return (resetTo != 0 ? resetTo - 1 : 0) + uint32_t(messages); }
};

// Segments that cross a clean run of the default load: the start, each message's segments,
// each batch's confirmation and answer, and the close.
inline constexpr int kSegmentsOfARun = 20;

// The channel's sync record on one side, if it has one.
struct SyncState {
  bool found = false;
  bool indoubt = false;
  uint32_t committedSequence = 0;
  uint8_t committedLuw[8] = {};
};

class ChannelPairTest : public RemoteTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts the load's messages on QMA's remote queue.
  void putLoad(const Load& load);
  // The rule of the proxy between the sender and QMB's listener for the next run.
  void route(FaultProxy::Rule rule) { proxy_->rearm(std::move(rule)); }
  // Starts the sender (a child of the test), and runs it to its end: its exit code.
  pid_t startSender();
  int runSender();
  // Runs the sender until the transmission queue is empty and a run ended cleanly, at most
  // `runs` times; the number of runs it took, or -1.
  int runUntilComplete(int runs = 6);
  // Kills and restarts QMB's listener, or QMB's daemon with it.
  void killListener();
  void restartListener();
  void killReceivingQmgr();
  void restartReceivingQmgr();
  pid_t sendingQmgr() const { return qmaDaemon_; }

  std::vector<std::string> targetMessages() { return messagesOn("QMB", "TARGET"); }
  // The messages on a queue of QMA or QMB, without removing them.
  std::vector<std::string> messagesOn(const std::string& qmgr, const std::string& queue);
  SyncState syncState(const std::string& qmgr);
  // Each message once on the target, the transmission queue empty, no dead letters, nothing
  // in doubt and the same last committed batch at both ends.
  void expectExactlyOnce(const Load& load);

  std::unique_ptr<FaultProxy> proxy_;
  // Whether QMB retries every failed channel (the CHANNELS setting RetryAll); set before SetUp.
  bool retryAll_ = true;

 private:
  void startListener();
  void defineChannels(const Load& load);
  int port_ = 0;
  pid_t listener_ = -1;
  pid_t qmaDaemon_ = -1;
  pid_t qmbDaemon_ = -1;
  Load defined_;
};

}  // namespace xk::test

#endif
