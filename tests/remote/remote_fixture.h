// A channel context connected to a running queue manager QM1, for tests of the server side of
// the channel code.
#ifndef XK_TESTS_REMOTE_FIXTURE_H
#define XK_TESTS_REMOTE_FIXTURE_H

#include <string>
#include <vector>

#include "channel_context.h"
#include "platform/qmgr_fixture.h"
#include "status_entry_layout.h"

namespace xk::test {

void startServices();

// A context with a session and a status entry whose definition has the defaults of a
// version-6 receiver channel, connected to the queue manager (QM1 unless named) on the calling
// thread.
class AgentContext {
 public:
  explicit AgentContext(const std::string& qmgr = "QM1");
  ~AgentContext();
  AgentContext(const AgentContext&) = delete;
  AgentContext& operator=(const AgentContext&) = delete;
  RWRK* get() { return &context_; }
  RSTE& entry() { return entry_; }
  // A definition field by its offset in the record.
  void setField(size_t offset, int32_t value);
  void setText(size_t offset, const std::string& text, size_t width);
  uint32_t reason() const { return context_.errorBlock.reason; }
  void clearError() { context_.errorBlock.reason = 0; }

 private:
  RWRK context_{};
  RSES session_{};
  RSTE entry_{};
};

std::string blank(const std::string& s, size_t width);
// The depth of a queue of any running queue manager, -1 when it cannot be asked.
int32_t depthOf(const std::string& qmgr, const std::string& queue);
// A persistent message as a transmission queue holds it: the transmission header for the
// queue at the queue manager, then the text.
std::string transmissionMessage(const std::string& queue, const std::string& qmgr,
                                const std::string& text);

// How many times the error logs of the data root hold a message (such as "VDX9999") so far.
int logged(const std::string& message);

class RemoteTest : public qmtest::QmgrTest {
 protected:
  void SetUp() override;
};

}  // namespace xk::test

#endif
