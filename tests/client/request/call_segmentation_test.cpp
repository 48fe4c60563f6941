// Requests larger than one segment, heartbeats during the reply wait, replies that do not
// belong to the call, and the checks made before anything is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>

#include "make_call.h"
#include "put_call.h"
#include "recording_channel.h"
#include "segment_bytes.h"
#include "xkc.h"

namespace xk::test {
namespace {

using call::CallArgs;

// Runs whole calls through call::runCall against a RecordingChannel, which keeps the segments sent
// and hands out the replies queued beforehand. A test therefore queues its replies first, then
// makes the call, then looks at the sent segments, the completion code and reason, and the buffers
// still held. The segment size is the smallest one accepted, 1040 bytes, so that modest amounts of
// data already cross segment borders. The later tests cover replies that break the connection and
// errors found before sending.
class CallSegmentationTest : public ::testing::Test {
 protected:
  CallSegmentationTest() {
    ch.transmission = 1040;
    std::memset(put.od.ObjectName, ' ', 48);
    std::memset(put.od.ObjectQMgrName, ' ', 48);
  }
  void putWithData(size_t n) {
    put.data.resize(n);
    // The values count up and wrap after 255, so bytes lost, doubled or swapped at a segment
    // border show in the comparison.
    std::iota(put.data.begin(), put.data.end(), uint8_t(0));
    // A reply type is the request type plus 0x10, and flags 0x30 mark a segment that is both first
    // and last. It has to be queued before the call, which waits for it.
    ch.replies.push_back(firstSegment(44, 0x96, 0x30, 44).v);
    int32_t hobj = 3;
    EXPECT_EQ(call::runCall(ch, 0x86, &hobj, &cc, &reason, put.args()), 0u);
  }
  // The data bytes as they follow one another over all segments sent.
  std::vector<uint8_t> dataSent(size_t firstOffset) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < ch.sent.size(); ++i) {
      // The first segment has the call header and parameters before its data, each later one only
      // its 28-byte segment header.
      size_t from = i == 0 ? firstOffset : 28;
      out.insert(out.end(), ch.sent[i].begin() + long(from), ch.sent[i].end());
    }
    return out;
  }

 public:
  // These members are public because the lambdas in the preparation test reach them through a
  // reference to the fixture itself, which protected access would forbid.
  RecordingChannel ch;
  PutCall put;
  int32_t cc = -1, reason = -1;
};

// Before the data: 44 + descriptor 324 + options 128 + length 4 = 500 bytes of 1040.
constexpr size_t kPutHead = 500;

TEST_F(CallSegmentationTest, LargePutGoesOutInSegmentsFirstMiddleLast) {
  putWithData(2000);
  ASSERT_EQ(ch.sent.size(), 3u);
  const uint8_t flags[3] = {0x10, 0x00, 0x20};
  // The first segment has room for 1040 - 500 = 540 data bytes, the second for 1040 - 28 = 1012,
  // and the last takes the remaining 448, making 476 with its header.
  const uint32_t lengths[3] = {1040, 1040, uint32_t(28 + 2000 - 540 - 1012)};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ch.sent[i].size(), lengths[i]);
    EXPECT_EQ(ch.sent[i][10], flags[i]);
    EXPECT_EQ(ch.sent[i][9], 0x86);
    // The length in the segment header is big-endian, unlike the little-endian integers of the
    // call parameters.
    uint32_t lengthField = uint32_t(ch.sent[i][4]) << 24 | ch.sent[i][5] << 16 |
                           ch.sent[i][6] << 8 | ch.sent[i][7];
    EXPECT_EQ(lengthField, lengths[i]);
  }
  // The call header is in the first segment only; later segments carry data from byte 28.
  Bytes header = segmentHeader(1040, 0x86, 0x00);
  EXPECT_TRUE(std::equal(header.v.begin(), header.v.end(), ch.sent[1].begin()));
  std::vector<uint8_t> sentData = dataSent(kPutHead);
  EXPECT_EQ(sentData, put.data);
  EXPECT_EQ(ch.buffersHeld, 0);
}

TEST_F(CallSegmentationTest, PutThatFillsTheFirstSegmentExactlySendsNoEmptySegment) {
  // Exactly 540 bytes: the only segment must also carry the last flag, since nothing follows to
  // carry it.
  putWithData(1040 - kPutHead);
  ASSERT_EQ(ch.sent.size(), 1u);
  EXPECT_EQ(ch.sent[0].size(), 1040u);
  EXPECT_EQ(ch.sent[0][10], 0x30);
}

