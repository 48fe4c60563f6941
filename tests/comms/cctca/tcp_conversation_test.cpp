// The conversation layer over the real TCP module, loaded by name, against a scripted peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>

#include "byte_codec.h"
#include "client/conversation/transport_fixture.h"
#include "conversation.h"
#include "return_codes.h"

namespace {

using namespace xk::test;

// Drives the conversation layer over real loopback connections while a scripted peer plays the
// partner. connectTo opens the conversation and then connects it, and the tests send, receive or
// inspect the socket through conv_. A failure shows in the returned code, in retry_ and in block_,
// which the conversation is given when it is opened. Received data goes back through ccxFreeMem.
// Where the peer's script waits in a read, the test shuts the socket down at its end so that the
// script can finish.
class TcpConversation : public ::testing::Test {
 protected:
  void SetUp() override {
    startServices();
    block_ = emptyErrorBlock();
  }
  void TearDown() override {
    if (conv_ != nullptr) ccxFreeConv(conv_, 0, 1);
    unsetenv("XKTCPSDRPORT");
  }
  // Opens and connects a conversation to the peer.
  xecReturnCode connectTo(const std::string& name, int32_t port = -1) {
    parms_ = commsParameters(name);
    // Set after commsParameters, whose result replaces the whole structure.
    parms_.u.tcp.port = port;
    xecReturnCode rc = ccxNetworkInit(&parms_, &conv_, &block_, 0);
    if (rc != 0) return rc;
    return ccxAllocConv(&parms_, conv_, &retry_);
  }
  RERR block_;
  CCXP parms_;
  CONV* conv_ = nullptr;
  int32_t retry_ = 0;
};

TEST_F(TcpConversation, SendWritesBigEndianLengthIntoTheHeader) {
  std::vector<uint8_t> got;
  ScriptedPeer peer([&](int s) { got = readBytes(s, 44); });
  ASSERT_EQ(connectTo(peer.connectionName()), 0u);
  EXPECT_EQ(conv_->maxSegmentLength, 32766u);
  EXPECT_EQ(std::string(conv_->partnerAddress, 9), "127.0.0.1");
  EXPECT_EQ(conv_->partnerAddress[264], '\0');
  std::vector<uint8_t> s = segment(44);
  // The length field is cleared first, so the value the peer reads can only have been written by
  // ccxSend.
  xk::store_be32(s.data() + 4, 0);
  ASSERT_EQ(ccxSend(conv_, 44, s.data(), &retry_), 0u);
  // The script fills got, so it must have ended before the test looks at it.
  peer.join();
  ASSERT_EQ(got.size(), 44u);
  // 44 is 0x2C, in the last of the four bytes with the high-order byte first.
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 0x2C}));
}

TEST_F(TcpConversation, PortComesFromTheConnectionNameBeforeTheParameters) {
  ScriptedPeer peer([](int) {});
  // Port 1 in the parameters is not the peer's, so success shows that the port in the name was
  // used and the text after the blank ignored.
  EXPECT_EQ(connectTo(peer.connectionName() + " trailing", 1), 0u);
}

TEST_F(TcpConversation, PortOfTheParametersWhenTheNameHasNone) {
  ScriptedPeer peer([](int) {});
  EXPECT_EQ(connectTo("127.0.0.1", peer.port()), 0u);
}

TEST_F(TcpConversation, RefusedConnectionIsHostNotAvailableAndAsksForRetry) {
  int port;
  {
    ScriptedPeer closed([](int) {});
    port = closed.port();
  }
  EXPECT_EQ(connectTo("127.0.0.1(" + std::to_string(port) + ")"), rrcE_HOST_NOT_AVAILABLE);
  // The caller learns from retry_ that the failure may pass and the connect can be tried again.
  EXPECT_EQ(retry_, 1);
  EXPECT_EQ(block_.reason, rrcE_HOST_NOT_AVAILABLE);
  EXPECT_NE(std::string(block_.text1).find("(" + std::to_string(port) + ")"), std::string::npos);
}

TEST_F(TcpConversation, UnknownHostIsInvalidConfiguration) {
  EXPECT_EQ(connectTo("no-such-host.invalid(1414)"), rrcE_INVALID_CONFIGURATION);
  EXPECT_STREQ(block_.text3, " (gethostbyname)");
}

