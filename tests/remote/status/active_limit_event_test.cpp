// The active-channel limit against a running queue manager: a sender held back by the limit
// raises the channel-not-activated event (2296) on the channel event queue; a ping is not
// limited and raises none.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "agent_services.h"
#include "remote/control/control_fixture.h"
#include "return_codes.h"
#include "status_table.h"

namespace xk::test {
namespace {

constexpr int32_t kChannelNotActivated = 2296;

std::vector<uint8_t> senderDefinition(const std::string& name) {
  std::vector<uint8_t> d(rriCHANNEL_DEFINITION_RECORD_LENGTH, 0);
  wire::ChannelDefinition def{};
  std::memcpy(def.ChannelName, blank(name, 20).data(), 20);
  def.ChannelType = XKCHT_SENDER;
  std::memcpy(def.TransmissionQueueName, blank("QMB", 48).data(), 48);
  std::memset(def.ConnectionName, ' ', sizeof def.ConnectionName);
  std::memcpy(d.data(), &def, sizeof def);
  return d;
}

class ActiveLimitEventTest : public ControlTest {};

TEST_F(ActiveLimitEventTest, SenderOverTheLimitRaisesTheNotActivatedEventAndAPingDoesNot) {
  AgentChild running("TO.QMB");
  ASSERT_TRUE(running.ready());
  RWRK* c = context();
  c->config.loaded = 1;
  c->config.maxActiveGiven = 1;
  c->config.maxActiveChannels = 1;
  takeEvents();
  auto held = senderDefinition("HELD.BACK");
  uint8_t* entry = nullptr;
  EXPECT_EQ(rrcE_MAX_ACTIVE_CHANNELS, rriAddStatusEntry(held.data(), rriADD_START, &entry, c));
  std::vector<int32_t> events = takeEvents();
  EXPECT_EQ(1, std::count(events.begin(), events.end(), kChannelNotActivated));
  auto ping = senderDefinition("PINGED");
  EXPECT_EQ(0u, rriAddStatusEntry(ping.data(), rriADD_PING, &entry, c));
  events = takeEvents();
  EXPECT_EQ(0, std::count(events.begin(), events.end(), kChannelNotActivated));
  freeEntries();
}

}  // namespace
}  // namespace xk::test
