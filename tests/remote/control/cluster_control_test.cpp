// Channel control of channels that QM1's definition file does not hold but its cluster cache
// does: a repository process runxkrep runs on QM1 and is fed cluster-queue-manager records as
// the cluster would feed it, and start, stop, resolve, ping and reset find the channel there.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "agent_services.h"
#include "cache_layout.h"
#include "channel_command.h"
#include "channel_control.h"
#include "channel_event.h"
#include "cluster_cache.h"
#include "initiator.h"
#include "cs/shared_memory_fixture.h"
#include "remote/cluster/cache_records.h"
#include "fixtures/qmgr_program.h"
#include "remote/control/control_fixture.h"
#include "return_codes.h"
#include "status_access.h"
#include "xk_config.h"
#include "xkcd.h"
#include "xkcf.h"
#include "xkm.h"

namespace xk::test {
namespace {

// Starts a repository process for QM1, hands it one cluster sender and one cluster receiver record
// through the cluster command, and waits until both can be read from the cache. The tests then
// call the control operations on those channels, which the definition file does not hold, and look
// for the effect in the cache record, the status entry, the queues, the events or the sync record.
// Cache reads go through withRecord, which connects, queries and disconnects each time, so a poll
// sees the current state. The repository works in its own process, so what depends on it is polled
// for and not read once.
constexpr char kCacheSender[] = "TO.QMC";
constexpr char kCacheReceiver[] = "TO.QMD";
constexpr uint32_t kThreadMcaType = 0x2;

class ClusterControl : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // A failed ASSERT in a called function returns only from that function, so each step has to
    // check before it goes on.
    if (HasFatalFailure()) return;
    startRepository();
    if (HasFatalFailure()) return;
    feed(kCacheSender, "QMC", XKCHT_CLUSSDR);
    feed(kCacheReceiver, "QMD", XKCHT_CLUSRCVR);
    // The add command can return before the repository process has stored the records, so the test
    // body may start only once both are found.
    ASSERT_TRUE(xktest::eventually([&] {
      return withRecord(kCacheSender, [](cache::ClqmgrRecord&) {}) &&
             withRecord(kCacheReceiver, [](cache::ClqmgrRecord&) {});
    })) << "the repository process took the records";
  }
  void TearDown() override {
    ControlTest::TearDown();  // the stop of QM1 ends the repository process
    // Also reached when SetUp gave up early; the id is then still -1.
    xktest::endQmgrProgram(repository_);
  }

  void startRepository() {
    repository_ = xktest::startQmgrProgram(XK_BIN_DIR "/runxkrep", "QM1");
    ASSERT_GT(repository_, 0) << "runxkrep made its cache";
  }

  // A cluster queue manager reached through the channel, its definition as the cluster sends
  // it, handed to the repository process in one cluster.
  void feed(const std::string& channel, const std::string& qmgr, int32_t type,
            int32_t mcaType = 0) {
    // The image is a whole record as raw bytes. The channel definition inside it is copied out,
    // changed and copied back, so the other fields keep what the helper gave them.
    std::vector<uint8_t> image = xktest::clqmgr(qmgr, qmgr + "_ID", channel, cache::kInUse);
    auto* r = reinterpret_cast<cache::ClqmgrRecord*>(image.data());
    wire::ChannelDefinition d;
    std::memcpy(&d, r->channel, sizeof d);
    d.ChannelType = type;
    d.MCAType = mcaType;
    xktest::fill(d.ConnectionName, sizeof d.ConnectionName, "localhost(1)");
    xktest::fill(d.TransmissionQueueName, sizeof d.TransmissionQueueName, "");
    std::memcpy(r->channel, &d, sizeof d);
    const cache::ClusterRecord cluster = xktest::cluster("CL1");
    const std::string path = XK_DATA_ROOT "/" + qmgr + ".record";
    {
      // The inner scope closes the stream, so the file is flushed and complete before the command
      // reads it.
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
      out.write(reinterpret_cast<const char*>(&cluster), sizeof cluster);
    }
    std::string out;
    ASSERT_EQ(0, qmtest::xkqm("cluster QM1 add " + path, &out)) << out;
  }

