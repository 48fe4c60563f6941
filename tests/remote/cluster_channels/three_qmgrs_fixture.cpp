/*
 * Builds three running queue managers in one cluster, fills their caches by hand, and offers
 * probes that count what channels leave behind. SetUp first starts every queue manager with its
 * processes and collects the listener ports, then uses those ports to describe each queue manager
 * to the other two. The maps of ports and process ids, keyed by queue manager name, carry this
 * state from SetUp to the helpers and to TearDown. The counting helpers open their own connection
 * or context, so they can be called between channel runs.
 */
#include "remote/cluster_channels/three_qmgrs_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "remote/cluster/cache_records.h"
#include "remote/cluster_channels/cluster_fixture.h"
#include "remote/reliability/process_fixture.h"
#include "return_codes.h"
#include "sync.h"
#include "sync_record.h"
#include "xk_config.h"

namespace xk::test {
namespace {

using qmtest::xkqm;
using namespace cluster;

constexpr uint32_t kInUseAutomatic = 0x50, kRepository = 0x2;
constexpr uint32_t kLocalReceiverInUse = 0x1 | 0x4 | 0x40, kLocalQueue = 0x1;

// QMC is the only partial repository; the result decides whether a record carries kRepository.
bool fullRepository(const std::string& qmgr) { return qmgr != "QMC"; }

// CQ hosted by the queue manager, as the cache of another one, or its own, holds it.
void addClusterQueue(const std::string& qmgr, const std::string& host, uint32_t inhibitPut = 0,
                     uint32_t seq = 1) {
  // The local flag is set only when the record goes into the host's own cache: for QMA holding
  // QMB's instance it is 0, for QMB holding its own it is kLocalQueue.
  xk::cache::ClqRecord q = xktest::clq("CQ", host + "_ID", seq, host == qmgr ? kLocalQueue : 0);
  q.inhibitPut = inhibitPut;
  xktest::fill(q.qmgrName, sizeof q.qmgrName, host);
  std::vector<uint8_t> image(sizeof q);
  std::memcpy(image.data(), &q, sizeof q);
  xk::cache::ClusterRecord c = xktest::cluster("CL1");
  const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
  // The cluster record follows the queue record directly in the image, with no padding or length
  // between them.
  image.insert(image.end(), bytes, bytes + sizeof c);
  // The sequence number is part of the name, so a later change to the same instance gets a file of
  // its own.
  const std::string path =
      XK_DATA_ROOT "/cq_" + qmgr + "_" + host + "_" + std::to_string(seq) + ".bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);
  std::string out;
  ASSERT_EQ(0, xkqm("cluster " + qmgr + " add " + path, &out)) << out;
}

}  // namespace

const std::vector<std::string> ThreeQmgrTest::kQmgrs = {"QMA", "QMB", "QMC"};

void ThreeQmgrTest::SetUp() {
  RemoteTest::SetUp();
  std::string out;
  for (const std::string& q : kQmgrs) {
    ASSERT_EQ(0, xkqm("create " + q, &out)) << out;
    FILE* ini = std::fopen((XK_DATA_ROOT "/qmgrs/" + q + "/qm.ini").c_str(), "a");
    ASSERT_NE(ini, nullptr);
    std::fputs("CHANNELS:\n   RetryAll=YES\n", ini);
    std::fclose(ini);
    ASSERT_GT(startQmgr(q), 0);
    ASSERT_EQ(0, xkqm("channel " + q + " define TO." + q + " ChannelType=8 DiscInterval=1", &out))
        << out;
    ASSERT_EQ(0, xkqm("define " + q + " local TARGET", &out)) << out;
    port_[q] = 0;
    ASSERT_GT(listener_[q] = startListener(q, &port_[q]), 0) << q << "'s listener";
    ASSERT_GT(repository_[q] = startRepository(q), 0);
    initiator_[q] = spawn({"runxkchi", "-q", "SYSTEM.CHANNEL.INITQ", "-m", q}, q);
  }
  // This needs a second loop: a sender definition names its partner's port, which is known only
  // once all the listeners have started.
  for (const std::string& q : kQmgrs) {
    for (const std::string& other : kQmgrs) {
      if (other == q) continue;
      SenderDefinition d;
      d.channel = "TO." + other;
      d.port = port_[other];
      d.shortRetryCount = retries_;
      const uint32_t repository = fullRepository(other) ? kRepository : 0;
      addQmgrRecord(q, qmgrRecord(other, other + "_ID", d, kInUseAutomatic | repository, repository),
                    other);
      ASSERT_NO_FATAL_FAILURE();
      // QMA hosts no CQ, so this adds QMB and QMC to QMA's cache, QMC to QMB's and QMB to QMC's.
      // QMB's own instance is added at the end of SetUp.
      if (other != "QMA") addClusterQueue(q, other);
      ASSERT_NO_FATAL_FAILURE();
    }
  }
  // QMB knows itself as a host of CQ, as its repository process publishes its own objects.
  SenderDefinition self;
  self.channel = "TO.QMB";
  self.port = port_["QMB"];
  self.type = 8;
  addQmgrRecord("QMB", qmgrRecord("QMB", "QMB_ID", self, kLocalReceiverInUse | kRepository,
                                  kRepository), "QMB");
  ASSERT_NO_FATAL_FAILURE();
  ASSERT_EQ(0, xkqm("define QMB local CQ", &out)) << out;
  ASSERT_EQ(0, xkqm("define QMC local CQ", &out)) << out;
  addClusterQueue("QMB", "QMB");
}

void ThreeQmgrTest::TearDown() {
  // The error logs are printed before any process is killed, so they show the state the failing
  // test left.
  if (HasFailure()) std::system("grep -H VDX " XK_DATA_ROOT "/qmgrs/*/errors/*.LOG | sort -u -k2 >&2");
  for (auto& [q, pid] : initiator_) killAndReap(pid);
  for (auto& [q, pid] : listener_) killAndReap(pid);
  for (const std::string& q : kQmgrs) xkqm("stop " + q);
  for (auto& [q, pid] : repository_) stopRepository(pid);
  RemoteTest::TearDown();
}

std::vector<std::string> ThreeQmgrTest::putToClusterQueue(const std::string& qmgr,
                                                          const std::vector<std::string>& texts) {
  return putPersistent(qmgr, "CQ", texts);
}

void ThreeQmgrTest::awaitDelivery(size_t n, int left) {
  // At most 600 polls of 25 ms, about 15 seconds. Both conditions must hold in the same poll, and
  // running out of time is a non-fatal failure, so the caller's later checks still run.
  for (int i = 0; i < 600; ++i) {
    if (depthOf("QMA", kClusterTransmitQueue) == left &&
        size_t(depthOf("QMB", "CQ") + depthOf("QMC", "CQ")) >= n)
      return;
    usleep(25000);
  }
  ADD_FAILURE() << "the messages put to CQ did not all arrive";
}

void ThreeQmgrTest::setClusterQueueAtQma(const std::string& host, bool putInhibited) {
  // SetUp adds its records with sequence 1, so the first change carries 2. The counter is static
  // and keeps rising across the tests of one process.
  static uint32_t seq = 1;
  addClusterQueue("QMA", host, putInhibited ? 1 : 0, ++seq);
}

int ThreeQmgrTest::runClusterSender(const std::string& from, const std::string& to) {
  return qmtest::waitChild(spawn({"runxkchl", "-c", "TO." + to, "-m", from}, from));
}

// Returns -1 when the sync data cannot be opened, which keeps that apart from a count of 0.
int ThreeQmgrTest::syncRecords(const std::string& qmgr, const std::string& channel) {
  AgentContext a(qmgr);
  RSYN* h = nullptr;
  if (rrxOpenSync(rrxSYNC_OPEN_READ, &h, a.get()) != 0) return -1;
  sync::SyncKey key;
  // Zeroed once as the starting point; the same key is then handed to every read and must not be
  // reset inside the loop.
  std::memset(&key, 0, sizeof key);
  int found = 0;
  for (;; ++found) {
    sync::SyncRecord r;
    uint32_t length = sizeof r;
    xecReturnCode rc = rrxReadSync(h, rrxSYNC_READ_NEXT, sync::kKeyLength,
                                   reinterpret_cast<uint8_t*>(&key), blank(channel, 20).c_str(),
                                   1, &length, reinterpret_cast<uint8_t*>(&r), a.get());
    // A truncated record still counts. Any other nonzero code ends the loop before the increment,
    // so two good reads and then an error give 2.
    if (rc != 0 && rc != rrcW_TRUNCATED) break;
  }
  rrxCloseSync(h, a.get());
  return found;
}

// Counts by browsing, so the status messages stay on the queue. A failed connection gives -1,
// while a failed open skips the loop and gives 0.
int ThreeQmgrTest::statusRecords(const std::string& qmgr, const std::string& channel) {
  char name[48];
  std::memcpy(name, blank(qmgr, 48).data(), 48);
  int32_t hconn = -1, cc = 0, reason = 0;
  zrtXKCONN(name, &hconn, &cc, &reason);
  if (cc == XKCC_FAILED) return -1;
  XKOD od = qmtest::descriptor("SYSTEM.CHANNEL.SYNCQ");
  int32_t hobj = -1;
  XKOPEN(hconn, &od, XKOO_BROWSE, &hobj, &cc, &reason);
  int found = 0;
  for (int32_t option = XKGMO_BROWSE_FIRST; cc != XKCC_FAILED; option = XKGMO_BROWSE_NEXT) {
    // The descriptor is rebuilt for each get, because a get writes the found message's fields into
    // it; the identifier to match is the channel name padded with blanks to 24 bytes.
    XKMD md = XKMD_DEFAULT;
    std::memcpy(md.messageId, blank(channel, 24).data(), 24);
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.version = XKGMO_VERSION_2;
    // Only the number of messages matters, so a one-byte buffer is enough: accepting truncation
    // turns a longer message into a warning, which is counted, and moves the browse cursor on.
    gmo.options = option | XKGMO_ACCEPT_TRUNCATED_MSG;
    gmo.matchOptions = XKMO_MATCH_MSG_ID;
    char byte = 0;
    int32_t length = 0;
    XKGET(hconn, hobj, &md, &gmo, 1, &byte, &length, &cc, &reason);
    if (cc != XKCC_FAILED) ++found;
  }
  XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &reason);
  XKDISC(&hconn, &cc, &reason);
  return found;
}


}  // namespace xk::test
