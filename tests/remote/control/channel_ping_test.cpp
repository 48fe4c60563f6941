// Ping of a channel from QM1 through QMB's real listener: the echo of the data, the cap at one
// segment, the channel types that cannot be pinged and channels that are not known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "byte_codec.h"
#include "channel_control.h"
#include "remote/control/control_fixture.h"
#include "return_codes.h"

namespace xk::test {
namespace {

using qmtest::xkqm;

class ChannelPing : public PartnerTest {
 protected:
  // A request of `length` bytes: its length word, then a pattern.
  static std::vector<uint8_t> request(uint32_t length) {
    std::vector<uint8_t> r(length);
    for (uint32_t i = 0; i < length; ++i) r[i] = uint8_t(i * 7 + 3);
    store_le32(r.data(), length);
    return r;
  }
  xecReturnCode ping(const std::string& channel, std::vector<uint8_t>& req,
                     std::vector<uint8_t>& reply) {
    reply.assign(req.size(), 0);
    return rrxPingChannel(blank(channel, 20).data(), req.data(), reply.data(), context());
  }
};

TEST_F(ChannelPing, PartnerEchoesTheRequestAndNoEntryStays) {
  std::vector<uint8_t> req = request(100), reply;
  const std::vector<uint8_t> sent = req;
  ASSERT_EQ(0u, ping("TO.QMB", req, reply)) << std::hex << context()->errorBlock.reason;
  EXPECT_EQ(sent, req) << "a request within one segment is sent as it is";
  EXPECT_EQ(sent, reply) << "the echo, its first word the echoed length";
  RSTE e;
  EXPECT_FALSE(entryOf("TO.QMB", e)) << "the ping's entry goes with its session";
  EXPECT_EQ(0, depthOf("QM1", "QMB"));
}

TEST_F(ChannelPing, RequestLongerThanASegmentIsCapped) {
  constexpr uint32_t kAsked = 40000;
  std::vector<uint8_t> req = request(kAsked), reply;
  ASSERT_EQ(0u, ping("TO.QMB", req, reply)) << std::hex << context()->errorBlock.reason;
  const uint32_t sent = load_le32(req.data());
  EXPECT_LT(sent, kAsked) << "the length word is capped in the request";
  EXPECT_GT(sent, 1000u);
  EXPECT_EQ(sent, load_le32(reply.data()));
  EXPECT_TRUE(std::equal(req.begin() + 4, req.begin() + sent, reply.begin() + 4));
  EXPECT_EQ(0, reply[sent]) << "nothing past the capped length is copied";
}

TEST_F(ChannelPing, RefusedChannels) {
  std::string out;
  ASSERT_EQ(0, xkqm("channel QM1 define TO.ASK ChannelType=4 'ConnectionName=localhost(" + port_ +
                        ")'",
                    &out))
      << out;
  ASSERT_EQ(0, xkqm("channel QM1 define FROM.QMB ChannelType=3", &out)) << out;
  ASSERT_EQ(0, xkqm("channel QM1 define TO.NOWHERE ChannelType=1 TransmissionQueueName=QMB "
                    "'ConnectionName=localhost(" +
                        port_ + ")'",
                    &out))
      << out;
  struct Case {
    const char* channel;
    xecReturnCode expected;
  } cases[] = {
      {"TO.ASK", rrcE_PING_INVALID},               // a requester waits to be sent to
      {"FROM.QMB", rrcE_PING_INVALID},             // a receiver has nothing to send
      {"NO.SUCH.CHANNEL", rrcE_CHANNEL_NOT_FOUND},  // not defined here
      {"TO.NOWHERE", rrcE_REMOTE_CHANNEL_NOT_FOUND}, // not defined at the partner
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> req = request(64), reply;
    context()->errorBlock.reason = 0;
    EXPECT_EQ(k.expected, ping(k.channel, req, reply)) << k.channel;
    EXPECT_EQ(k.expected, context()->errorBlock.reason) << k.channel;
    EXPECT_EQ(std::vector<uint8_t>(64, 0), reply) << k.channel << ": no echo";
    RSTE e;
    EXPECT_FALSE(entryOf(k.channel, e)) << k.channel;
  }
}

}  // namespace
}  // namespace xk::test