  // Calls look with the channel's record in QM1's cache; false when the cache has none.
  bool withRecord(const std::string& channel,
                  const std::function<void(cache::ClqmgrRecord&)>& look) {
    // The record pointer is good only inside look, because the registration is dropped straight
    // after; callers copy what they need. The order is connect, query, look, deregister,
    // disconnect.
    RWRK* c = context();
    void* h = nullptr;
    if (rfxConnectCache(c, &h, 0) != 0) {
      // A failed connection is an expected answer while polling. Its reason is cleared so that it
      // is not taken for the result of a later call on the same context.
      c->errorBlock.reason = 0;
      return false;
    }
    void* records[1] = {};
    // Goes in as the room in records and comes back as the number found, which is why a zero
    // return code alone does not mean a match.
    uint32_t count = 1;
    int32_t set = 0;
    const bool found = rfxQueryCLQMGR(c, h, 0, cache::kInUse, 3, blank(channel, 20).data(),
                                      &count, records, 0x8, &set) == 0 &&
                       count > 0;
    if (found) look(*static_cast<cache::ClqmgrRecord*>(records[0]));
    // Done whether or not a record was found, and before the disconnect, which ends the use of the
    // handle.
    rfxDeregister(c, h, -1, &set);
    rfxDisconnectCache(c, h);
    return found;
  }
  uint32_t cacheState(const std::string& channel) {
    // Stays as it is when the cache has no record, so a missing channel shows up as a mismatch in
    // the comparison.
    uint32_t state = 0xFFFFFFFF;
    withRecord(channel, [&](cache::ClqmgrRecord& r) { state = r.channelState; });
    return state;
  }
  wire::ChannelDefinition cachedDefinition(const std::string& channel) {
    // Without a record the fields stay zero, so a poll for a thread MCAType of 2 simply goes on.
    wire::ChannelDefinition d{};
    withRecord(channel, [&](cache::ClqmgrRecord& r) { std::memcpy(&d, r.channel, sizeof d); });
    return d;
  }
  std::string journal() {
    // If the log does not exist yet the stream yields nothing and the result is empty, so callers
    // can poll from the beginning.
    std::ifstream in(XK_DATA_ROOT "/qmgrs/QM1/cluster_commands.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  pid_t repository_ = -1;
};

TEST_F(ClusterControl, StartOfAThreadChannelKnownOnlyFromTheCacheAsksForItAsAStartList) {
  ASSERT_FALSE([&] {
    wire::ChannelDefinition d;
    return definition(kCacheSender, d);
  }()) << "not on file";
  feed(kCacheSender, "QMC", XKCHT_CLUSSDR, kThreadMcaType);
  // The channel is already in the cache from SetUp with MCAType 0, so finding the record is not
  // enough; the wait is for the new value 2.
  ASSERT_TRUE(xktest::eventually(
      [&] { return cachedDefinition(kCacheSender).MCAType == int32_t(kThreadMcaType); }));
  // Events from before the start would spoil the exact comparison below.
  takeEvents();
  const std::string name = blank(kCacheSender, 20);
  ASSERT_EQ(0u, rrxStartChannel(name.data(), 1, context())) << std::hex
                                                            << context()->errorBlock.reason;
  EXPECT_EQ(0, context()->agentFlags & rriAGENT_START_LIST) << "the flag was this call's";
  qmtest::Conn app;
  const std::vector<std::string> commands = app.browseAll("SYSTEM.CHANNEL.INITQ");
  ASSERT_EQ(1u, commands.size());
  uint8_t expected[control::kLongestCommand];
  // The expected bytes come from the same writer the program has, so this checks which command and
  // which name were queued, not the layout itself.
  const size_t length = control::writeChannelCommand(control::kStartChannelList, name.data(),
                                                     expected, sizeof expected);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(expected), length), commands[0]);
  EXPECT_EQ(std::vector<int32_t>{rriEVENT_STARTED}, takeEvents());
  RSTE e;
  ASSERT_TRUE(entryOf(kCacheSender, e)) << "the started channel waits for its agent";
  // The start only queues a request for the initiator, so the entry exists before any agent has
  // taken it.
  EXPECT_EQ(rriSTATE_INITIALIZING, e.state);
  EXPECT_EQ(rriCacheStatus(rriSTATE_INITIALIZING), cacheState(kCacheSender))
      << "the cache's channel state follows the entry";
}

TEST_F(ClusterControl, StoppingChannelOfAStartListIsMarkedStartPending) {
  // A running agent of this process holds the channel's entry, which is stopping.
  std::vector<uint8_t> definition(rriCHANNEL_DEFINITION_RECORD_LENGTH);
  const wire::ChannelDefinition cached = cachedDefinition(kCacheSender);
  // The cached definition fills the front of a full-length record; the bytes after it stay zero.
  std::memcpy(definition.data(), &cached, sizeof cached);
  uint8_t* added = nullptr;
  ASSERT_EQ(0u, rriAddStatusEntry(definition.data(), rriADD_START, &added, context()));
  auto* entry = reinterpret_cast<RSTE*>(added);
  // Set by hand, since the start's answer depends on it: an agent on its way out cannot be
  // replaced yet, so the start returns 0 and only marks the entry as deferred.
  entry->state = rriSTATE_STOPPING;
  context()->agentFlags |= rriAGENT_START_LIST;
  EXPECT_EQ(0u, rrxStartChannel(blank(kCacheSender, 20).data(), 0, context()))
      << std::hex << context()->errorBlock.reason;
  context()->agentFlags &= uint16_t(~rriAGENT_START_LIST);
  EXPECT_EQ(rriSTATE_STARTING_DEFERRED, entry->state);
}