TEST_F(CallSegmentationTest, OneByteMoreSendsASecondSegmentOfOneByte) {
  putWithData(1040 - kPutHead + 1);
  ASSERT_EQ(ch.sent.size(), 2u);
  EXPECT_EQ(ch.sent[1].size(), 29u);
  EXPECT_EQ(ch.sent[1][10], 0x20);
}

TEST_F(CallSegmentationTest, PutOptionsThatWouldStraddleStartTheNextSegment) {
  // PUT1 with a version-2 descriptor and four destinations: 44 + 200 + 384 + 32 = 660, then
  // the message descriptor ends at 984; the 128 bytes of options do not fit in 1040.
  XKOR records[4];
  XKRR responses[4] = {};
  std::memset(records, ' ', sizeof records);
  put.od.Version = 2;
  put.od.RecsPresent = 4;
  put.od.ObjectRecPtr = records;
  put.od.ResponseRecPtr = responses;
  put.data = {'d'};
  uint32_t replyLength = 44 + 200 + 384 + 32 + 324 + 128 + 4;
  Bytes replyBytes = firstSegment(44, 0x97, 0x30, replyLength);
  ch.replies.push_back(replyBytes.v);
  int32_t hobj = 0;
  EXPECT_EQ(call::runCall(ch, 0x87, &hobj, &cc, &reason, put.args(true)), 0u);
  ASSERT_EQ(ch.sent.size(), 2u);
  // The segment is closed 56 bytes early, because the options move to the next one whole instead
  // of being split.
  EXPECT_EQ(ch.sent[0].size(), 984u);
  EXPECT_EQ(ch.sent[0][10], 0x10);
  EXPECT_EQ(std::string(ch.sent[1].begin() + 28, ch.sent[1].begin() + 32), "PMO ");
  EXPECT_EQ(ch.sent[1].size(), 28u + 128 + 4 + 1);
  EXPECT_EQ(ch.sent[1][10], 0x20);
  // The offsets in the descriptor sent: records right after it, responses after those.
  EXPECT_EQ(ch.sent[0][44 + 184], 200);
  // 584 does not fit in one byte, so the low two bytes are joined: 0x48 and 0x02 give 0x248.
  EXPECT_EQ(ch.sent[0][44 + 188] | ch.sent[0][44 + 189] << 8, 200 + 384);
}

TEST_F(CallSegmentationTest, HeartbeatDuringTheWaitIsEchoedAndTheReplyStillArrives) {
  XKGMO gmo = XKGMO_DEFAULT;
  char buffer[8] = {};
  int32_t length = 8, dataLength = 0, hobj = 1;
  Bytes heartbeat = segmentHeader(28, 9, 0x01);
  ch.replies.push_back(heartbeat.v);
  // The segment holds 447 bytes with three bytes of data, while the call length of 452 counts the
  // full eight bytes of the caller's buffer.
  Bytes replyBytes = firstSegment(44 + 324 + 72 + 4 + 3, 0x95, 0x30, 48 + 324 + 72 + 8);
  XKMD replyMd = XKMD_DEFAULT;
  replyMd.priority = 9;
  replyBytes.raw(&replyMd, 324).raw(&gmo, 72).le32(3).raw("abc", 3);
  ch.replies.push_back(replyBytes.v);
  CallArgs a;
  a.p8 = &put.md, a.p9 = &gmo, a.p10 = buffer, a.p11 = &length, a.p12 = &dataLength;
  EXPECT_EQ(call::runCall(ch, 0x85, &hobj, &cc, &reason, a), 0u);
  ASSERT_EQ(ch.echoed.size(), 1u);
  // The echo repeats the heartbeat with its request flag cleared, and sending it does not end the
  // wait.
  EXPECT_EQ(ch.echoed[0], segmentHeader(28, 9, 0x00).v);
  EXPECT_EQ(cc, 0);
  EXPECT_EQ(dataLength, 3);
  EXPECT_EQ(put.md.priority, 9);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_FALSE(ch.waiting);
}

// ---- Replies that do not belong to the call ---------------------------------------------

struct BadReply {
  const char* what;
  std::vector<std::vector<uint8_t>> segments;
};

