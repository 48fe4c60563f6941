// Reset, resolve and delete of a channel against QM1's definition file, status table and sync
// data.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "agent_services.h"
#include "channel_control.h"
#include "channel_def.h"
#include "channel_def_layout.h"
#include "remote/control/control_fixture.h"
#include "return_codes.h"
#include "startup.h"
#include "sync.h"
#include "sync_record.h"

namespace xk::test {
namespace {

using wire::ChannelDefinition;

// Adds a count of stored sync records to the control fixture, so that a test can tell a record
// that was removed from one that was only changed.
class ChannelMaintenance : public ControlTest {
 protected:
  // Walks the sync data for TO.QMB from an all-zero key with read-next calls and counts those that
  // return zero; the first nonzero return ends the walk, so a channel without records gives 0.
  int syncRecords() {
    RSYN* s = nullptr;
    EXPECT_EQ(0u, rrxOpenSync(rrxSYNC_OPEN_READ, &s, context()));
    uint8_t key[sync::kKeyLength] = {};
    uint8_t record[sync::kRecordLength + 25000];
    int n = 0;
    for (;;) {
      // Passed by address, so it is set back to the full buffer size before each read.
      uint32_t length = sizeof record;
      if (rrxReadSync(s, rrxSYNC_READ_NEXT, sizeof key, key, blank("TO.QMB", 20).data(), 0, &length,
                      record, context()) != 0)
        break;
      ++n;
    }
    // The read that ends the loop fails by design; clearing the reason keeps it out of the failure
    // texts that later assertions print from the same context.
    context()->errorBlock.reason = 0;
    rrxCloseSync(s, context());
    return n;
  }
};

TEST_F(ChannelMaintenance, ResetStoresTheNextSequenceNumber) {
  ASSERT_EQ(0u, rrxResetChannel(blank("TO.QMB", 20).data(), 5, context()));
  ChannelDefinition d;
  ASSERT_TRUE(definition("TO.QMB", d));
  // The reset leaves the number in the definition as pending.
  EXPECT_EQ(5, d.PendingResetSequence);
  EXPECT_EQ(XKCHT_SENDER, d.ChannelType) << "the rest of the definition stays";
}

TEST_F(ChannelMaintenance, ResetRefusesClientConnectionsAndUnknownChannels) {
  std::string out;
  // The channel has to exist, so that the refusal below comes from its type and not from a missing
  // name.
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 define TO.CLIENT ChannelType=6 "
                            "'ConnectionName=localhost(1)'",
                            &out))
      << out;
  EXPECT_EQ(rrcE_BAD_CHANNEL_TYPE, rrxResetChannel(blank("TO.CLIENT", 20).data(), 5, context()));
  EXPECT_EQ(rrcE_CHANNEL_NOT_FOUND, rrxResetChannel(blank("NO.SUCH", 20).data(), 5, context()));
}

TEST_F(ChannelMaintenance, DeleteRemovesDefinitionSyncDataAndStatus) {
  writeSync('N');
  // Shows that there is a record to lose, so the count of 0 after the delete means something.
  ASSERT_EQ(1, syncRecords());
  const std::string name = blank("TO.QMB", 20);
  // The stop leaves a status entry without an agent and a saved status message, which gives the
  // delete two more things to remove.
  ASSERT_EQ(0u, rrxStopChannel(name.data(), 0, 0, nullptr, 0, context(), nullptr));
  RSTE e;
  ASSERT_TRUE(entryOf("TO.QMB", e));
  qmtest::Conn app;
  ASSERT_EQ(1u, app.browseAll("SYSTEM.CHANNEL.SYNCQ").size()) << "the stop saved the status";
  ASSERT_EQ(0u, rrxDeleteChannel(0, name.data(), nullptr, context()));
  ChannelDefinition d;
  EXPECT_FALSE(definition("TO.QMB", d));
  EXPECT_EQ(0, syncRecords());
  EXPECT_FALSE(entryOf("TO.QMB", e));
  EXPECT_TRUE(app.browseAll("SYSTEM.CHANNEL.SYNCQ").empty()) << "no saved status left";
}

TEST_F(ChannelMaintenance, DeleteWithABatchInDoubtIsRefused) {
  writeSync('Y');
  EXPECT_EQ(rrcE_CHANNEL_INDOUBT,
            rrxDeleteChannel(0, blank("TO.QMB", 20).data(), nullptr, context()));
  // The refusal must come before anything is removed: definition and sync record are both still
  // there.
  ChannelDefinition d;
  EXPECT_TRUE(definition("TO.QMB", d));
  EXPECT_EQ(1, syncRecords());
}

TEST_F(ChannelMaintenance, DeleteOfARunningChannelIsRefused) {
  AgentChild agent("TO.QMB");
  // Until the agent is ready the channel might not count as in use, and the delete could go
  // through.
  ASSERT_TRUE(agent.ready());
  EXPECT_EQ(rrcE_CHANNEL_IN_USE,
            rrxDeleteChannel(0, blank("TO.QMB", 20).data(), nullptr, context()));
  ChannelDefinition d;
  EXPECT_TRUE(definition("TO.QMB", d));
}

