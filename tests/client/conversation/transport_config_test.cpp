// The TCP, LU 6.2 and CHANNELS stanzas and the listener options.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "conversation.h"
#include "return_codes.h"
#include "transport_config.h"
#include "transport_fixture.h"
#include "xk_config.h"

namespace {

using xk::test::commsParameters;
using xk::test::emptyErrorBlock;

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the parser opens the file. Earlier contents are replaced.
void writeFile(const char* path, const std::string& text) { std::ofstream(path) << text; }

// A client process ('*') reads the qm.ini beside the machine-wide file.
struct TcpCase {
  const char* name;
  std::string ini;
  // The port the caller has set before parsing; -1 stands for unset.
  int32_t presetPort;
  xecReturnCode reason;
  // The expected values from here on are compared only when the reason is 0.
  int32_t port, backlog;
  uint32_t keepAlive;
};

class TcpStanza : public ::testing::TestWithParam<TcpCase> {};

TEST_P(TcpStanza, FillsTheUnsetFields) {
  const TcpCase& c = GetParam();
  // A file left by an earlier case would change the result. With an empty ini text no file is
  // written, which makes the NoFile case.
  std::remove(XK_DATA_ROOT "/qm.ini");
  if (!c.ini.empty()) writeFile(XK_DATA_ROOT "/qm.ini", c.ini);
  // The fixture fills the structure with 0xFF, so the backlog goes in as -1. The expected 100 is
  // therefore a default set by the parser, while a port found nowhere stays at -1.
  CCXP parms = commsParameters("");
  parms.u.tcp.port = c.presetPort;
  RERR block = emptyErrorBlock();
  EXPECT_EQ(ccxParseIni(&parms, &block), c.reason);
  // After a failed parse the fields are not compared, so the zeros in the failing rows are only
  // fillers.
  if (c.reason != 0) return;
  EXPECT_EQ(parms.u.tcp.port, c.port);
  EXPECT_EQ(parms.u.tcp.backlog, c.backlog);
  EXPECT_EQ(parms.u.tcp.keepAlive, c.keepAlive);
}

// GoogleTest finds this overload by the type's namespace and prints the case name in place of the
// raw bytes.
void PrintTo(const TcpCase& c, std::ostream* os) { *os << c.name; }

// In CallerPortWins the preset 2000 stands against Port=1415 in the file. Port 70000 is above
// 65535, and the longer number does not fit 32 bits either; both are refused like an unknown key.
// The last argument names each test after its case, so the names must be unique and use only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpStanza,
    ::testing::Values(
        TcpCase{"NoFile", "", -1, 0, -1, 100, 0},
        TcpCase{"NoTcpStanza", "Log:\n   LogPrimaryFiles=3\n", -1, 0, -1, 100, 0},
        TcpCase{"AllKeys", "TCP:\n   Port=1415\n   KeepAlive=Yes\n   ListenerBacklog=7\n", -1, 0,
                1415, 7, 1},
        TcpCase{"KeepAliveNo", "TCP:\n   KeepAlive=no\n", -1, 0, -1, 100, 0},
        TcpCase{"CallerPortWins", "TCP:\n   Port=1415\n", 2000, 0, 2000, 100, 0},
        TcpCase{"UnknownKey", "TCP:\n   Colour=blue\n", -1, rrcE_UNEXPECTED_TOKEN, 0, 0, 0},
        TcpCase{"PortOutOfRange", "TCP:\n   Port=70000\n", -1, rrcE_UNEXPECTED_TOKEN, 0, 0, 0},
        TcpCase{"PortOverflow", "TCP:\n   Port=99999999999999\n", -1, rrcE_UNEXPECTED_TOKEN, 0, 0,
                0},
        TcpCase{"NegativeBacklog", "TCP:\n   ListenerBacklog=-4\n", -1, rrcE_UNEXPECTED_TOKEN, 0,
                0, 0}),
    [](const ::testing::TestParamInfo<TcpCase>& i) { return std::string(i.param.name); });

TEST(TransportConfig, LuStanzaTakesNoKeysAndOtherTypesHaveNoProtocol) {
  writeFile(XK_DATA_ROOT "/qm.ini", "LU62:\n   Mode=x\n");
  CCXP parms = commsParameters("");
  parms.transportType = ccxTRANSPORT_LU62;
  RERR block = emptyErrorBlock();
  EXPECT_EQ(ccxParseIni(&parms, &block), rrcE_UNEXPECTED_TOKEN);
  // The refused key is recorded as the insert.
  EXPECT_STREQ(block.text1, "Mode");
  // The type is checked against the same file: a type that is neither TCP nor LU 6.2 gives a
  // different reason.
  parms.transportType = 7;
  block = emptyErrorBlock();
  EXPECT_EQ(ccxParseIni(&parms, &block), rrcE_NO_PROTOCOL_SPECIFIED);
}

