// Reassembly of a transmission message from its segments: the stated lengths and numbers are
// checked against the bytes carried and the channel's limit; a fault ends the message and the
// next first segment starts a new one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "byte_codec.h"
#include "loops.h"
#include "message_assembly.h"
#include "transmission_header.h"

namespace xk::loops {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the value low byte first: 0x01020304 becomes 04 03 02 01.
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Builds a message segment: 28 bytes of segment header, 20 of message header, then the data from
// byte 48. The stated byte count is separate from the data so that a case can state 5000 over a
// shorter piece. Bytes 4 to 7 stay zero; take() gets the segment's size as an argument.
Bytes segment(uint8_t control, uint32_t sequence, uint32_t announced, uint32_t number,
              const Bytes& data, uint32_t statedBytes) {
  Bytes s(28, 0);
  std::memcpy(s.data(), "TSH ", 4);
  s[9] = 4;
  s[10] = control;
  for (int i = 0; i < 8; ++i) s[12 + i] = uint8_t(0xA0 + i);
  s.insert(s.end(), {'M', 'S', 'H', ' '});
  put32(s, sequence);
  put32(s, announced);
  put32(s, number);
  put32(s, statedBytes);
  s.insert(s.end(), data.begin(), data.end());
  return s;
}
Bytes segment(uint8_t control, uint32_t sequence, uint32_t announced, uint32_t number,
              const Bytes& data) {
  return segment(control, sequence, announced, number, data, uint32_t(data.size()));
}

// A whole message: the transmission prefix followed by `text`.
Bytes message(const std::string& text) {
  Bytes m(put::kTransmissionPrefix, 0);
  std::memcpy(m.data(), "XQH ", 4);
  m.insert(m.end(), text.begin(), text.end());
  return m;
}

// A message in one piece carries both flags, 0x30; a middle segment carries neither.
constexpr uint8_t kFirst = 0x10, kLast = 0x20;
constexpr uint32_t kLimit = 4096;

SegmentResult take(MessageAssembly& a, const Bytes& s, uint32_t limit = kLimit) {
  return a.take(s.data(), uint32_t(s.size()), limit);
}

TEST(MessageAssembly, SegmentsInOrderMakeTheWholeMessage) {
  const Bytes m = message(std::string(700, 'q'));
  // The announced length counts the text alone, while the segments together carry the prefix as
  // well.
  const uint32_t announced = 700;
  MessageAssembly a;
  // The first cut must hold the whole transmission prefix, or the segment would be refused.
  const Bytes parts[] = {Bytes(m.begin(), m.begin() + 500), Bytes(m.begin() + 500, m.begin() + 900),
                         Bytes(m.begin() + 900, m.end())};
  const uint8_t controls[] = {kFirst, 0, kLast};
  for (uint32_t i = 0; i < 3; ++i) {
    const SegmentResult got = take(a, segment(controls[i], 7, announced, i, parts[i]));
    EXPECT_EQ(0u, got.faultCode) << i;
    EXPECT_EQ(i == 2, got.whole) << i;
    EXPECT_EQ(i != 2, a.inMessage()) << i;
  }
  // The assembled bytes, sequence and unit of work stay readable after the last segment has closed
  // the message.
  EXPECT_EQ(m, Bytes(a.data(), a.data() + a.size()));
  EXPECT_EQ(7u, a.sequence());
  EXPECT_EQ(0xA0, a.unitOfWork()[0]);
}

TEST(MessageAssembly, FaultsAreRefusedBeforeAnythingIsCopied) {
  const Bytes m = message("hello");
  struct Case {
    const char* what;
    Bytes seg;
    // What the fault must report: the stated, announced or numbered value at fault, the total
    // carried, prefix included, when it disagrees with the announced length, or 0 when a header is
    // incomplete.
    uint32_t code, value;
    // Raised to 0xFFFFFFFF only for the wrapping case, so that the limit cannot refuse it first:
    // 0xFFFFFFF0 plus a prefix of 16 bytes or more passes 32 bits and comes out small.
    uint32_t limit = kLimit;
  } cases[] = {
      {"shorter than the message header", Bytes(40, 0), kLengthError, 0},
      {"bytes beyond the segment", segment(kFirst | kLast, 1, 5, 0, m, 5000), kLengthError, 5000},
      {"first segment without its transmission header",
       segment(kFirst | kLast, 1, 5, 0, Bytes(m.begin(), m.begin() + 100)), kLengthError, 0},
      {"announced beyond the channel's limit", segment(kFirst | kLast, 1, kLimit + 1, 0, m),
       kLengthError, kLimit + 1},
      {"announced so long the prefix wraps", segment(kFirst | kLast, 1, 0xFFFFFFF0u, 0, m),
       kLengthError, 0xFFFFFFF0u, 0xFFFFFFFFu},
      {"first of several not numbered 0", segment(kFirst, 1, 500, 3, m), kSegmentNumberError, 3},
      {"more than announced", segment(kFirst | kLast, 1, 2, 0, m), kLengthError, uint32_t(m.size())},
      {"less than announced", segment(kFirst | kLast, 1, 9, 0, m), kLengthError, uint32_t(m.size())},
  };
  for (const Case& c : cases) {
    MessageAssembly a;
    const SegmentResult got = take(a, c.seg, c.limit);
    EXPECT_EQ(c.code, got.faultCode) << c.what;
    EXPECT_EQ(c.value, got.faultValue) << c.what;
    EXPECT_FALSE(got.whole) << c.what;
    EXPECT_FALSE(a.inMessage()) << c.what;
  }
}

TEST(MessageAssembly, AFaultEndsTheMessageAndTheNextFirstSegmentStartsAgain) {
  const Bytes m = message(std::string(300, 'z'));
  MessageAssembly a;
  ASSERT_EQ(0u, take(a, segment(kFirst, 1, 300, 0, Bytes(m.begin(), m.begin() + 500))).faultCode);
  // Number 2 arrives where 1 is due; the fault value is the number received.
  const SegmentResult gap = take(a, segment(kLast, 1, 300, 2, Bytes(m.begin() + 500, m.end())));
  EXPECT_EQ(kSegmentNumberError, gap.faultCode);
  EXPECT_EQ(2u, gap.faultValue);
  EXPECT_FALSE(a.inMessage());
  // The same object is used again: had the 500 bytes of the broken message stayed, the total would
  // pass the announced 300 and fail.
  const SegmentResult again = take(a, segment(kFirst | kLast, 2, 300, 0, m));
  EXPECT_EQ(0u, again.faultCode);
  EXPECT_TRUE(again.whole);
  EXPECT_EQ(2u, a.sequence());
}

}  // namespace
}  // namespace xk::loops