TEST_F(CallSegmentationTest, RepliesThatDoNotBelongToTheCallAreProtocolErrors) {
  // The call made is of type 0x8A, so only 0x9A is its reply. In the fifth row the first segment
  // announces more to come, but what follows starts a call again instead of continuing it.
  const BadReply cases[] = {
      {"another call's reply", {firstSegment(44, 0x9B, 0x30, 44).v}},
      {"a request type", {firstSegment(44, 0x8A, 0x30, 44).v}},
      {"no first-segment flag", {firstSegment(44, 0x9A, 0x20, 44).v}},
      {"a first segment too short for the call header", {segmentHeader(40, 0x9A, 0x30).zeros(12).v}},
      {"a second call header", {firstSegment(44, 0x9A, 0x10, 44).v, firstSegment(44, 0x9A, 0x30, 44).v}},
      {"a segment shorter than its header", {std::vector<uint8_t>(10, 0)}},
  };
  for (const BadReply& c : cases) {
    SCOPED_TRACE(c.what);
    // A new channel for each row, so replies left over from one broken call cannot reach the next.
    RecordingChannel fresh;
    for (const auto& s : c.segments) fresh.replies.push_back(s);
    int32_t hobj = 0;
    EXPECT_EQ(call::runCall(fresh, 0x8A, &hobj, &cc, &reason, CallArgs{}), 0x20009504u);
    EXPECT_EQ(cc, 2);
    EXPECT_EQ(reason, 2009);
    EXPECT_EQ(fresh.buffersHeld, 0);
  }
}

TEST_F(CallSegmentationTest, StatusSegmentBreaksTheConnectionWithoutAFailureCode) {
  ch.replies.push_back(segmentHeader(36, 5, 0x02).le32(8).le32(1).v);
  int32_t hobj = 0;
  // The return value stays 0 here, unlike for a malformed reply; the broken connection shows only
  // in the completion code and reason 2009.
  EXPECT_EQ(call::runCall(ch, 0x8A, &hobj, &cc, &reason, CallArgs{}), 0u);
  EXPECT_EQ(cc, 2);
  EXPECT_EQ(reason, 2009);
}

TEST_F(CallSegmentationTest, SendFailureBreaksTheConnectionWithTheSendersCode) {
  ch.sendFailure = 0x20009213;
  int32_t hobj = 0;
  // The sender's code is handed back unchanged, while the application sees the same 2 and 2009 as
  // for other broken connections.
  EXPECT_EQ(call::runCall(ch, 0x8A, &hobj, &cc, &reason, CallArgs{}), 0x20009213u);
  EXPECT_EQ(cc, 2);
  EXPECT_EQ(reason, 2009);
  EXPECT_EQ(ch.buffersHeld, 0);
}

// ---- Checks before anything is sent -----------------------------------------------------

TEST_F(CallSegmentationTest, PreparationFailuresSendNothing) {
  struct Case {
    const char* what;
    std::function<void(CallSegmentationTest&)> set;
    int32_t reason;
  };
  const Case cases[] = {
      {"transmission size below 1040", [](auto& t) { t.ch.transmission = 1039; }, 2005},
      {"buffer above MaxMsgLength", [](auto& t) { t.ch.maxMessage = 10; }, 2010},
      {"message descriptor version 3", [](auto& t) { t.put.md.version = 3; }, 2026},
      {"version-2 descriptor not allowed", [](auto& t) {
         // Version 2 is valid in itself; clearing the session flags is what makes it fail, with
         // the same reason as an unknown version.
         t.put.md.version = 2;
         t.ch.sessionRecord().sessionFlags = 0;
       }, 2026},
      {"put options version 0", [](auto& t) { t.put.pmo.version = 0; }, 2173},
      {"negative record count", [](auto& t) {
         t.put.pmo.version = 2;
         t.put.pmo.recsPresent = -1;
       }, 2154},
      {"no send buffer", [](auto& t) { t.ch.allocFails = true; }, 2071},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row alters the shared members, so all of them are set back first. The new channel also
    // needs its segment size again, as the fixture's constructor runs only once.
    ch = RecordingChannel();
    ch.transmission = 1040;
    put.md = XKMD_DEFAULT;
    put.pmo = XKPMO_DEFAULT;
    put.data.assign(20, 'x');
    c.set(*this);
    int32_t hobj = 1;
    // Such failures are reported through completion code and reason alone, so the return value is
    // 0.
    EXPECT_EQ(call::runCall(ch, 0x86, &hobj, &cc, &reason, put.args()), 0u);
    EXPECT_EQ(cc, 2);
    EXPECT_EQ(reason, c.reason);
    EXPECT_TRUE(ch.sent.empty());
    EXPECT_EQ(ch.buffersHeld, 0);
  }
}

}  // namespace
}  // namespace xk::test
