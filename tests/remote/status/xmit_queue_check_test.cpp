// The transmission-queue check of a sender or server that takes over a channel, against a
// running queue manager: a queue that opens ends the check at once; one that never opens is
// tried six times, a pause between tries, and then let go without an error.
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "remote/remote_fixture.h"
#include "return_codes.h"
#include "status_table.h"

namespace xk::test {
namespace {

class XmitQueueCheckTest : public RemoteTest {
 protected:
  void TearDown() override { status::setWaitUnitForTest(1000); }
};

std::vector<uint8_t> senderTo(const std::string& queue) {
  std::vector<uint8_t> d(rriCHANNEL_DEFINITION_RECORD_LENGTH, 0);
  wire::ChannelDefinition def{};
  std::memcpy(def.ChannelName, blank("TO.QM2", 20).data(), 20);
  def.ChannelType = XKCHT_SENDER;
  std::memcpy(def.TransmissionQueueName, blank(queue, 48).data(), 48);
  std::memcpy(d.data(), &def, sizeof def);
  return d;
}

TEST_F(XmitQueueCheckTest, OpenQueueEndsTheCheckAndAMissingOneIsTriedSixTimes) {
  constexpr unsigned kUnitMs = 10;  // a pause is ten units
  status::setWaitUnitForTest(kUnitMs);
  AgentContext a;
  struct Case {
    const char* queue;
    long minimumMs;
  };
  const Case cases[] = {{"SYSTEM.DEFAULT.LOCAL.QUEUE", 0}, {"NO.SUCH.XMIT", 6 * 10 * kUnitMs}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.queue);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, rriCheckXmitQueue(senderTo(k.queue).data(), a.get()));
    const long tookMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count());
    EXPECT_GE(tookMs, k.minimumMs);
    EXPECT_EQ(0u, a.reason());
  }
}

}  // namespace
}  // namespace xk::test
