// Three running queue managers of the cluster CL1: QMA and QMB full repositories, QMC a partial
// one. Each has its listener, channel initiator, repository process and cluster receiver
// TO.<name>, and its cache holds the other two as the cluster would publish them (with their
// automatic cluster senders) and the cluster queue CQ, which QMB and QMC host; QMB's also
// holds itself and its own CQ.
#ifndef XK_TESTS_REMOTE_CLUSTER_CHANNELS_THREE_QMGRS_FIXTURE_H
#define XK_TESTS_REMOTE_CLUSTER_CHANNELS_THREE_QMGRS_FIXTURE_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "remote/remote_fixture.h"

namespace xk::test {

class ThreeQmgrTest : public RemoteTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the cluster sender TO.<to> of the queue manager to its end: its exit code.
  int runClusterSender(const std::string& from, const std::string& to);
  // Sync records and saved status records of the channel on the queue manager.
  int syncRecords(const std::string& qmgr, const std::string& channel);
  int statusRecords(const std::string& qmgr, const std::string& channel);

  // Puts persistent messages to CQ through the queue manager's put path: where each went (the
  // queue manager it resolved to, or "rc REASON").
  std::vector<std::string> putToClusterQueue(const std::string& qmgr,
                                             const std::vector<std::string>& texts);
  // Waits until the cluster senders that the initiators started for the puts moved the
  // messages to CQ: n of them there, none left on QMA's cluster transmission queue but `left`.
  void awaitDelivery(size_t n, int left = 0);
  // CQ's instance at the queue manager for CQ as QMA's cache holds it, put-inhibited or not.
  void setClusterQueueAtQma(const std::string& host, bool putInhibited);

  static const std::vector<std::string> kQmgrs;
  // The short retries of the cluster senders (set before SetUp): with one, a channel that
  // cannot reach its partner ends retrying, as workload choice then sees it.
  int retries_ = 0;
  std::map<std::string, int> port_;
  std::map<std::string, pid_t> listener_, initiator_, repository_;
};

}  // namespace xk::test

#endif