TEST_F(ClusterControl, StopOfACacheOnlyClusterSenderLeavesTheNoticeAndTheStoppedState) {
  takeEvents();
  const std::string name = blank(kCacheSender, 20);
  ASSERT_EQ(0u, rrxStopChannel(name.data(), 0, 0, nullptr, 0, context(), nullptr))
      << std::hex << context()->errorBlock.reason;
  EXPECT_EQ(rriCacheStatus(rriSTATE_STOPPED), cacheState(kCacheSender));
  RSTE e;
  ASSERT_TRUE(entryOf(kCacheSender, e)) << "a stopped entry made from the cached definition";
  EXPECT_EQ(rriSTATE_STOPPED, e.state);
  // The type in the entry can only have come from the cached definition, as the file has none for
  // this channel.
  EXPECT_EQ(XKCHT_CLUSSDR, status::channelTypeOf(e));
  EXPECT_EQ(std::vector<int32_t>{rriEVENT_STOPPED_BY_USER}, takeEvents());
  qmtest::Conn app;
  int32_t hobj = app.open("SYSTEM.CLUSTER.TRANSMIT.QUEUE", XKOO_INPUT_SHARED);
  XKMD md = XKMD_DEFAULT;
  std::string notice;
  // The get does not wait, so the notice must already be on the queue when the stop returns.
  ASSERT_EQ(qmtest::kOk, app.get(hobj, notice, XKGMO_NO_WAIT, 0, &md));
  app.close(hobj);
  ASSERT_EQ(control::kStopNoticeLength, notice.size());
  XKCFH h;
  std::memcpy(&h, notice.data(), sizeof h);
  EXPECT_EQ(control::kStopNotice, h.Command);
  // A correlation identifier is 24 bytes, so the channel name is padded to 24 here and not to the
  // usual 20.
  EXPECT_EQ(blank(kCacheSender, 24), std::string(reinterpret_cast<char*>(md.correlationId), 24));
}

TEST_F(ClusterControl, RestoreFindsAStoppedChannelKnownOnlyFromTheCache) {
  // This stop creates the entry and saves its status; the restore below has nothing else to start
  // from.
  ASSERT_EQ(0u, rrxStopChannel(blank(kCacheSender, 20).data(), 0, 0, nullptr, 0, context(), nullptr))
      << std::hex << context()->errorBlock.reason;
  // As after a restart of the queue manager: the saved status is all that is left.
  freeEntries();
  RSTE e;
  ASSERT_FALSE(entryOf(kCacheSender, e));
  // Saved status names the channel, but a new entry also needs a definition, which has to be
  // looked up again.
  ASSERT_EQ(0u, rrxRestoreChannelStatus(context())) << std::hex << context()->errorBlock.reason;
  ASSERT_TRUE(entryOf(kCacheSender, e)) << "the definition came from the cache";
  EXPECT_EQ(rriSTATE_STOPPED, e.state);
  EXPECT_EQ(XKCHT_CLUSSDR, status::channelTypeOf(e));
  EXPECT_EQ(0u, e.owned);
}

TEST_F(ClusterControl, StopThroughTheCallersCacheConnectionLeavesItConnected) {
  void* h = nullptr;
  ASSERT_EQ(0u, rfxConnectCache(context(), &h, 0));
  // Passes the caller's own handle, where the other stops pass null. Mode 2 is enough, because
  // without an entry it still leaves the channel stopped.
  ASSERT_EQ(0u, rrxStopChannel(blank(kCacheSender, 20).data(), 0, 2, nullptr, 0, context(), h))
      << std::hex << context()->errorBlock.reason;
  void* records[1] = {};
  uint32_t count = 1;
  int32_t set = 0;
  // The query uses the same handle, so it would not succeed if the stop had disconnected it.
  ASSERT_EQ(0u, rfxQueryCLQMGR(context(), h, 0, cache::kInUse, 3,
                               blank(kCacheSender, 20).data(), &count, records, 0x8, &set));
  ASSERT_EQ(1u, count) << "the connection still serves";
  // Read before the deregister below, which gives up the claim on the record.
  EXPECT_EQ(rriCacheStatus(rriSTATE_STOPPED),
            static_cast<cache::ClqmgrRecord*>(records[0])->channelState);
  rfxDeregister(context(), h, -1, &set);
  EXPECT_EQ(0u, rfxDisconnectCache(context(), h));
}

