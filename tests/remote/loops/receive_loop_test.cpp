// The receiving end of a message channel through the listener of a running queue manager: a
// sender written from the wire format alone opens a session to a receiver channel, sends
// batches of message segments and checks each confirmation; the messages arrive on their
// target queue only after the batch's confirmation, and hostile segments are refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "agent_services.h"
#include "byte_codec.h"
#include "remote/remote_fixture.h"
#include "startup.h"
#include "status_table.h"
#include "xk_config.h"

namespace xk::test {
namespace {

using Bytes = std::vector<uint8_t>;
using qmtest::Conn;

void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void putText(Bytes& b, const std::string& text, size_t width) {
  std::string t = blank(text, width);
  b.insert(b.end(), t.begin(), t.end());
}
uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

constexpr uint8_t kInitialData = 1, kMessage = 4, kStatus = 5, kHeartbeat = 9;
constexpr uint16_t kCcsid = 819;

Bytes segment(uint8_t type, uint8_t control, const Bytes& body, const uint8_t* luw = nullptr,
              uint16_t ccsid = kCcsid) {
  Bytes s = {'T', 'S', 'H', ' ', 0, 0, 0, 0, 2, type, control, 0};
  for (int i = 0; i < 8; ++i) s.push_back(luw ? luw[i] : 0);
  put32(s, 546);
  s.push_back(uint8_t(ccsid));
  s.push_back(uint8_t(ccsid >> 8));
  s.push_back(0);
  s.push_back(0);
  s.insert(s.end(), body.begin(), body.end());
  const uint32_t n = uint32_t(s.size());
  s[4] = uint8_t(n >> 24), s[5] = uint8_t(n >> 16), s[6] = uint8_t(n >> 8), s[7] = uint8_t(n);
  return s;
}

// A transmission message for the queue: its header, the embedded descriptor, the text.
Bytes transmissionMessage(const std::string& queue, const std::string& text, bool persistent) {
  Bytes m = {'X', 'Q', 'H', ' '};
  put32(m, 1);
  putText(m, queue, 48);
  putText(m, "QM1", 48);
  XKMD md = XKMD_DEFAULT;
  md.persistence = persistent ? XKPER_PERSISTENT : XKPER_NOT_PERSISTENT;
  const auto* p = reinterpret_cast<const uint8_t*>(&md);
  m.insert(m.end(), p, p + 324);
  m.insert(m.end(), text.begin(), text.end());
  return m;
}

// The far end of a message channel: a sender (flags 0x01) or a requester (0x09).
class RawPartner {
 public:
  RawPartner(int port, const std::string& channel, uint8_t flags = 0x01, uint16_t batchSize = 50,
             uint32_t heartbeat = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    timeval t = {10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    uint32_t size = 32768, maxMsg = 4194304;
    // A proposal the responder does not take comes back with its own values: propose those.
    for (int round = 0; round < 3 && !agreed_; ++round) {
      Bytes id = {'I', 'D', ' ', ' ', 5, flags, 0, 0, 0, 0, uint8_t(batchSize), uint8_t(batchSize >> 8)};
      put32(id, size);
      put32(id, maxMsg);
      put32(id, 999999999);
      putText(id, channel, 20);
      id.insert(id.end(), {0, 0, uint8_t(kCcsid), uint8_t(kCcsid >> 8)});
      putText(id, "QMX", 48);
      put32(id, heartbeat);
      put32(id, 0);
      send(segment(kInitialData, 0x01, id));
      Bytes answer = receive();
      if (answer.size() < 28) return;
      agreed_ = !(answer[10] & 0x02);
      if (!agreed_ && answer.size() >= 48) {
        size = le32(answer, 40);
        maxMsg = le32(answer, 44);
      }
    }
  }
  ~RawPartner() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return agreed_; }
  bool send(const Bytes& s) { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
  Bytes receive() {
    Bytes s(8);
    if (!readAll(s.data(), 8)) return {};
    const uint32_t n = uint32_t(s[4]) << 24 | uint32_t(s[5]) << 16 | uint32_t(s[6]) << 8 | s[7];
    if (n < 8 || n > (1u << 24)) return {};
    s.resize(n);
    if (!readAll(s.data() + 8, n - 8)) return {};
    return s;
  }
  // One message in segments of at most `each` data bytes; the last asks for the answer when
  // it ends the batch.
  bool message(uint32_t sequence, const Bytes& m, bool endsBatch, uint32_t each = 1u << 20,
               uint16_t ccsid = kCcsid) {
    for (uint32_t sent = 0, number = 0; sent < m.size(); ++number) {
      const uint32_t bytes = std::min<uint32_t>(each, uint32_t(m.size()) - sent);
      const bool last = sent + bytes == m.size();
      uint8_t control = uint8_t((number == 0 ? 0x10 : 0) | (last ? 0x20 : 0) |
                                (last && endsBatch ? 0x01 : 0));
      Bytes body = {'M', 'S', 'H', ' '};
      put32(body, sequence);
      put32(body, uint32_t(m.size()) - 428);
      put32(body, number);
      put32(body, bytes);
      body.insert(body.end(), m.begin() + sent, m.begin() + sent + bytes);
      if (!send(segment(kMessage, control, body, luw_, ccsid))) return false;
      sent += bytes;
    }
    return true;
  }
  uint8_t luw_[8] = {1, 2, 3, 4, 5, 6, 7, 8};

 private:
  bool readAll(uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  int fd_ = -1;
  bool agreed_ = false;
};

// A batch of one message on a session that is still sound: answered without error, and the
// message alone on the target queue.
void expectDelivered(RawPartner& sender, const std::string& text) {
  ASSERT_TRUE(sender.message(1, transmissionMessage("TARGET", text, true), true));
  Bytes answer = sender.receive();
  ASSERT_GE(answer.size(), 28u);
  EXPECT_EQ(0, answer[10] & 0x06);
  Conn other;
  EXPECT_EQ((std::vector<std::string>{text}), other.browseAll("TARGET"));
}

// The receiver's answer to a heartbeat; empty when none came.
Bytes heartbeatAnswer(RawPartner& sender) {
  if (!sender.send(segment(kHeartbeat, 0x01, {}))) return {};
  return sender.receive();
}

class ReceiveLoopTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    std::string out;
    ASSERT_EQ(0, qmtest::xkqm("stop QM1", &out)) << out;
    ASSERT_EQ(0, qmtest::xkqm("start QM1 --listener", &out)) << out;
    port_ = std::stoi(out.substr(out.find('\n') + 1));
    ASSERT_EQ(0, qmtest::xkqm("channel QM1 define QMX.TO.QM1 ChannelType=3", &out)) << out;
    ASSERT_EQ(0, qmtest::xkqm("channel QM1 define QM1.TO.QMX ChannelType=2 "
                              "TransmissionQueueName=XMITQ", &out)) << out;
    ASSERT_EQ(0, qmtest::xkqm("define QM1 local TARGET", &out)) << out;
    ASSERT_EQ(0, qmtest::xkqm("define QM1 local XMITQ USAGE=1", &out)) << out;
    // The listener's agents read the definition file of the system's directory, not the
    // queue manager's (left as found): give them the same file.
    ASSERT_EQ(0, std::system("cp " XK_DATA_ROOT "/qmgrs/QM1/VDXRFCDA.DAT " XK_DATA_ROOT
                             "/qmgrs/@SYSTEM/VDXRFCDA.DAT"));
  }
  void TearDown() override {
    // What the listener's agents logged tells why a session or batch went wrong.
    if (HasFailure()) std::system("cat " XK_DATA_ROOT "/qmgrs/*/errors/*.LOG >&2");
    RemoteTest::TearDown();
  }
  int port_ = 0;
};

TEST_F(ReceiveLoopTest, BatchArrivesAtItsConfirmationAndAnswerCarriesItsIdentifier) {
  RawPartner sender(port_, "QMX.TO.QM1");
  ASSERT_TRUE(sender.ok());
  Conn other;
  ASSERT_TRUE(sender.message(1, transmissionMessage("TARGET", "first", true), false));
  ASSERT_TRUE(sender.message(2, transmissionMessage("TARGET", std::string(900, 'x'), true), true, 500));
  Bytes answer = sender.receive();
  ASSERT_GE(answer.size(), 28u);
  EXPECT_EQ(kStatus, answer[9]);
  EXPECT_EQ(0, answer[10] & 0x06);
  EXPECT_EQ(0, std::memcmp(answer.data() + 12, sender.luw_, 8));
  std::vector<std::string> got = other.browseAll("TARGET");
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("first", got[0]);
  EXPECT_EQ(std::string(900, 'x'), got[1]);
}

TEST_F(ReceiveLoopTest, SequenceGapRefusesTheBatchAndPutsNothing) {
  RawPartner sender(port_, "QMX.TO.QM1");
  ASSERT_TRUE(sender.ok());
  ASSERT_TRUE(sender.message(1, transmissionMessage("TARGET", "one", true), false));
  ASSERT_TRUE(sender.message(5, transmissionMessage("TARGET", "five", true), true));
  Bytes answer = sender.receive();
  ASSERT_GE(answer.size(), 28u);
  EXPECT_EQ(0x06, answer[10] & 0x06);
  Conn other;
  EXPECT_TRUE(other.browseAll("TARGET").empty());
}

// Lengths the segment states beyond what it carries or what the channel allows are refused
// before anything is allocated; the answer reports the protocol error and nothing is put.
TEST_F(ReceiveLoopTest, HostileLengthsAreRefusedWithProtocolError) {
  struct Case {
    const char* what;
    uint32_t announced, bytes, number;
  } cases[] = {
      {"bytes beyond the segment", 100, 5000, 0},
      {"announced beyond MaxMsgLength", 0x7FFFFFF0, 100, 0},
      {"first of several not numbered 0", 100000, 600, 3},
  };
  for (const Case& c : cases) {
    RawPartner sender(port_, "QMX.TO.QM1");
    ASSERT_TRUE(sender.ok()) << c.what;
    Bytes m = transmissionMessage("TARGET", std::string(200, 'y'), true);
    Bytes body = {'M', 'S', 'H', ' '};
    put32(body, 1);
    put32(body, c.announced);
    put32(body, c.number);
    put32(body, c.bytes);
    body.insert(body.end(), m.begin(), m.end());
    ASSERT_TRUE(sender.send(segment(kMessage, c.number ? 0x11 : 0x31, body)));
    ASSERT_TRUE(sender.send(segment(kStatus, 0x01, {})));
    Bytes answer = sender.receive();
    ASSERT_GE(answer.size(), 36u) << c.what;
    EXPECT_EQ(0x06, answer[10] & 0x06) << c.what;
    Conn other;
    EXPECT_TRUE(other.browseAll("TARGET").empty()) << c.what;
  }
}

// The message segment's own header: sequence, announced length, number and bytes carried.
Bytes messageBody(uint32_t announced, uint32_t number, uint32_t bytes, const Bytes& data) {
  Bytes body = {'M', 'S', 'H', ' '};
  put32(body, 1);
  put32(body, announced);
  put32(body, number);
  put32(body, bytes);
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

// A hostile segment, sent with each of the control flags in turn, after what opens a message
// when `inMessage`: the receiver answers the batch's confirmation with the protocol error's
// code and value; when the partner said it ends (0x08) the channel ends abnormally. The
// listener that holds the receivers stays up through them all.
TEST_F(ReceiveLoopTest, HostileSegmentsOfEveryKindGetTheirProtocolErrorCode) {
  const Bytes whole = transmissionMessage("TARGET", std::string(200, 'z'), true);
  const uint32_t announced = uint32_t(whole.size()) - 428;
  const Bytes firstPart(whole.begin(), whole.begin() + 476);
  struct Case {
    const char* what;
    bool inMessage;
    uint8_t type;
    Bytes body;
    uint32_t code, value;
  } cases[] = {
      {"type 0", false, 0, {}, 10, 0},
      {"initial data inside the loop", false, kInitialData, Bytes(40, 0), 10, kInitialData},
      {"user identifier inside the loop", false, 8, Bytes(40, 0), 10, 8},
      {"type 10", false, 10, Bytes(8, 0), 10, 10},
      {"type 255", false, 255, {}, 10, 255},
      {"resynchronisation without its numbers", false, 2, Bytes(4, 0), 18, 32},
      {"sequence reset without its number", false, 3, {}, 18, 28},
      {"message segment of its header alone", false, kMessage, {}, 18, 0},
      {"first message segment shorter than its headers", false, kMessage,
       messageBody(announced, 0, 52, Bytes(52, 0)), 18, 0},
      {"status inside a message", true, kStatus, {}, 10, kStatus},
      {"heartbeat inside a message", true, kHeartbeat, {}, 10, kHeartbeat},
      {"type 255 inside a message", true, 255, Bytes(20, 0), 10, 255},
      {"later segment out of number", true, kMessage,
       messageBody(announced, 5, 10, Bytes(10, 'z')), 19, 5},
      {"later segment beyond the announced length", true, kMessage,
       messageBody(announced, 1, 300, Bytes(300, 'z')), 18, 776},
  };
  const uint8_t flagSets[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x30, 0x31, 0x80, 0xFF};
  for (const Case& c : cases) {
    for (uint8_t flags : flagSets) {
      const std::string what = std::string(c.what) + ", flags " + std::to_string(flags);
      // Each case ends its channel abnormally, before the next may start it again.
      const int before = logged("VDX9999");
      auto ended = [&] {
        for (int i = 0; i < 500 && logged("VDX9999") == before; ++i) usleep(10000);
        return logged("VDX9999") == before + 1;
      };
      RawPartner sender(port_, "QMX.TO.QM1");
      ASSERT_TRUE(sender.ok()) << what;
      if (c.inMessage) {
        ASSERT_TRUE(sender.send(segment(kMessage, 0x10, messageBody(announced, 0, 476, firstPart))));
      }
      ASSERT_TRUE(sender.send(segment(c.type, flags, c.body))) << what;
      if (flags & 0x08) {
        // The partner has gone: the receiver ends without an answer.
        EXPECT_TRUE(sender.receive().empty()) << what;
        EXPECT_TRUE(ended()) << what;
        continue;
      }
      sender.send(segment(kStatus, 0x01, {}));
      Bytes answer = sender.receive();
      ASSERT_GE(answer.size(), 40u) << what;
      EXPECT_EQ(kStatus, answer[9]) << what;
      EXPECT_EQ(0x06, answer[10] & 0x06) << what;
      EXPECT_EQ(12u, le32(answer, 28)) << what;
      EXPECT_EQ(c.code, le32(answer, 32)) << what;
      EXPECT_EQ(c.value, le32(answer, 36)) << what;
      EXPECT_TRUE(ended()) << what;
    }
  }
  Conn other;
  EXPECT_TRUE(other.browseAll("TARGET").empty());
  RawPartner sender(port_, "QMX.TO.QM1");
  ASSERT_TRUE(sender.ok());
  expectDelivered(sender, "after");
}

TEST_F(ReceiveLoopTest, HeartbeatIsAnsweredAsHeartbeat) {
  RawPartner sender(port_, "QMX.TO.QM1");
  ASSERT_TRUE(sender.ok());
  Bytes answer = heartbeatAnswer(sender);
  ASSERT_GE(answer.size(), 28u);
  EXPECT_EQ(kHeartbeat, answer[9]);
  EXPECT_EQ(0, answer[10] & 0x04);
}

// A security flow inside the loop goes to the security exchange: with no exit on this side the
// exchange ends at once with a status segment, and the channel goes on moving messages.
TEST_F(ReceiveLoopTest, SecurityFlowInsideTheLoopIsAnsweredAndTheChannelGoesOn) {
  RawPartner sender(port_, "QMX.TO.QM1");
  ASSERT_TRUE(sender.ok());
  Bytes empty;
  put32(empty, 0);
  ASSERT_TRUE(sender.send(segment(6, 0, empty)));
  Bytes answer = sender.receive();
  ASSERT_GE(answer.size(), 28u);
  EXPECT_EQ(kStatus, answer[9]);
  EXPECT_EQ(0, answer[10] & 0x0E);
  expectDelivered(sender, "secured");
}

// A stop asked of the receiver's channel while its session is up comes back to the sender on
// the next heartbeat's answer as the close flag; until then the answer has none.
TEST_F(ReceiveLoopTest, StopRequestedReceiverAnswersHeartbeatWithCloseFlag) {
  RawPartner sender(port_, "QMX.TO.QM1");
  ASSERT_TRUE(sender.ok());
  Bytes answer = heartbeatAnswer(sender);
  ASSERT_GE(answer.size(), 28u);
  EXPECT_EQ(0, answer[10] & 0x04);
  // The stop goes through the queue manager's status table, as a stop command's would.
  AgentContext agent;
  RWRK* c = agent.get();
  int32_t cc = 0, reason = 0;
  lpiQueryHpool(c->connectionHandle, &c->subpool, &cc, &reason);
  ASSERT_EQ(0, reason);
  xcsInitialize(xcsIC_ATTACH, 0, nullptr, nullptr, &c->subpool);
  c->session = nullptr;
  ASSERT_EQ(0u, rrxAccessStatusTable(0, c));
  const std::string name = blank("QMX.TO.QM1", 20);
  ASSERT_EQ(0u, rrxStopChannel(name.data(), 1, rrxSTOP_REQUEST, nullptr, 0, c, nullptr));
  rrxReleaseStatusTable(c);
  answer = heartbeatAnswer(sender);
  ASSERT_GE(answer.size(), 28u);
  EXPECT_EQ(kHeartbeat, answer[9]);
  EXPECT_EQ(0x04, answer[10] & 0x04);
}

// A requester reaches a server channel: the responder sends the transmission queue's messages
// in batches of the agreed size, each last segment asking for the answer, and the messages
// leave the queue with the answered batch.
TEST_F(ReceiveLoopTest, ServerSendsTransmissionQueueInBatchesToARequester) {
  Conn app;
  for (const char* text : {"m1", "m2", "m3"}) {
    Bytes m = transmissionMessage("TARGET", text, true);
    ASSERT_EQ(qmtest::kOk, app.put1("XMITQ", std::string(m.begin(), m.end()), XKPMO_NO_SYNCPOINT,
                                    nullptr, XKPER_PERSISTENT));
  }
  RawPartner requester(port_, "QM1.TO.QMX", 0x09, 2);
  ASSERT_TRUE(requester.ok());
  std::vector<std::string> texts;
  int answered = 0;
  while (answered < 2) {
    Bytes s = requester.receive();
    ASSERT_GE(s.size(), 28u) << "after " << texts.size() << " messages";
    if (s[9] == kMessage) {
      ASSERT_GE(s.size(), 48u + 428u);
      texts.emplace_back(s.begin() + 48 + 428, s.end());
      EXPECT_EQ(texts.size(), le32(s, 32)) << "sequence numbers count from 1";
    } else {
      EXPECT_EQ(kStatus, s[9]);
    }
    if (s[10] & 0x01) {
      EXPECT_EQ(texts.size() == 2 ? kMessage : kStatus, s[9]) << "a full batch ends on its last segment";
      ASSERT_TRUE(requester.send(segment(kStatus, 0, {})));
      ++answered;
    }
  }
  EXPECT_EQ((std::vector<std::string>{"m1", "m2", "m3"}), texts);
  // The second batch's commit follows its answer.
  for (int i = 0; i < 100 && !app.browseAll("XMITQ").empty(); ++i) usleep(20000);
  EXPECT_TRUE(app.browseAll("XMITQ").empty());
}

// With a batch interval the server keeps its batch open that long after its first message: a
// message that arrives on the transmission queue meanwhile goes in the same batch, and only
// then does a segment ask for the answer. Without one, the empty queue ends the batch at once.
TEST_F(ReceiveLoopTest, BatchIntervalKeepsTheBatchOpenForLaterMessages) {
  // A server whose batch waits holds its queue until then: each case has its own.
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("define QM1 local XMITQ2 USAGE=1", &out)) << out;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 define QM1.TO.QMY ChannelType=2 "
                            "TransmissionQueueName=XMITQ2 BatchInterval=3000", &out)) << out;
  ASSERT_EQ(0, std::system("cp " XK_DATA_ROOT "/qmgrs/QM1/VDXRFCDA.DAT " XK_DATA_ROOT
                           "/qmgrs/@SYSTEM/VDXRFCDA.DAT"));
  struct Case {
    int interval;
    const char *channel, *queue;
  } cases[] = {{0, "QM1.TO.QMX", "XMITQ"}, {3000, "QM1.TO.QMY", "XMITQ2"}};
  for (const Case& c : cases) {
    const int interval = c.interval;
    Conn app;
    auto putOne = [&](const std::string& text) {
      Bytes m = transmissionMessage("TARGET", text, true);
      return app.put1(c.queue, std::string(m.begin(), m.end()), XKPMO_NO_SYNCPOINT, nullptr,
                      XKPER_PERSISTENT);
    };
    ASSERT_EQ(qmtest::kOk, putOne("early"));
    RawPartner requester(port_, c.channel, 0x09, 10);
    ASSERT_TRUE(requester.ok());
    Bytes first = requester.receive();
    ASSERT_GE(first.size(), 48u + 428u);
    ASSERT_EQ(kMessage, first[9]);
    EXPECT_EQ(0, first[10] & 0x01) << "the batch is not full";
    // Without the interval the empty queue has ended the batch; with it, a message put now
    // still joins the batch.
    if (interval > 0) ASSERT_EQ(qmtest::kOk, putOne("late"));
    std::vector<std::string> inBatch = {std::string(first.begin() + 476, first.end())};
    for (;;) {
      Bytes s = requester.receive();
      ASSERT_GE(s.size(), 28u);
      if (s[9] == kMessage) inBatch.emplace_back(s.begin() + 476, s.end());
      if (s[10] & 0x01) break;
    }
    if (interval == 0) EXPECT_EQ((std::vector<std::string>{"early"}), inBatch);
    else EXPECT_EQ((std::vector<std::string>{"early", "late"}), inBatch);
    ASSERT_TRUE(requester.send(segment(kStatus, 0, {})));
    for (int i = 0; i < 100 && !app.browseAll(c.queue).empty(); ++i) usleep(20000);
    EXPECT_TRUE(app.browseAll(c.queue).empty()) << "interval " << interval;
  }
}

