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

class ControlTest : public RemoteTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A copy of the channel's first entry in the table; false when it has none in use.
  bool entryOf(const std::string& channel, RSTE& out);
  // Frees every entry of the table and clears the context's error, for the next case.
  void freeEntries();
  // The reasons of the channel events on the event queue, removed from it.
  std::vector<int32_t> takeEvents();
  // The gets-inhibited and trigger-control values of QM1's transmission queue QMB, as a stop
  // left them; set back to allowed and on for the next case.
  std::pair<int32_t, int32_t> takeQueueAttributes();
  // The channel's definition on QM1's file; false when there is none.
  bool definition(const std::string& channel, wire::ChannelDefinition& d);
  // The first sync record of the channel on QM1.
  sync::SyncRecord syncRecord(const std::string& channel = "TO.QMB");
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