TEST_F(ClusterControl, ResetOfACacheOnlyChannelChangesTheCachedDefinitionAndAnnouncesIt) {
  for (const char* channel : {kCacheSender, kCacheReceiver}) {
    SCOPED_TRACE(channel);
    ASSERT_EQ(0u, rrxResetChannel(blank(channel, 20).data(), 5, context()))
        << std::hex << context()->errorBlock.reason;
    // The reset does not renumber anything by itself here: the requested 5 is stored as a pending
    // sequence in the definition.
    EXPECT_EQ(5, cachedDefinition(channel).PendingResetSequence);
    wire::ChannelDefinition d;
    EXPECT_FALSE(definition(channel, d)) << "the definition file is not written";
    EXPECT_TRUE(xktest::eventually([&] {
      // The text looked for is, for example, "1007 TO.QMC" and a newline; the newline keeps a
      // longer channel name from matching. It is polled because the announcement may be logged
      // after the reset has returned.
      return journal().find("1007 " + std::string(channel) + "\n") != std::string::npos;
    })) << journal();
  }
}

TEST_F(ClusterControl, ResolveOfACacheOnlyClusterSenderCommitsItsBatchInDoubt) {
  // Without a transmission queue in its definition, the agent kept the batch under the
  // cluster's.
  const SyncSubject subject{kCacheSender, "SYSTEM.CLUSTER.TRANSMIT.QUEUE", XKCHT_CLUSSDR};
  // Leaves a sync record with a batch in doubt under the subject's queue. The resolve has to
  // arrive at the same queue name, or it would not find that record.
  leaveInDoubt(subject);
  ASSERT_EQ(0u, rrxResolveChannel(blank(kCacheSender, 20).data(), 1, context()))
      << std::hex << context()->errorBlock.reason;
  const sync::SyncRecord r = syncRecord(kCacheSender);
  EXPECT_EQ('N', r.indoubt);
  // Committing moves the in-doubt sequence and unit of work into the committed fields, besides
  // clearing the in-doubt mark.
  EXPECT_EQ(kInDoubt, r.committedSequence);
  EXPECT_EQ(0, std::memcmp(r.committedLuw, kInDoubtLuw, 8));
}

// What each operation answers for a channel that only the cache holds, and for one that
// neither holds.
TEST_F(ClusterControl, OperationsFindTheChannelInTheCacheOrNowhere) {
  uint8_t request[64] = {};
  uint8_t reply[64] = {};
  const struct {
    const char* what;
    std::function<xecReturnCode(const char*)> call;
    xecReturnCode receiver;  // for the cluster receiver that only the cache holds
  } kCases[] = {
      {"resolve", [&](const char* n) { return rrxResolveChannel(n, 1, context()); },
       rrcE_BAD_CHANNEL_TYPE},
      {"ping",
       [&](const char* n) {
         // The first four bytes are the request's length, low byte first, so this makes it 8,
         // within the 64 bytes of both buffers. It is set on each call because a ping may rewrite
         // the length word.
         request[0] = 8;
         return rrxPingChannel(n, request, reply, context());
       },
       rrcE_PING_INVALID},
      {"stop",
       [&](const char* n) { return rrxStopChannel(n, 0, 2, nullptr, 0, context(), nullptr); }, 0},
      {"start", [&](const char* n) { return rrxStartChannel(n, 0, context()); }, 0},
      {"reset", [&](const char* n) { return rrxResetChannel(n, 7, context()); }, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rrcE_CHANNEL_NOT_FOUND, c.call(blank("NO.SUCH", 20).data()));
    EXPECT_EQ(rrcE_CHANNEL_NOT_FOUND, context()->errorBlock.reason);
    // The reason of the refused name would otherwise still stand in the context when the receiver
    // is tried.
    context()->errorBlock.reason = 0;
    EXPECT_EQ(c.receiver, c.call(blank(kCacheReceiver, 20).data()));
    // The stop leaves a stopped entry for the receiver, and the start that follows in the table
    // should not meet it.
    freeEntries();
  }
  // The sender passes the type check that refuses the receiver, and finding no batch to settle
  // counts as success.
  EXPECT_EQ(0u, rrxResolveChannel(blank(kCacheSender, 20).data(), 1, context()))
      << "a cluster sender with nothing in doubt";
}

}  // namespace
}  // namespace xk::test
