// Requests as no client library sends them, straight onto the wire: a connection reused after
// DISC, connect options, heartbeats during a long get, and a table of hostile requests that
// must end in a protocol error and never in a crash.
#include <chrono>
#include <functional>

#include "end_to_end_fixture.h"
#include "raw_client.h"

namespace e2e {
namespace {

// These codes travel in the segment header's type byte; the disconnect test expects the reply's
// type to be the request's plus 0x10.
constexpr uint8_t kConn = 0x81, kDisc = 0x82, kOpen = 0x83, kGet = 0x85, kPut = 0x86,
                  kPut1 = 0x87, kSet = 0x88, kInq = 0x89;
constexpr uint8_t kFirst = 0x10, kLast = 0x20;
constexpr uint8_t kStatusType = 5;
// Offsets from the start of the segment: the 28-byte header and the 4-byte call length put the
// completion code at 32, then come the reason at 36 and the handle at 40.
constexpr size_t kCompCodeAt = 32, kReasonAt = 36, kHandleAt = 40;
constexpr char kQueue[] = "SYSTEM.DEFAULT.LOCAL.QUEUE";

// Reads little-endian replies, so the big-endian test has its own version. An empty or short reply
// gives -1 for both codes, which matches no result expected here.
Rc resultOf(const Bytes& reply) {
  return Rc{int32_t(le32(reply, kCompCodeAt)), int32_t(le32(reply, kReasonAt))};
}

class WireRequests : public EndToEnd {
 protected:
  // A negotiated session with a connection to QM1.
  std::unique_ptr<RawClient> connected(const std::string& channel = "SYSTEM.DEF.SVRCONN",
                                       int32_t heartbeat = 0) {
    auto c = std::make_unique<RawClient>(port_, channel, heartbeat);
    // The assertions here are EXPECT because ASSERT needs a function returning void. A failed
    // negotiation is therefore reported, and the steps after it still run.
    EXPECT_TRUE(c->ok());
    Bytes reply = c->connect("QM1");
    EXPECT_EQ(resultOf(reply), kOk);
    return c;
  }
  // The parameters are the object descriptor followed by the 4-byte open options. The handle comes
  // back in the reply's call header, and a reply too short to hold one yields -1.
  int32_t openQueue(RawClient& c) {
    Bytes params = objectDescriptor(kQueue);
    put32le(params, XKOO_INPUT_AS_Q_DEF | XKOO_OUTPUT);
    EXPECT_TRUE(c.request(kOpen, 0, params));
    Bytes reply = c.reply();
    EXPECT_EQ(resultOf(reply), kOk);
    return int32_t(le32(reply, kHandleAt));
  }
};

TEST_F(WireRequests, DisconnectLeavesTheConversationForTheNextConnect) {
  auto c = connected();
  ASSERT_TRUE(c->request(kDisc, 0, {}));
  Bytes reply = c->reply();
  // 44 bytes are the segment header plus the call header, the least that makes the type and result
  // below readable.
  ASSERT_GE(reply.size(), 44u);
  EXPECT_EQ(reply[9], kDisc + 0x10);
  EXPECT_EQ(resultOf(reply), kOk);
  EXPECT_EQ(resultOf(c->connect("QM1")), kOk);
  EXPECT_GT(openQueue(*c), 0);
}

TEST_F(WireRequests, ConnectOptionsOtherThanZeroOrOneAreRefused) {
  RawClient c(port_, "SYSTEM.DEF.SVRCONN");
  ASSERT_TRUE(c.ok());
  const int32_t optionsGiven = 3;
  // Both connects use one session, so the second also shows that a refused connect leaves the
  // conversation usable.
  EXPECT_EQ(resultOf(c.connect("QM1", optionsGiven, 0x10)), (Rc{2, XKRC_OPTIONS_ERROR}));
  EXPECT_EQ(resultOf(c.connect("QM1", optionsGiven, 1)), kOk);
}

TEST_F(WireRequests, LongGetOnAShortHeartbeatSendsHeartbeatsAndKeepsTheWaitInterval) {
  restartListener("HB.SVRCONN", 1);
  auto c = connected("HB.SVRCONN", 1);
  const int32_t hobj = openQueue(*c);
  Bytes params = messageDescriptor();
  // Where the get options will start in the reply: after the 44 header bytes and the message
  // descriptor. It must be taken before the options are appended to params.
  const size_t gmoAt = 44 + params.size();
  Bytes gmo = getOptions(XKGMO_WAIT | XKGMO_NO_SYNCPOINT, 2500);
  params.insert(params.end(), gmo.begin(), gmo.end());
  put32le(params, 100);
  auto start = std::chrono::steady_clock::now();
  // The call length also covers the 100-byte buffer for the message, although no such bytes are
  // sent. Compare the hostile entry GetBufferBeyondTheCallLength, which leaves that room out.
  ASSERT_TRUE(c->request(kGet, hobj, params, uint32_t(44 + params.size() + 100)));
  Bytes reply = c->reply();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
  EXPECT_EQ(resultOf(reply), (Rc{2, XKRC_NO_MSG_AVAILABLE}));
  // With a heartbeat interval of one second, a wait of 2.5 seconds has room for heartbeats at
  // about 1 and 2 seconds, and ends before a third.
  EXPECT_EQ(c->heartbeats(), 2);
  EXPECT_EQ(le32(reply, gmoAt + 12), 2500u);  // the client's wait interval, restored
}

TEST_F(WireRequests, HeartbeatsDuringAGetCommitNothing) {
  restartListener("HB.SVRCONN", 1);
  auto c = connected("HB.SVRCONN", 1);
  const int32_t hobj = openQueue(*c);
  Bytes put = messageDescriptor();
  // Syncpoint keeps the message in an open unit of work. The test sends no commit and no
  // disconnect, so if the message became visible, something on the server's side would have
  // committed it.
  Bytes pmo = putOptions(XKPMO_SYNCPOINT);
  put.insert(put.end(), pmo.begin(), pmo.end());
  put32le(put, 4);
  put.insert(put.end(), {'u', 'o', 'w', '!'});
  ASSERT_TRUE(c->request(kPut, hobj, put));
  ASSERT_EQ(resultOf(c->reply()), kOk);
  // A get of another correlation waits through heartbeats while the put is uncommitted.
  Bytes get = messageDescriptor();
  // The wait of 1.5 seconds outlasts the one-second heartbeat interval, so at least one heartbeat
  // falls into it.
  Bytes gmo = getOptions(XKGMO_WAIT | XKGMO_NO_SYNCPOINT, 1500);
  get.insert(get.end(), gmo.begin(), gmo.end());
  put32le(get, 10);
  ASSERT_TRUE(c->request(kGet, hobj, get, uint32_t(44 + get.size() + 10)));
  EXPECT_EQ(resultOf(c->reply()), (Rc{2, XKRC_NO_MSG_AVAILABLE}));
  EXPECT_GE(c->heartbeats(), 1);
  // Another connection still sees nothing: the heartbeats committed no part of the work.
  Client other;
  int32_t h = other.open(kQueue, XKOO_INPUT_AS_Q_DEF);
  std::string text;
  // The first connection is still open here, which matters because ending it could settle the unit
  // of work and blur the result.
  EXPECT_EQ(other.get(h, text), (Rc{2, XKRC_NO_MSG_AVAILABLE}));
}

// A partner of the other byte order: its requests are converted, and the replies come back in
// its order.
TEST_F(WireRequests, BigEndianRequestsAreConvertedAndAnsweredInTheClientsOrder) {
  const bool big = true;
  RawClient c(port_, "SYSTEM.DEF.SVRCONN", 0, big);
  ASSERT_TRUE(c.ok());
  auto result = [](const Bytes& reply) {
    return Rc{int32_t(get32(reply, kCompCodeAt, true)), int32_t(get32(reply, kReasonAt, true))};
  };
  Bytes reply = c.connect("QM1");
  ASSERT_GE(reply.size(), 44u);
  EXPECT_EQ(reply[8], 1);  // the reply's integers are the client's order
  EXPECT_EQ(result(reply), kOk);

  // The descriptor is built in host order, so its integers at 4 and 8 are reversed to match the
  // header's byte order. Unreversed, a version of 1 would arrive as 01 00 00 00 and read as
  // 16777216.
  Bytes open = swapped(objectDescriptor(kQueue), {4, 8});
  put32(open, XKOO_INPUT_AS_Q_DEF | XKOO_OUTPUT, big);
  ASSERT_TRUE(c.request(kOpen, 0, open));
  reply = c.reply();
  ASSERT_EQ(result(reply), kOk);
  const int32_t hobj = int32_t(get32(reply, kHandleAt, big));
  EXPECT_GT(hobj, 0);

  // Each offset names a 4-byte integer of the message descriptor, and bytes not listed go out as
  // they stand. An integer added to the record needs its offset here too.
  Bytes put = swapped(messageDescriptor(), {4, 8, 12, 16, 20, 24, 28, 40, 44, 96, 272});
  Bytes pmo = swapped(putOptions(XKPMO_NO_SYNCPOINT), {4, 8, 12, 16, 20, 24, 28});
  put.insert(put.end(), pmo.begin(), pmo.end());
  put32(put, 10, big);
  put.insert(put.end(), {'b', 'i', 'g', ' ', 'e', 'n', 'd', 'i', 'a', 'n'});
  ASSERT_TRUE(c.request(kPut, hobj, put));
  EXPECT_EQ(result(c.reply()), kOk);

  Client other;
  int32_t h = other.open(kQueue, XKOO_INPUT_AS_Q_DEF);
  std::string text;
  EXPECT_EQ(other.get(h, text), kOk);
  // A second, ordinary client reads the text back. The data length of 10 was sent big-endian, so a
  // wrong conversion would change or refuse the message.
  EXPECT_EQ(text, "big endian");
}

// ---- hostile requests ------------------------------------------------------------------------

struct Hostile {
  const char* name;
  std::function<Bytes(int32_t hobj, uint16_t ccsid)> segments;
  // The default value doubles as the marker for a protocol error, so an entry that expects a reply
  // must give a result different from Rc{}.
  Rc answer = {};  // a structure error answered in a reply; otherwise a protocol error
  bool protocolError() const { return answer == Rc{}; }
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Hostile.
// Without it, failures would show the parameter as raw bytes.
void PrintTo(const Hostile& h, std::ostream* out) { *out << h.name; }

Bytes one(uint8_t type, int32_t hobj, uint16_t ccsid, const Bytes& params,
          uint32_t callLength = 0) {
  // Both flags are set, so the call is complete in one segment. A callLength of 0 means the true
  // length; another value is sent as given, even if it contradicts the body.
  return segmentOf(type, kFirst | kLast, ccsid, callBody(hobj, params, callLength));
}

Bytes withCounts(int32_t selectors, int32_t ints, int32_t chars) {
  Bytes p;
  put32le(p, uint32_t(selectors));
  put32le(p, uint32_t(ints));
  put32le(p, uint32_t(chars));
  return p;
}

// Extends the version 1 form by 32 bytes: count, 12 zero bytes, two offsets and 8 zero bytes.
// Setting byte 4 is enough to change the version, because it is the low byte of a little-endian
// integer.
Bytes odVersion2(int32_t records, int32_t recordsOffset, int32_t responsesOffset) {
  Bytes od = objectDescriptor(kQueue);
  od[4] = 2;
  put32le(od, uint32_t(records));
  od.insert(od.end(), 12, 0);
  put32le(od, uint32_t(recordsOffset));
  put32le(od, uint32_t(responsesOffset));
  od.insert(od.end(), 8, 0);  // pointer slots
  return od;
}

// The declared length and the bytes really sent are separate, so a test can claim 5000 and send
// 10.
Bytes putWithLength(int32_t length, size_t dataSent) {
  Bytes p = messageDescriptor();
  Bytes pmo = putOptions(XKPMO_NO_SYNCPOINT);
  p.insert(p.end(), pmo.begin(), pmo.end());
  put32le(p, uint32_t(length));
  p.insert(p.end(), dataSent, 'x');
  return p;
}

// Each entry builds its bytes from the live queue handle and the session's CCSID, so that the
// intended defect is what the server meets. Entries ending in an Rc expect a normal reply with
// that result; the others expect the conversation to end.
const Hostile kHostile[] = {
    {"CallLengthBelowItsHeader", [](int32_t, uint16_t cc) { return one(kInq, 0, cc, {}, 20); }},
    {"CallLengthFarBeyondTheMaximum",
     [](int32_t, uint16_t cc) { return one(kDisc, 0, cc, {}, 0x7FFFFFFF); }},
    {"UnknownCallType", [](int32_t, uint16_t cc) { return one(0x8C, 0, cc, {}); }},
    {"UnknownSegmentType", [](int32_t, uint16_t cc) { return segmentOf(0x42, 0, cc, {}); }},
    {"FirstSegmentWithoutItsFlag",
     [](int32_t, uint16_t cc) { return segmentOf(kDisc, kLast, cc, callBody(0, {})); }},
    {"FirstSegmentShorterThanTheCallHeader",
     [](int32_t, uint16_t cc) { return segmentOf(kDisc, kFirst | kLast, cc, {0, 0, 0, 44}); }},
    {"ObjectRecordsCountBeyondTheRequest",
     [](int32_t, uint16_t cc) {
       // No records follow the descriptor. The count is the largest signed 32-bit value, so
       // multiplying it by a record size would overflow 32-bit arithmetic.
       Bytes p = odVersion2(0x7FFFFFFF, 200, 0);
       put32le(p, 0);
       return one(kOpen, 0, cc, p);
     }},
    {"ObjectRecordsInsideTheDescriptor",
     [](int32_t, uint16_t cc) {
       // Offset 4 points back at the descriptor's own version field. The 96 bytes appended below
       // leave room for a record, so the offset is what is wrong.
       Bytes p = odVersion2(1, 4, 0);
       p.insert(p.end(), 96, 'r');
       put32le(p, 0);
       return one(kOpen, 0, cc, p);
     }},
    {"ObjectRecordsAtANegativeOffset",
     [](int32_t, uint16_t cc) {
       // On the wire -64 is 0xFFFFFFC0, which points before the descriptor if read as signed and
       // almost 4 GiB past it if read as unsigned.
       Bytes p = odVersion2(1, -64, 0);
       p.insert(p.end(), 96, 'r');
       put32le(p, 0);
       return one(kOpen, 0, cc, p);
     }},
    {"NegativeRecordCount",
     [](int32_t, uint16_t cc) {
       Bytes p = odVersion2(-1, 200, 0);
       put32le(p, 0);
       return one(kOpen, 0, cc, p);
     },
     Rc{2, XKRC_RECS_PRESENT_ERROR}},
    {"DescriptorCutShort",
     [](int32_t, uint16_t cc) {
       Bytes p = objectDescriptor(kQueue);
       p.resize(100);
       return one(kPut1, 0, cc, p);
     }},
    {"SelectorCountBeyondTheRequest",
     [](int32_t h, uint16_t cc) { return one(kInq, h, cc, withCounts(1 << 28, 0, 0)); }},
    {"NegativeCounts", [](int32_t h, uint16_t cc) { return one(kInq, h, cc, withCounts(-1, 0, 0)); }},
    {"InquiryAnswerLongerThanTheCall",
     [](int32_t h, uint16_t cc) {
       // One selector asks for 2^28 integers, an answer of 1 GiB, while the call length is just 44
       // + 12 + 4 = 60.
       Bytes p = withCounts(1, 1 << 28, 0);
       put32le(p, 3);
       return one(kInq, h, cc, p);
     }},
    {"SetCharactersBeyondTheRequest",
     [](int32_t h, uint16_t cc) {
       // Announces 4096 characters, but the request ends right after its single selector.
       Bytes p = withCounts(1, 0, 4096);
       put32le(p, 2013);
       return one(kSet, h, cc, p);
     }},
    {"PutDataBeyondTheRequest",
     [](int32_t h, uint16_t cc) { return one(kPut, h, cc, putWithLength(5000, 10)); }},
    {"NegativePutLength",
     [](int32_t h, uint16_t cc) { return one(kPut, h, cc, putWithLength(-5, 0)); }},
    {"GetBufferAboveTheChannelMaximum",
     [](int32_t h, uint16_t cc) {
       Bytes p = messageDescriptor();
       Bytes gmo = getOptions(XKGMO_NO_SYNCPOINT, 0);
       p.insert(p.end(), gmo.begin(), gmo.end());
       put32le(p, 0x40000000);
       // The call length is larger than the 1 GiB buffer length, so the buffer does fit the call
       // and its size alone has to be refused.
       return one(kGet, h, cc, p, 0x7FFFFFF0);
     }},
    {"GetBufferBeyondTheCallLength",
     [](int32_t h, uint16_t cc) {
       Bytes p = messageDescriptor();
       Bytes gmo = getOptions(XKGMO_NO_SYNCPOINT, 0);
       p.insert(p.end(), gmo.begin(), gmo.end());
       put32le(p, 1000);
       return one(kGet, h, cc, p);
     }},
    {"LaterSegmentOfAnotherType",
     [](int32_t h, uint16_t cc) {
       // The put announces 8 bytes and sends 4 without the last-segment flag, so the server waits
       // for more. The missing 4 then arrive under the type of a get.
       Bytes first = segmentOf(kPut, kFirst, cc, callBody(h, putWithLength(8, 4), 2000));
       Bytes later = segmentOf(kGet, kLast, cc, {'d', 'a', 't', 'a'});
       first.insert(first.end(), later.begin(), later.end());
       return first;
     }},
    {"SegmentsBeyondTheCallLength",
     [](int32_t h, uint16_t cc) {
       Bytes first = segmentOf(kPut, kFirst, cc, callBody(h, putWithLength(8, 4), 470));
       // The put lacks 4 bytes of its 8, and this segment brings 100. Both segments go out in one
       // write.
       Bytes later = segmentOf(kPut, kLast, cc, Bytes(100, 'z'));
       first.insert(first.end(), later.begin(), later.end());
       return first;
     }},
    {"UserIdentifierCutShort", [](int32_t, uint16_t cc) { return segmentOf(8, 0, cc, {'U', 'I'}); }},
    {"DescriptorOfUnknownVersion",
     [](int32_t, uint16_t cc) {
       Bytes p = objectDescriptor(kQueue);
       p[4] = 9;
       put32le(p, 0);
       return one(kOpen, 0, cc, p);
     },
     Rc{2, XKRC_OD_ERROR}},
    {"MessageDescriptorOfUnknownVersion",
     [](int32_t h, uint16_t cc) {
       Bytes p = putWithLength(0, 0);
       // The put parameters begin with the message descriptor, so byte 4 is the low byte of its
       // version.
       p[4] = 7;
       return one(kPut, h, cc, p);
     },
     Rc{2, XKRC_MD_ERROR}},
};

class HostileRequests : public WireRequests, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileRequests, GetTheirAnswerAndTheServerServesOn) {
  const Hostile& h = GetParam();
  {
    auto c = connected();
    const int32_t hobj = openQueue(*c);
    // The bytes go out through sendRaw because send would add a header of its own.
    ASSERT_TRUE(c->sendRaw(h.segments(hobj, c->ccsid())));
    Bytes answer = c->reply();
    if (h.protocolError()) {
      // The server ends the conversation, telling why in a status segment when it can.
      EXPECT_TRUE(answer.empty() || answer[9] == kStatusType) << int(answer.size() > 9 ? answer[9] : 0);
      // An empty result stands for the closed connection, but ten seconds of silence look the
      // same.
      EXPECT_TRUE(c->receive().empty());
    } else {
      EXPECT_EQ(resultOf(answer), h.answer);
    }
  }
  // By now the hostile connection is closed. The listener must have survived it, and a new client
  // must still be able to connect.
  EXPECT_TRUE(listenerAlive());
  Client after;
  EXPECT_EQ(after.connected, kOk);
}

// The entry names become part of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, HostileRequests, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
