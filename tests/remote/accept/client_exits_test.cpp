// A client of libxkic with a send, a receive and a security exit against the listener program:
// each exit is called with the documented reasons, buffers and lengths, in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "session_pair_fixture.h"
#include "xkcxp.h"

namespace pair {
namespace {

constexpr int kSend = XKXT_CHANNEL_SEND_EXIT, kRcv = XKXT_CHANNEL_RCV_EXIT;
constexpr int kMinBuffer = 4000;     // the agent buffer length an exit is offered at least
constexpr int kStatusSegment = 28;   // a bare segment header
constexpr char kSegmentEye[] = "54534820";  // "TSH "

std::string render(const std::vector<ExitCall>& calls) {
  std::string text;
  for (const ExitCall& c : calls) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %d %d %d %d %d %s\n", c.tag.c_str(), c.kind, c.reason,
                  c.index, c.dataLength, c.agentLength, c.data.c_str());
    text += line;
  }
  return text;
}

// The segment length that the first eight data bytes state (after "TSH ").
int statedLength(const std::string& hex) {
  return hex.size() >= 16 ? int(std::strtol(hex.substr(8, 8).c_str(), nullptr, 16)) : -1;
}

class ClientExits : public SessionPair {};

TEST_F(ClientExits, SendReceiveAndSecurityExitsSeeTheirReasonsBuffersAndLengthsInOrder) {
  defineServerChannel({});
  const std::string exit = scriptedExit();
  ASSERT_EQ(connect({exit, "T=send", exit, "T=receive", exit, "T=security S=5"}), qmtest::kOk);
  putAndGet("through three exits");
  EXPECT_EQ(disconnect(), qmtest::kOk);

  const std::vector<ExitCall> calls = exitCalls();
  SCOPED_TRACE(render(calls));
  ASSERT_GE(calls.size(), 8u);
  // The init calls in kind order, with no data and no buffer; then the security exchange:
  // the exit's 5 bytes go out, the partner (without an exit) answers with an empty security
  // message, which the exit gets as its second call, before any call flows. The exit's buffer
  // is the 4000-byte segment buffer less the security segment's 32-byte header.
  const std::vector<ExitCall> opening(calls.begin(), calls.begin() + 5);
  EXPECT_EQ(render(opening),
            "send 13 11 1 0 0 \n"
            "receive 14 11 1 0 0 \n"
            "security 11 11 1 0 0 \n"
            "security 11 16 1 0 3968 \n"
            "security 11 15 1 0 3968 \n");
  // Then each call's request through the send exit and its reply through the receive exit,
  // every buffer a whole segment whose header states the data length the exit gets, offered
  // as a buffer of at least 4000 bytes.
  auto wholeSegment = [](const ExitCall& c, int kind, const std::string& tag) {
    EXPECT_EQ(c.tag, tag);
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.reason, XKXR_XMIT);
    EXPECT_EQ(c.index, 1);
    EXPECT_EQ(c.data.substr(0, 8), kSegmentEye);
    EXPECT_EQ(statedLength(c.data), c.dataLength);
    EXPECT_EQ(c.agentLength, std::max(c.dataLength, kMinBuffer));
  };
  size_t i = opening.size();
  int callsMade = 0;
  for (; i + 1 < calls.size() && calls[i + 1].kind == kRcv && calls[i + 1].reason == XKXR_XMIT;
       i += 2, ++callsMade) {
    SCOPED_TRACE(i);
    wholeSegment(calls[i], kSend, "send");
    wholeSegment(calls[i + 1], kRcv, "receive");
  }
  // CONN, OPEN, PUT, GET, CLOSE and DISC.
  EXPECT_EQ(callsMade, 6);
  // The closing status segment goes out through the send exit too, unanswered; then the term
  // calls in kind order.
  ASSERT_LT(i, calls.size());
  wholeSegment(calls[i], kSend, "send");
  EXPECT_EQ(calls[i].dataLength, kStatusSegment);
  EXPECT_EQ(render({calls.begin() + long(i) + 1, calls.end()}),
            "send 13 12 1 0 0 \nreceive 14 12 1 0 0 \nsecurity 11 12 1 0 0 \n");
}

TEST_F(ClientExits, ExitCountedWithoutItsArraysIsRefused) {
  defineServerChannel({});
  ClientExitSet exits{scriptedExit(), "T=send"};
  exits.sendArraysMissing = true;
  EXPECT_EQ(connect(exits), (qmtest::Rc{XKCC_FAILED, XKRC_CD_ERROR}));
  EXPECT_TRUE(exitCalls().empty());
}

}  // namespace
}  // namespace pair