TEST(TransportConfig, ChannelsStanzaWithDefaults) {
  writeFile(XK_DATA_ROOT "/uyl.ini",
            "CHANNELS:\n   MaxChannels=50\n   RetryAll=no\n   AdoptNewMCA=SDR,RCVR\n");
  cccChannelConfig cfg;
  // With 0xFF everywhere, a field the reader does not set shows up as -1, so the defaults below
  // are proved to be written. Only loaded is cleared, and it must come back as 1.
  std::memset(&cfg, 0xFF, sizeof cfg);
  cfg.loaded = 0;
  RERR block = emptyErrorBlock();
  ASSERT_EQ(cccGetConfig("*", &cfg, &block), 0u);
  EXPECT_EQ(cfg.loaded, 1u);
  EXPECT_EQ(cfg.retryAll, 0);
  EXPECT_EQ(cfg.maxChannels, 50);
  // The file has no key for this one; it takes the 50 given for MaxChannels.
  EXPECT_EQ(cfg.maxActiveChannels, 50);
  EXPECT_EQ(cfg.maxTries, 2);
  EXPECT_EQ(cfg.maxTriesInterval, 1);
  EXPECT_EQ(cfg.chinitDiscint, 600);
  EXPECT_EQ(cfg.maxInitiators, 3);
  EXPECT_EQ(cfg.bindType, 0);
  // The two listed names come out as two bits of one value, 0x4 and 0x1.
  EXPECT_EQ(cfg.adoptNewMCA, 0x5);
  EXPECT_EQ(cfg.adoptNewMCACheck, 13);
  EXPECT_EQ(cfg.adoptNewMCATimeout, 60);
}

TEST(TransportConfig, ChannelsStanzaErrorsStopTheWalk) {
  struct Case {
    std::string ini;
    const char* token;
  };
  // The insert names what was refused: for AdoptNewMCA the single bad list entry, in the other
  // rows the key. The first row puts MaxChannels=7 after the bad line, so a 7 in the result would
  // mean that reading went on.
  const Case cases[] = {{"CHANNELS:\n   AdoptNewMCA=SDR,RCVR,BOAT\n   MaxChannels=7\n", "BOAT"},
                        {"CHANNELS:\n   XKIBindType=QUICK\n", "XKIBindType"},
                        {"CHANNELS:\n   MaxInitiators=5000\n", "MaxInitiators"},
                        {"CHANNELS:\n   MaxChannels=0\n", "MaxChannels"},
                        {"CHANNELS:\n   Unknown=1\n", "Unknown"}};
  for (const Case& c : cases) {
    writeFile(XK_DATA_ROOT "/uyl.ini", c.ini);
    cccChannelConfig cfg;
    std::memset(&cfg, 0xFF, sizeof cfg);
    cfg.loaded = 0;
    RERR block = emptyErrorBlock();
    EXPECT_EQ(cccGetConfig("*", &cfg, &block), rrcE_UNEXPECTED_TOKEN) << c.ini;
    EXPECT_STREQ(block.text1, c.token);
    EXPECT_NE(cfg.maxChannels, 7) << "the rest of the stanza is not read";
  }
}

TEST(TransportConfig, ListenerOptions) {
  struct Case {
    std::vector<std::string> args;
    xecReturnCode reason;
    uint16_t type;
    int32_t port;
  };
  // The protocol has to come first: with -p before -t the call fails and the port stays -1.
  // Protocol names are accepted in lower case too. A bad option after "-t TCP" gives a warning but
  // keeps type 2, while "?" alone leaves the type at its preset 0xFFFF.
  const Case cases[] = {{{"runxklsr", "-t", "TCP", "-p", "1414"}, 0, 2, 1414},
                        {{"runxklsr", "-t", "tcpip", "-b", "9", "-m", "QM1"}, 0, 2, -1},
                        {{"runxklsr", "-p", "1414", "-t", "TCP"}, rrcE_NO_PROTOCOL_SPECIFIED, 0xFFFF, -1},
                        {{"runxklsr", "-t", "LU62"}, rrcE_UNRECOGNISED_PROTOCOL, 0xFFFF, -1},
                        {{"runxklsr", "-t", "TCP", "-x", "1"}, rrcW_BAD_LISTENER_PARM_FORMAT, 2, -1},
                        {{"runxklsr", "-t", "TCP", "extra"}, rrcW_BAD_LISTENER_PARM_FORMAT, 2, -1},
                        {{"runxklsr", "?"}, rrcW_BAD_LISTENER_PARM_FORMAT, 0xFFFF, -1}};
  for (const Case& c : cases) {
    // The parser takes writable char pointers and the cases are const, so it gets a copy.
    std::vector<std::string> copy = c.args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    // As for main, the array ends with a null pointer that the count leaves out.
    argv.push_back(nullptr);
    CCXP parms = commsParameters("");
    parms.transportType = 0xFFFF;
    parms.u.tcp.port = -1;
    RERR block = emptyErrorBlock();
    EXPECT_EQ(cciParseListenerParms(int(c.args.size()), argv.data(), &parms, &block), c.reason)
        << c.args[1];
    EXPECT_EQ(parms.transportType, c.type) << c.args[1];
    EXPECT_EQ(parms.u.tcp.port, c.port) << c.args[1];
  }
}

}  // namespace
