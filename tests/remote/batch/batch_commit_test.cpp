// Commit, back-out and the saved channel status against a running queue manager: work of the
// agent's unit is seen only after the commit and is gone after the back-out; a channel keeps
// exactly one saved status message, and saving none removes it.
#include <cstring>
#include <string>

#include "agent_services.h"
#include "batch.h"
#include "remote/remote_fixture.h"
#include "return_codes.h"
#include "sync_record.h"

namespace xk::test {
namespace {

using qmtest::Conn;

class BatchCommitTest : public RemoteTest {};

// Puts one message through the agent's own connection, under syncpoint, so it stays pending until
// rriCommit or rriRollback on the same context. The result is the reason code, 0 when the put
// worked.
int32_t putInUnit(AgentContext& a, const std::string& text) {
  XKOD od = qmtest::descriptor("SYSTEM.DEFAULT.LOCAL.QUEUE");
  XKMD md = XKMD_DEFAULT;
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = XKPMO_SYNCPOINT;
  int32_t cc = 0, reason = 0;
  XKPUT1(a.get()->connectionHandle, &od, &md, &pmo, int32_t(text.size()),
         const_cast<char*>(text.data()), &cc, &reason);
  return reason;
}

TEST_F(BatchCommitTest, CommitShowsTheUnitsWorkAndRollbackDropsIt) {
  AgentContext a;
  Conn other;
  ASSERT_EQ(0, putInUnit(a, "kept"));
  // A second connection must not see the pending message; finding it here would mean that the put
  // was outside the unit.
  EXPECT_TRUE(other.browseAll("SYSTEM.DEFAULT.LOCAL.QUEUE").empty());
  EXPECT_EQ(0u, rriCommit(a.get(), "insert"));
  ASSERT_EQ(0, putInUnit(a, "dropped"));
  EXPECT_EQ(0u, rriRollback(a.get()));
  // One browse settles both halves: "kept" was committed before the rollback and outlives it,
  // while "dropped" was still pending and is gone.
  EXPECT_EQ(std::vector<std::string>{"kept"}, other.browseAll("SYSTEM.DEFAULT.LOCAL.QUEUE"));
}

TEST_F(BatchCommitTest, CommitWithoutConnectionRecordsTheInsert) {
  AgentContext a;
  const int32_t saved = a.get()->connectionHandle;
  // Swap in a number that is no connection handle, so that the commit fails. The real one goes
  // back before the context leaves scope.
  a.get()->connectionHandle = 12345;
  EXPECT_EQ(rrcE_COMMIT_FAILED, rriCommit(a.get(), "runxkchl TO.QM2"));
  EXPECT_EQ(rrcE_COMMIT_FAILED, a.reason());
  EXPECT_STREQ("runxkchl TO.QM2", a.get()->errorBlock.text1);
  a.get()->connectionHandle = saved;
}

TEST_F(BatchCommitTest, ChannelKeepsOneSavedStatusAndSavingNoneRemovesIt) {
  AgentContext a;
  sync::SyncRecord record{};
  record.indoubt = 'N';
  record.savedState = rriSTATE_STOPPED;
  auto* bytes = reinterpret_cast<uint8_t*>(&record);
  ASSERT_EQ(0u, rriSaveChannelStatus(a.get(), a.entry().definition, bytes)) << std::hex << a.reason();
  // Only the sequence differs between the two saves. One message carrying 7 therefore shows that
  // the second save replaced the first.
  record.committedSequence = 7;
  ASSERT_EQ(0u, rriSaveChannelStatus(a.get(), a.entry().definition, bytes)) << std::hex << a.reason();
  Conn other;
  std::vector<std::string> saved = other.browseAll("SYSTEM.CHANNEL.SYNCQ");
  ASSERT_EQ(1u, saved.size());
  ASSERT_EQ(sync::kRecordLength, saved[0].size());
  sync::SyncRecord read;
  std::memcpy(&read, saved[0].data(), sizeof read);
  EXPECT_EQ(7u, read.committedSequence);
  EXPECT_EQ(rriSTATE_STOPPED, read.savedState);
  // A null record asks for no saved status.
  ASSERT_EQ(0u, rriSaveChannelStatus(a.get(), a.entry().definition, nullptr));
  EXPECT_TRUE(other.browseAll("SYSTEM.CHANNEL.SYNCQ").empty());
}

}  // namespace
}  // namespace xk::test
