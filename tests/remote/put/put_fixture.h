// What the put tests share: messages read back on a thread of their own (so that its
// connection does not end the agent's), and a transmission message around a test message.
#ifndef XK_TESTS_REMOTE_PUT_FIXTURE_H
#define XK_TESTS_REMOTE_PUT_FIXTURE_H

#include <functional>
#include <string>
#include <vector>

#include "remote/remote_fixture.h"

namespace xk::test {

struct Stored {
  XKMD md;
  std::string data;
};

// Runs body on a new thread and waits for it.
void onOwnThread(const std::function<void()>& body);
// Every message on the queue, in order, without removing them.
std::vector<Stored> browse(const std::string& queue);
int32_t openOutputCount(const std::string& queue);

// A transmission message: header for the queue at the queue manager, the descriptor (version
// 1) and the data; kept in one buffer as the receiving agent has it.
struct Transmission {
  Transmission(const std::string& queue, const std::string& qmgr, const XKMD& md,
               const std::string& data);
  std::vector<uint8_t> bytes;
  XKMD md;
  uint8_t* data() { return bytes.data() + 428; }
  uint32_t length() const { return uint32_t(bytes.size() - 428); }
};

class PutTest : public RemoteTest {
 protected:
  void define(const std::string& args);
  // A target put of the message to the queue (queue manager blank) through the agent.
  xecReturnCode put(AgentContext& a, const std::string& queue, const std::string& text,
                    XKMD* md = nullptr, bool syncpoint = false, bool withHeader = true);
};

}  // namespace xk::test

#endif
