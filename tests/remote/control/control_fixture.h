// Channel control against a running QM1: a sender channel TO.QMB defined in its definition file
// with its transmission queue, agents played by child processes that hold a status entry, and
// a look at the table and the event queue.
#ifndef XK_TESTS_REMOTE_CONTROL_FIXTURE_H
#define XK_TESTS_REMOTE_CONTROL_FIXTURE_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel_def_layout.h"
#include "remote/remote_fixture.h"
#include "status_entry_layout.h"
#include "sync_record.h"

namespace xk::test {

// A child process connected to QM1 that took the channel's status entry as a starting agent
// and waits to be ended.
class AgentChild {
 public:
  explicit AgentChild(const std::string& channel);
  ~AgentChild();
  AgentChild(const AgentChild&) = delete;
  AgentChild& operator=(const AgentChild&) = delete;
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }
  bool alive() const;
  // kill -9, reaped.
  void kill9();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  mutable bool reaped_ = false;
};

// The sending channel whose sync record a test writes.
struct SyncSubject {
  std::string channel = "TO.QMB";
  std::string transmissionQueue = "QMB";
  int32_t channelType = 1;  // sender
};

class ControlTest : public RemoteTest {
 protected:
  // The batches of the sync records written: the one committed and the one left in doubt.
  static constexpr uint32_t kCommitted = 3, kInDoubt = 7;
  static constexpr uint8_t kCommittedLuw[8] = {9, 9, 9, 9, 9, 9, 9, 3};
  static constexpr uint8_t kInDoubtLuw[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  // Writes the channel's sync record by the context given, in doubt ('Y') or not; 0 or the
  // write's failure.
  static xecReturnCode writeSyncBy(RWRK* c, char indoubt, const SyncSubject& subject = {});
  void writeSync(char indoubt, const SyncSubject& subject = {});
  // A sender agent that dies by kill -9 between its batch's in-doubt write and the commit.
  void leaveInDoubt(const SyncSubject& subject = {});
  void SetUp() override;
  void TearDown() override;
  // A copy of the channel's first entry in the table; false when it has none in use.
  bool entryOf(const std::string& channel, RSTE& out);
  // Frees every entry of the table and clears the context's error, for the next case.
  void freeEntries();
  // The reasons of the channel events on the event queue, removed from it.
  std::vector<int32_t> takeEvents();
  // The channel event messages on the event queue, removed from it.
  std::vector<std::string> takeEventMessages();
  // The value of an integer parameter of an event message; -1 when it has none.
  static int32_t eventInteger(const std::string& event, int32_t parameter);
  // The gets-inhibited and trigger-control values of QM1's transmission queue QMB, as a stop
  // left them; set back to allowed and on for the next case.
  std::pair<int32_t, int32_t> takeQueueAttributes();
  // The channel's definition on QM1's file; false when there is none.
  bool definition(const std::string& channel, wire::ChannelDefinition& d);
  // The first sync record of the channel on QM1.
  sync::SyncRecord syncRecord(const std::string& channel = "TO.QMB");
  // Turns the record into one migrated from a sync message, as when its scratch pad is lost:
  // its pad goes, and the sync queue gets the message of a batch in doubt from committed + 1
  // to batchSequence whose `listed` messages have the identifiers 0x40.., 0x41.., and so on.
  // The first `onQueue` of them wait on transmission queue QMB for TARGET at QMB.
  void migrateBatch(const sync::SyncRecord& record, uint32_t committed, uint32_t batchSequence,
                    const uint8_t batchLuw[8], int listed, int onQueue);
  // A context of this process connected to QM1 (no session).
  RWRK* context() { return agent_->get(); }

  std::unique_ptr<AgentContext> agent_;
};

// ControlTest with a partner: QMB runs with its listener and defines the receiver TO.QMB, and
// QM1's sender TO.QMB calls that listener.
class PartnerTest : public ControlTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The port of QMB's listener.
  std::string port_;
};

}  // namespace xk::test

#endif