TEST_F(TcpConversation, SenderPortRangeBindsTheLocalPort) {
  // A free local port, found by binding port 0 and letting it go again.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  // Address and port are both zero, so the system picks the port, which getsockname then reports.
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &l);
  int local = ntohs(a.sin_port);
  close(probe);
  int seen = -1;
  ScriptedPeer peer([&](int s) {
    sockaddr_in p = {};
    socklen_t pl = sizeof p;
    getpeername(s, reinterpret_cast<sockaddr*>(&p), &pl);
    seen = ntohs(p.sin_port);
  });
  // Lower and upper end are the same, leaving one possible port; the blanks around the numbers and
  // the comma must be accepted.
  std::string range = " " + std::to_string(local) + " , " + std::to_string(local) + " ";
  setenv("XKTCPSDRPORT", range.c_str(), 1);
  ASSERT_EQ(connectTo(peer.connectionName()), 0u);
  peer.join();
  EXPECT_EQ(seen, local);
}

TEST_F(TcpConversation, BadSenderPortRangeStillConnects) {
  ScriptedPeer peer([](int) {});
  // A range starting at 0 is not used, and the connect goes ahead without it.
  setenv("XKTCPSDRPORT", "0,5", 1);
  EXPECT_EQ(connectTo(peer.connectionName()), 0u);
}

TEST_F(TcpConversation, KeepAliveIsSetWhenAsked) {
  ScriptedPeer peer([](int) {});
  parms_ = commsParameters(peer.connectionName());
  parms_.u.tcp.keepAlive = 1;
  ASSERT_EQ(ccxNetworkInit(&parms_, &conv_, &block_, 0), 0u);
  parms_.u.tcp.keepAlive = 1;  // the stanza read clears it
  ASSERT_EQ(ccxAllocConv(&parms_, conv_, &retry_), 0u);
  int on = 0;
  socklen_t l = sizeof on;
  // Asks the system for the option, so the test sees what reached the socket and not what the
  // parameters say.
  getsockopt(conv_->socket, SOL_SOCKET, SO_KEEPALIVE, &on, &l);
  EXPECT_EQ(on, 1);
}

// Received segments: what the peer writes, and what the receive gives back.
struct ReceiveCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // When true the script ends right after writing, which closes the connection on a partner still
  // reading.
  bool closeAfter;
  xecReturnCode reason;
  // Compared only when reason is 0.
  uint32_t length;
};

// Makes a failing test print the case name instead of the bytes of the structure; it has to be in
// the same namespace as the type for gtest to find it.
void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class TcpReceive : public TcpConversation, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(TcpReceive, GivesTheSegmentOrTheReason) {
  const ReceiveCase& c = GetParam();
  ScriptedPeer peer([&](int s) {
    writeBytes(s, c.bytes);
    // No byte is ever sent to the peer; the shutdown at the end of the test ends this read.
    if (!c.closeAfter) readBytes(s, 1);  // hold the connection until the test ends
  });
  ASSERT_EQ(connectTo(peer.connectionName()), 0u);
  uint32_t length = 0;
  uint8_t* data = nullptr;
  xecReturnCode rc = ccxReceive(conv_, &length, &data, &retry_);
  EXPECT_EQ(rc, c.reason);
  if (rc == 0) {
    EXPECT_EQ(length, c.length);
    ASSERT_NE(data, nullptr);
    // The last byte proves that the whole segment arrived, also after a move to another buffer.
    EXPECT_EQ(data[length - 1], 0x5A);
    bool inCache = data == conv_->cachedBuffer;
    EXPECT_EQ(inCache, length <= 4094) << "segments above 4094 bytes move to their own buffer";
    // The cached buffer counts as taken while the caller holds data in it, and is free again once
    // a long segment has moved out, so this is checked before ccxFreeMem.
    EXPECT_EQ(conv_->cachedBufferFree, inCache ? 0u : 1u);
    ccxFreeMem(conv_, data);
  } else {
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(retry_, 1);
    EXPECT_EQ(block_.reason, c.reason);
  }
  shutdown(conv_->socket, SHUT_RDWR);
}

std::vector<uint8_t> truncated(std::vector<uint8_t> s, size_t n) {
  // The header keeps its original length: segment(200) cut to 60 bytes still announces 200.
  s.resize(n);
  return s;
}