// An idle server sends a heartbeat on each heartbeat interval, which the requester answers,
// and leaves when its disconnect interval has passed without a message: its closing segment
// says why (wire code 8).
TEST_F(ReceiveLoopTest, IdleServerSendsHeartbeatsThenLeavesOnItsDisconnectInterval) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("define QM1 local XMITQ3 USAGE=1", &out)) << out;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 define QM1.TO.QMZ ChannelType=2 "
                            "TransmissionQueueName=XMITQ3 HeartbeatInterval=1 DiscInterval=3", &out)) << out;
  ASSERT_EQ(0, std::system("cp " XK_DATA_ROOT "/qmgrs/QM1/VDXRFCDA.DAT " XK_DATA_ROOT
                           "/qmgrs/@SYSTEM/VDXRFCDA.DAT"));
  RawPartner requester(port_, "QM1.TO.QMZ", 0x09, 10, 1);
  ASSERT_TRUE(requester.ok());
  int heartbeats = 0;
  Bytes last;
  for (int i = 0; i < 20; ++i) {
    last = requester.receive();
    ASSERT_GE(last.size(), 28u) << "after " << heartbeats << " heartbeats";
    if (last[9] != kHeartbeat) break;
    ++heartbeats;
    ASSERT_TRUE(requester.send(segment(kHeartbeat, 0, {})));
  }
  EXPECT_GE(heartbeats, 1);
  EXPECT_LE(heartbeats, 4);
  EXPECT_EQ(kStatus, last[9]);
  EXPECT_EQ(0x08, last[10] & 0x08);
  ASSERT_GE(last.size(), 36u);
  EXPECT_EQ(8u, le32(last, 32)) << "the disconnect interval passed";
}