TEST_F(ChannelMaintenance, ResolveCommitsOrBacksOutTheBatchInDoubt) {
  // A commit moves the in-doubt sequence and unit of work into the committed fields; a backout
  // keeps the earlier committed pair.
  struct Case {
    uint32_t commit;
    uint32_t sequence;
    const uint8_t* luw;
  } cases[] = {{1, kInDoubt, kInDoubtLuw}, {0, kCommitted, kCommittedLuw}};
  const std::string name = blank("TO.QMB", 20);
  for (const Case& k : cases) {
    // Each pass needs a new batch in doubt, since the resolve of the pass before cleared it.
    leaveInDoubt();
    // A stopped channel keeps an entry without an agent: it takes the resolved state.
    ASSERT_EQ(0u, rrxStopChannel(name.data(), 0, 0, nullptr, 0, context(), nullptr));
    ASSERT_EQ(0u, rrxResolveChannel(name.data(), k.commit, context()))
        << std::hex << context()->errorBlock.reason;
    const sync::SyncRecord r = syncRecord();
    EXPECT_EQ('N', r.indoubt) << k.commit;
    EXPECT_EQ(k.sequence, r.committedSequence) << k.commit;
    EXPECT_EQ(0, std::memcmp(r.committedLuw, k.luw, 8)) << k.commit;
    RSTE e;
    ASSERT_TRUE(entryOf("TO.QMB", e));
    // The status entry holds its own copy of the start of the sync record, which must agree with
    // the stored one after the resolve.
    const auto* working = reinterpret_cast<const sync::SyncRecord*>(e.syncRecordHead);
    EXPECT_EQ('N', working->indoubt) << k.commit;
    EXPECT_EQ(k.sequence, working->committedSequence) << k.commit;
    // Drops the stopped entry so that the next case does not start with it.
    freeEntries();
  }
}

// A batch whose scratch pad was lost and whose record comes back from a sync message: no unit
// of work holds its messages, so a commit takes them off the transmission queue itself.
TEST_F(ChannelMaintenance, ResolveOfAMigratedBatchRemovesItsMessagesOnCommit) {
  // Both cases start with two messages on the queue: commit 1 takes them off and leaves 0, commit
  // 0 leaves both there.
  struct Case {
    uint32_t commit;
    int32_t depthAfter;
  } cases[] = {{1, 0}, {0, 2}};
  for (const Case& k : cases) {
    // Gives syncRecord() below a record to build the migrated batch from.
    writeSync('N');
    // The batch sent two messages; a third of its identifiers is already gone.
    migrateBatch(syncRecord(), kCommitted, kInDoubt, kInDoubtLuw, 3, 2);
    ASSERT_EQ(2, depthOf("QM1", "QMB"));
    ASSERT_EQ(0u, rrxResolveChannel(blank("TO.QMB", 20).data(), k.commit, context()))
        << std::hex << context()->errorBlock.reason;
    EXPECT_EQ(k.depthAfter, depthOf("QM1", "QMB")) << k.commit;
    const sync::SyncRecord after = syncRecord();
    EXPECT_EQ('N', after.indoubt) << k.commit;
    EXPECT_EQ(k.commit ? kInDoubt : kCommitted, after.committedSequence) << k.commit;
    qmtest::Conn app;
    // The backout case leaves its two messages behind, and sync messages may remain; emptying both
    // queues keeps each pass's starting depth at exactly 2.
    for (const char* queue : {"QMB", rrxSYNC_QUEUE_NAME}) {
      int32_t hobj = app.open(queue, XKOO_INPUT_SHARED);
      std::string text;
      // The get in the condition removes a message each time, so the body is empty; the first
      // result other than ok ends it.
      while (app.get(hobj, text) == qmtest::kOk) {
      }
      app.close(hobj);
    }
  }
}

TEST_F(ChannelMaintenance, ResolveWithNothingInDoubtChangesNothing) {
  writeSync('N');
  // Asks for a commit, the choice that would advance the sequence if a batch were in doubt.
  ASSERT_EQ(0u, rrxResolveChannel(blank("TO.QMB", 20).data(), 1, context()));
  const sync::SyncRecord r = syncRecord();
  EXPECT_EQ('N', r.indoubt);
  EXPECT_EQ(kCommitted, r.committedSequence);
  EXPECT_EQ(0, std::memcmp(r.committedLuw, kCommittedLuw, 8));
}

TEST_F(ChannelMaintenance, ResolveIsRefusedForReceiversRunningAndUnknownChannels) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 define FROM.QMB ChannelType=3", &out)) << out;
  EXPECT_EQ(rrcE_BAD_CHANNEL_TYPE,
            rrxResolveChannel(blank("FROM.QMB", 20).data(), 1, context()));
  EXPECT_EQ(rrcE_CHANNEL_NOT_FOUND, rrxResolveChannel(blank("NO.SUCH", 20).data(), 1, context()));
  // With a batch really in doubt, only the running agent can be the reason for the refusal; the
  // record still reading Y shows nothing was resolved.
  leaveInDoubt();
  AgentChild agent("TO.QMB");
  ASSERT_TRUE(agent.ready());
  EXPECT_EQ(rrcE_CHANNEL_IN_USE, rrxResolveChannel(blank("TO.QMB", 20).data(), 1, context()));
  EXPECT_EQ('Y', syncRecord().indoubt) << "a running channel's batch is left alone";
}

}  // namespace
}  // namespace xk::test