// The lengths lie on both sides of each limit: 4094 and 4095 for the first buffer, 32766 and 32767
// for the largest segment. The bad lengths send only 8 bytes and keep the connection open, so the
// receive must refuse them from the header without waiting for more. ClosedInHeader stops after 5
// bytes, inside the length field at offsets 4 to 7.
INSTANTIATE_TEST_SUITE_P(
    Segments, TcpReceive,
    ::testing::Values(
        ReceiveCase{"Ascii", segment(100), false, 0, 100},
        ReceiveCase{"Ebcdic", segment(100, 4, true), false, 0, 100},
        ReceiveCase{"FirstBufferFull", segment(4094), false, 0, 4094},
        ReceiveCase{"MovesToLargerBuffer", segment(4095), false, 0, 4095},
        ReceiveCase{"Largest", segment(32766), false, 0, 32766},
        ReceiveCase{"Oversize", truncated(segment(32767), 8), false, rrcE_BAD_DATA_RECEIVED, 0},
        ReceiveCase{"Undersize", truncated(segment(27), 8), false, rrcE_BAD_DATA_RECEIVED, 0},
        ReceiveCase{"LengthBelowPrefix", truncated(segment(4), 8), false, rrcE_BAD_DATA_RECEIVED,
                    0},
        ReceiveCase{"NotASegment", {'G', 'E', 'T', ' ', 0, 0, 0, 40}, false,
                    rrcE_BAD_DATA_RECEIVED, 0},
        ReceiveCase{"ClosedInMidSegment", truncated(segment(200), 60), true,
                    rrcE_CONNECTION_CLOSED, 0},
        ReceiveCase{"ClosedInHeader", truncated(segment(200), 5), true, rrcE_CONNECTION_CLOSED,
                    0}),
    [](const ::testing::TestParamInfo<ReceiveCase>& i) { return std::string(i.param.name); });

TEST_F(TcpConversation, SegmentsArrivingTogetherAreReceivedOneByOne) {
  // One write carries a short segment, one longer than a read takes ahead, and a short one.
  const std::vector<std::pair<uint32_t, uint8_t>> segments = {{100, 4}, {4095, 5}, {44, 6}};
  std::vector<uint8_t> together;
  for (auto [length, type] : segments) {
    std::vector<uint8_t> s = segment(length, type);
    together.insert(together.end(), s.begin(), s.end());
  }
  ScriptedPeer peer([&](int s) {
    writeBytes(s, together);
    readBytes(s, 1);
  });
  ASSERT_EQ(connectTo(peer.connectionName()), 0u);
  // All 4239 bytes may be there at the first read, so bytes read beyond one segment must be kept
  // for the next receive. The type in byte 9 shows that the order holds.
  for (auto [expected, type] : segments) {
    uint32_t length = 0;
    uint8_t* data = nullptr;
    ASSERT_EQ(ccxReceive(conv_, &length, &data, &retry_), 0u);
    ASSERT_EQ(length, expected);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 4), "TSH ");
    EXPECT_EQ(data[9], type);
    EXPECT_EQ(data[length - 1], 0x5A);
    ccxFreeMem(conv_, data);
  }
  shutdown(conv_->socket, SHUT_RDWR);
}

TEST_F(TcpConversation, SilentPartnerEndsTheReceiveAtTheTimeOut) {
  ScriptedPeer peer([](int s) { readBytes(s, 1); });
  ASSERT_EQ(connectTo(peer.connectionName()), 0u);
  // Without a limit the receive would wait for a peer that never writes.
  conv_->receiveTimeout = 1;
  uint32_t length = 0;
  uint8_t* data = nullptr;
  EXPECT_EQ(ccxReceive(conv_, &length, &data, &retry_), rrcE_CONNECTION_CLOSED);
  // A time-out is reported like a closed connection, with a retry asked for.
  EXPECT_EQ(retry_, 1);
  shutdown(conv_->socket, SHUT_RDWR);
}

TEST_F(TcpConversation, SendToAClosedPartnerFailsWithoutASignal) {
  ScriptedPeer peer([](int) {});
  ASSERT_EQ(connectTo(peer.connectionName()), 0u);
  peer.join();
  std::vector<uint8_t> s = segment(32766);
  xecReturnCode rc = 0;
  // Early sends can succeed because the system takes the data before it learns that the partner is
  // gone, so the test sends until one fails, at most 50 times. A SIGPIPE would end the test
  // program here.
  for (int i = 0; i < 50 && rc == 0; ++i) rc = ccxSend(conv_, 32766, s.data(), &retry_);
  EXPECT_EQ(rc, rrcE_SEND_FAILED);
  EXPECT_EQ(retry_, 1);
}

TEST_F(TcpConversation, SendLimitIsTheMaximumSegmentLength) {
  ScriptedPeer peer([](int s) { readBytes(s, 32766); });
  ASSERT_EQ(connectTo(peer.connectionName()), 0u);
  // One buffer of 32767 bytes serves both sends, since the length is passed separately.
  std::vector<uint8_t> s = segment(32767);
  EXPECT_EQ(ccxSend(conv_, 32767, s.data(), &retry_), rrcE_BAD_PARAMETER);
  EXPECT_STREQ(block_.text1, "Length");
  // The refused send must leave the conversation usable.
  EXPECT_EQ(ccxSend(conv_, 32766, s.data(), &retry_), 0u);
}

}  // namespace