// Text in CCSID 37 (EBCDIC): capitals, digits, '.' and blanks are all these tests write.
std::string ebcdic(const std::string& text) {
  std::string out;
  for (char ch : text) {
    uint8_t e = 0x40;
    if (ch >= 'A' && ch <= 'I') e = uint8_t(0xC1 + (ch - 'A'));
    else if (ch >= 'J' && ch <= 'R') e = uint8_t(0xD1 + (ch - 'J'));
    else if (ch >= 'S' && ch <= 'Z') e = uint8_t(0xE2 + (ch - 'S'));
    else if (ch >= '0' && ch <= '9') e = uint8_t(0xF0 + (ch - '0'));
    else if (ch == '.') e = 0x4B;
    out.push_back(char(e));
  }
  return out;
}

// A transmission message from a partner whose text is EBCDIC: its descriptor names a
// descriptor extension in front of the data, in the partner's CCSID as well.
Bytes ebcdicMessageWithExtension(const std::string& queue, const std::string& body) {
  Bytes m = {0xE7, 0xD8, 0xC8, 0x40};  // "XQH "
  put32(m, 1);
  const std::string names = ebcdic(blank(queue, 48) + blank("QM1", 48));
  m.insert(m.end(), names.begin(), names.end());
  XKMD md = XKMD_DEFAULT;
  md.persistence = XKPER_PERSISTENT;
  md.characterSet = 37;
  auto text = [](char* field, size_t width, const std::string& value) {
    const std::string e = ebcdic(blank(value, width));
    std::memcpy(field, e.data(), width);
  };
  text(md.eyeCatcher, 4, "MD");
  text(md.format, 8, "XKHMDE");
  text(md.replyToQueueName, 48, "");
  text(md.replyToQueueManagerName, 48, "");
  text(md.userId, 12, "PARTNER");
  text(md.applicationIdData, 32, "");
  text(md.putApplicationName, 28, "EBCDIC.SIDE");
  text(md.putDate, 8, "20261228");
  text(md.putTime, 8, "03300000");
  text(md.applicationOriginData, 4, "");
  const auto* p = reinterpret_cast<const uint8_t*>(&md);
  m.insert(m.end(), p, p + 324);
  const size_t mde = m.size();
  m.resize(mde + 72, 0);
  const std::string eye = ebcdic("MDE "), format = ebcdic("XKSTR   ");
  std::memcpy(m.data() + mde, eye.data(), 4);
  store_le32(m.data() + mde + 4, 2);
  store_le32(m.data() + mde + 8, 72);
  store_le32(m.data() + mde + 12, 546);
  store_le32(m.data() + mde + 16, 37);
  std::memcpy(m.data() + mde + 20, format.data(), 8);
  const std::string data = ebcdic(body);
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

// A partner of another CCSID: the receiver converts the segment's transmission header and
// descriptor, and then the headers that follow them, before its message exit sees the message
// (it logs the extension's first bytes) and before the put; the data stay as they came.
class ReceiveConversionTest : public ReceiveLoopTest {
 protected:
  void SetUp() override {
    ::setenv("XK_EXIT_LOG", kExitLog, 1);
    ReceiveLoopTest::SetUp();
    std::string out;
    ASSERT_EQ(0, qmtest::xkqm(std::string("channel QM1 define QMX.TO.QM1.X ChannelType=3 "
                                          "'MsgExit=") + XK_TEST_EXIT +
                                  "(ScriptExit)' 'MsgExitData=O13=428'", &out)) << out;
    ASSERT_EQ(0, std::system("cp " XK_DATA_ROOT "/qmgrs/QM1/VDXRFCDA.DAT " XK_DATA_ROOT
                             "/qmgrs/@SYSTEM/VDXRFCDA.DAT"));
  }
  void TearDown() override {
    ReceiveLoopTest::TearDown();
    ::unsetenv("XK_EXIT_LOG");
  }
  static constexpr const char* kExitLog = XK_DATA_ROOT "/exits.log";
};

TEST_F(ReceiveConversionTest, HeadersAfterTheDescriptorAreConvertedBeforeTheMessageExit) {
  RawPartner sender(port_, "QMX.TO.QM1.X");
  ASSERT_TRUE(sender.ok());
  ASSERT_TRUE(sender.message(1, ebcdicMessageWithExtension("TARGET", "BODY"), true, 1u << 20, 37));
  Bytes answer = sender.receive();
  ASSERT_GE(answer.size(), 28u);
  EXPECT_EQ(0, answer[10] & 0x06);

  Conn other;
  const std::vector<std::string> got = other.browseAll("TARGET");
  ASSERT_EQ(1u, got.size());
  const std::string& data = got[0];
  ASSERT_EQ(72u + 4u, data.size());
  EXPECT_EQ("MDE ", data.substr(0, 4));
  EXPECT_EQ("XKSTR   ", data.substr(20, 8));
  EXPECT_EQ(37u, le32(Bytes(data.begin(), data.end()), 16)) << "the data's own CCSID stays";
  EXPECT_EQ(ebcdic("BODY"), data.substr(72)) << "the data are not converted";

  // The message exit (kind 12, reason 13) saw the extension converted already.
  std::ifstream log(kExitLog);
  std::string line, messageCall;
  while (std::getline(log, line))
    if (line.rfind("12 13 ", 0) == 0) messageCall = line;
  EXPECT_NE(std::string::npos, messageCall.find(" 4d44452002000000")) << messageCall;
}

}  // namespace
}  // namespace xk::test
