// The restore of saved channel states from the sync queue: a stopped channel's status comes
// back after its queue manager restarts, through the initiator's start as well; records that
// are short, hostile or not restorable are passed over without harm to the others.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent_services.h"
#include "channel_control.h"
#include "cs/shared_memory_fixture.h"
#include "initiator.h"
#include "remote/control/control_fixture.h"
#include "return_codes.h"
#include "status_table.h"
#include "sync_record.h"
#include "xkm.h"

namespace xk::test {
namespace {

using qmtest::xkqm;

class StatusRestoreTest : public ControlTest {
 protected:
  // Puts a channel status record of `length` bytes (the record, then 0xEE filler) on the
  // sync queue.
  void putRecord(const sync::SyncRecord& record, size_t length) {
    std::string bytes(length, char(0xEE));
    std::memcpy(bytes.data(), &record, std::min(length, sizeof record));
    XKMD md = XKMD_DEFAULT;
    std::memcpy(md.correlationId, "Channel Status Record   ", sizeof md.correlationId);
    qmtest::Conn app;
    ASSERT_EQ(qmtest::kOk, app.put1("SYSTEM.CHANNEL.SYNCQ", bytes, XKPMO_NO_SYNCPOINT, &md,
                                    XKPER_PERSISTENT));
  }

  static sync::SyncRecord savedRecord(const std::string& channel, uint8_t state) {
    sync::SyncRecord record;
    std::memset(&record, 0, sizeof record);
    std::memset(record.key.channelName, ' ', sizeof record.key.channelName);
    std::memcpy(record.key.channelName, channel.data(), channel.size());
    record.indoubt = 'N';
    record.length = uint16_t(sync::kRecordLength);
    record.savedState = state;
    return record;
  }

  // The entry's sync record as the restore left it.
  static sync::SyncRecord recordOf(const RSTE& e) {
    sync::SyncRecord record;
    std::memcpy(&record, e.syncRecordHead, sizeof record);
    return record;
  }
};

TEST_F(StatusRestoreTest, StoppedChannelIsStoppedAgainAfterTheQueueManagerRestarts) {
  const std::string name = blank("TO.QMB", 20);
  ASSERT_EQ(0u, rrxStopChannel(name.data(), 0, 0, nullptr, 0, context(), nullptr));
  ASSERT_EQ(1u, qmtest::Conn().browseAll("SYSTEM.CHANNEL.SYNCQ").size());
  int32_t cc = 0, reason = 0;
  XKDISC(&context()->connectionHandle, &cc, &reason);
  std::string out;
  ASSERT_EQ(0, xkqm("stop QM1", &out)) << out;
  ASSERT_EQ(0, xkqm("start QM1", &out)) << out;
  // The restarted queue manager's channels start from an empty table.
  freeEntries();
  RSTE e;
  ASSERT_FALSE(entryOf("TO.QMB", e));

  ASSERT_EQ(0u, rrxRestoreChannelStatus(context())) << std::hex << context()->errorBlock.reason;
  ASSERT_TRUE(entryOf("TO.QMB", e));
  EXPECT_EQ(rriSTATE_STOPPED, e.state);
  EXPECT_EQ(rriSTATE_STOPPED, e.savedState);
  EXPECT_EQ(0u, e.owned);
  EXPECT_EQ(-1, context()->connectionHandle) << "the connection made for the restore is ended";
}

TEST_F(StatusRestoreTest, ShortHostileAndUnrestorableRecordsArePassedOver) {
  std::string out;
  ASSERT_EQ(0, xkqm("channel QM1 define SVR.CONN ChannelType=7", &out)) << out;
  sync::SyncRecord garbage;
  std::memset(&garbage, 0xFF, sizeof garbage);
  garbage.savedState = rriSTATE_STOPPED;
  struct Case {
    sync::SyncRecord record;
    size_t length;
  };
  const std::vector<Case> passedOver = {
      {savedRecord("TO.QMB", rriSTATE_STOPPED), 0},
      {savedRecord("TO.QMB", rriSTATE_STOPPED), 1},
      {savedRecord("TO.QMB", rriSTATE_STOPPED), sync::kRecordLength - 1},
      {savedRecord("TO.QMB", rriSTATE_RUNNING), sync::kRecordLength},
      {savedRecord("TO.QMB", rriSTATE_INACTIVE), sync::kRecordLength},
      {savedRecord("NOT.DEFINED", rriSTATE_STOPPED), sync::kRecordLength},
      {savedRecord("SVR.CONN", rriSTATE_STOPPED), sync::kRecordLength},
      {garbage, sync::kRecordLength},
  };
  for (const Case& c : passedOver) putRecord(c.record, c.length);
  ASSERT_EQ(0u, rrxRestoreChannelStatus(context())) << std::hex << context()->errorBlock.reason;
  RSTE e;
  EXPECT_FALSE(entryOf("TO.QMB", e));
  EXPECT_FALSE(entryOf("SVR.CONN", e));
  EXPECT_FALSE(entryOf("NOT.DEFINED", e));
  EXPECT_EQ(0u, context()->errorBlock.reason);

  // Behind them, a longer record of a retrying channel whose owner words hold a live pid.
  sync::SyncRecord retrying = savedRecord("TO.QMB", rriSTATE_RETRYING);
  retrying.committedSequence = 41;
  std::memset(retrying.reserved2 + 1, 0x01, 8);  // over the entry's owner pid and thread
  putRecord(retrying, 600);
  ASSERT_EQ(0u, rrxRestoreChannelStatus(context())) << std::hex << context()->errorBlock.reason;
  ASSERT_TRUE(entryOf("TO.QMB", e));
  EXPECT_EQ(rriSTATE_RETRYING, e.state);
  EXPECT_EQ(41u, recordOf(e).committedSequence);
  EXPECT_EQ(0u, e.owned);
  EXPECT_EQ(0u, e.ownerPid);
  EXPECT_EQ(0u, e.ownerThread);
  EXPECT_EQ(size_t(passedOver.size() + 1), qmtest::Conn().browseAll("SYSTEM.CHANNEL.SYNCQ").size())
      << "the restore only browses";
}

TEST_F(StatusRestoreTest, RestoreLeavesARunningChannelsEntryAsItIs) {
  AgentChild agent("TO.QMB");
  ASSERT_TRUE(agent.ready());
  putRecord(savedRecord("TO.QMB", rriSTATE_STOPPED), sync::kRecordLength);
  ASSERT_EQ(0u, rrxRestoreChannelStatus(context())) << std::hex << context()->errorBlock.reason;
  RSTE e;
  ASSERT_TRUE(entryOf("TO.QMB", e));
  EXPECT_NE(rriSTATE_STOPPED, e.state);
  EXPECT_EQ(uint32_t(agent.pid()), e.ownerPid);
}

TEST_F(StatusRestoreTest, InitiatorRestoresSavedStatesWhenItStarts) {
  putRecord(savedRecord("TO.QMB", rriSTATE_STOPPED), sync::kRecordLength);
  RSTE e;
  ASSERT_FALSE(entryOf("TO.QMB", e));
  ASSERT_EQ(0u, rrxStartChannelInitiator(blank("SYSTEM.CHANNEL.INITQ", 48).data(), context()));
  EXPECT_TRUE(xktest::eventually([&] { return entryOf("TO.QMB", e); }));
  EXPECT_EQ(rriSTATE_STOPPED, e.state);
  rrxReleaseStatusTable(context());
  xkqm("stop QM1");
}

}  // namespace
}  // namespace xk::test
