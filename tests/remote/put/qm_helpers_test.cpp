// The agents' queue-manager helpers, and the walk over chained headers.
#include <cstring>

#include "agent_services.h"
#include "byte_codec.h"
#include "put.h"
#include "remote/put/put_fixture.h"
#include "return_codes.h"

namespace xk::test {
namespace {

class QmHelpersTest : public PutTest {};

TEST_F(QmHelpersTest, QueueManagerNameAndDeadLetterQueueAreInquired) {
  AgentContext a;
  // Cleared first, so that a match below proves the query filled the name in.
  std::memset(a.get()->qmgrName, 0, 48);
  ASSERT_EQ(0u, rrxQueryQMName(a.get()));
  EXPECT_EQ(blank("QM1", 48), std::string(a.get()->qmgrName, 48));
  // 7 is neither answer, so the first check fails if the call leaves the flag alone; the second
  // call must then turn the 1 back into 0.
  uint32_t flag = 7;
  ASSERT_EQ(0u, rriIsQtheDlq(a.get(), blank("SYSTEM.DEAD.LETTER.QUEUE", 48).data(), &flag));
  EXPECT_EQ(1u, flag);
  ASSERT_EQ(0u, rriIsQtheDlq(a.get(), blank("SYSTEM.DEFAULT.LOCAL.QUEUE", 48).data(), &flag));
  EXPECT_EQ(0u, flag);
}

TEST_F(QmHelpersTest, PutWithoutAConnectionConnectsAndReleaseEndsWhatItMade) {
  define("define QM1 local TARGET");
  AgentContext a;
  qmtest::Rc rc;
  // Ends the context's connection and marks the handle as none, so that the put has to connect by
  // itself.
  XKDISC(&a.get()->connectionHandle, &rc.cc, &rc.reason);
  a.get()->connectionHandle = -1;
  ASSERT_EQ(0u, put(a, "TARGET", "m"));
  EXPECT_NE(-1, a.get()->connectionHandle);
  EXPECT_EQ(1u, a.get()->connectedHere);
  // The put leaves its queue open for later puts, which another connection sees as one open output
  // handle. Only the release below brings the count to 0.
  EXPECT_EQ(1, openOutputCount("TARGET"));
  ASSERT_EQ(0u, rriReleaseQMResources(a.get()));
  EXPECT_EQ(-1, a.get()->connectionHandle);
  EXPECT_EQ(nullptr, a.get()->putQueueCache);
  EXPECT_EQ(0, openOutputCount("TARGET"));
}

// One chained header of the given length and next format, in front of data.
std::vector<uint8_t> chained(int32_t strucLength, const char* next, size_t total) {
  // The fields are written up to offset 28 without a check, so total must be at least 28. The
  // filler after them is no valid header.
  std::vector<uint8_t> m(total, 'x');
  std::memcpy(m.data(), "MDE ", 4);
  store_le32(m.data() + 4, 2);
  store_le32(m.data() + 8, uint32_t(strucLength));
  store_le32(m.data() + 12, 546);
  store_le32(m.data() + 16, 0);
  std::memcpy(m.data() + 20, next, 8);
  return m;
}

// start is the count the walk begins with, not the place of the header, which is at the front of
// the buffer in each case. With start 100 and a header of 72 the result is 172.
struct WalkCase {
  const char* name;
  const char* format;  // the descriptor's
  int32_t strucLength;
  size_t total;
  uint32_t start;
  uint32_t expected;
};

class HeaderLengthsTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(HeaderLengthsTest, ChainedHeadersAreCountedAndABadOneCountsTheWhole) {
  const WalkCase& c = GetParam();
  startServices();
  XKMD md = XKMD_DEFAULT;
  std::memcpy(md.format, c.format, 8);
  // The next format is the one that NoHeader expects to count as nothing, so a good chain ends
  // after one header.
  std::vector<uint8_t> m = chained(c.strucLength, "XKSTR   ", c.total);
  uint32_t length = c.start;
  EXPECT_EQ(0u, GetXKHdrsLen(nullptr, &md, m.data(), uint32_t(m.size()), &length));
  EXPECT_EQ(c.expected, length);
}

// A length of 72 is taken even when it fills the buffer exactly. Lengths of 0, 20 and 300 in 200
// bytes cannot be right, so the whole 200 is expected. A start of 100 over 50 bytes comes down to
// 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderLengthsTest,
    ::testing::Values(WalkCase{"NoHeader", "XKSTR   ", 72, 200, 0, 0},
                      WalkCase{"OneHeader", "XKHMDE  ", 72, 200, 0, 72},
                      WalkCase{"OneHeaderAfterTheFirstHundred", "XKHMDE  ", 72, 200, 100, 172},
                      WalkCase{"ZeroLength", "XKHMDE  ", 0, 200, 0, 200},
                      WalkCase{"ShorterThanItsFixedPart", "XKHMDE  ", 20, 200, 0, 200},
                      WalkCase{"LongerThanWhatRemains", "XKHMDE  ", 300, 200, 0, 200},
                      WalkCase{"NothingAfterIt", "XKHMDE  ", 72, 72, 0, 72},
                      WalkCase{"StartPastTheData", "XKHMDE  ", 72, 50, 100, 50}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xk::test
