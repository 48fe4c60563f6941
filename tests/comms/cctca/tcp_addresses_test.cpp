// Names and addresses of TCP partners and the inetd configuration check, through the loaded
// conversation module, with this test's own hosts and services files in place of the
// machine's (bound over them in the test's mount namespace).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/conversation/transport_fixture.h"
#include "conversation.h"
#include "return_codes.h"
#include "xk_config.h"

namespace {

using namespace xk::test;

// A name of 253 characters, the longest a host name can be, in labels of 63.
const std::string kLongName = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                              std::string(63, 'c') + "." + std::string(61, 'd');

class TcpServices : public ::testing::Test {
 protected:
  void SetUp() override {
    startServices();
    hosts_ = std::make_unique<BoundFile>(
        dataFile("hosts", "127.0.0.1 localhost.example localhost\n127.0.0.1 " + kLongName + "\n"),
        "/etc/hosts");
    services_ = std::make_unique<BoundFile>(
        dataFile("services", "telvaran 1415/tcp\nother 1416/tcp\nplain 1417/tcp\n"),
        "/etc/services");
    // A skip here leaves conv_ null and TearDown still runs, which is why it tests the pointer.
    if (!hosts_->bound() || !services_->bound())
      GTEST_SKIP() << "this machine has no /etc/hosts or /etc/services to stand in for";
    block_ = emptyErrorBlock();
    parms_ = commsParameters("");
    ASSERT_EQ(ccxNetworkInit(&parms_, &conv_, &block_, 0), 0u);
  }
  void TearDown() override {
    if (conv_ != nullptr) ccxFreeConv(conv_, 0, 1);
    // The environment belongs to the whole process, so values set by one test would reach the
    // next.
    unsetenv("XK_COMMS_CONFIG_LIB");
    unsetenv("ETC");
    unsetenv("XK_COMMS_CONFIG_FILE");
  }
  // A 265-character name buffer holding the text, blank padded, with its NUL.
  static std::string nameBuffer(const std::string& text) {
    // The text must not exceed ccxCONNECTION_NAME_SIZE, or the unsigned subtraction wraps and the
    // string cannot be built.
    std::string name = text + std::string(ccxCONNECTION_NAME_SIZE - text.size(), ' ');
    return name + '\0';
  }
  // Members rather than locals of SetUp, so that both objects outlive the test body.
  std::unique_ptr<BoundFile> hosts_;
  std::unique_ptr<BoundFile> services_;
  RERR block_;
  CCXP parms_;
  CONV* conv_ = nullptr;
};

TEST_F(TcpServices, NameAndAddressOfAConnectionName) {
  struct Case {
    std::string in;
    std::string out;  // the text up to its NUL; the input unchanged when nothing resolves
  };
  const Case cases[] = {
      {"127.0.0.1", "localhost (127.0.0.1)"},  // short name of the host, up to its first '.'
      {"localhost", "localhost (127.0.0.1)"},
      {"localhost(1414) more", "localhost(1414) more"},  // the name is all up to the blank
      {"127.0.0.1 trailing", "localhost (127.0.0.1)"},
      {kLongName, kLongName.substr(0, 248) + " (127.0.0.1)"},  // cut to fit 260 characters
      {"no-such-host.invalid", "no-such-host.invalid"},
      {"", ""}};
  for (const Case& c : cases) {
    std::string name = nameBuffer(c.in);
    // The buffer is both input and output; the operation writes its answer over the name.
    EXPECT_EQ(conv_->ops.GetNameandAddress(conv_, name.data()), 0u);
    std::string got(name.c_str());
    // An unchanged name still has its blank padding, which is removed before comparing. For the
    // empty name find_last_not_of gives npos, and npos + 1 is 0, so everything is erased.
    if (c.out == c.in) got.erase(got.find_last_not_of(' ') + 1);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_LE(got.size(), 264u);
  }
}

TEST_F(TcpServices, UniversalAddressReplacesAHostNameByItsDottedAddress) {
  struct Case {
    std::string in;
    xecReturnCode reason;
    std::string out;
  };
  // Here the port in parentheses is not part of the name that is looked up, unlike in
  // GetNameandAddress, where "localhost(1414)" stays unresolved.
  const Case cases[] = {{"localhost(1414)", 0, "127.0.0.1"},
                        {"127.0.0.1 trailing", 0, "127.0.0.1"},
                        {kLongName, 0, "127.0.0.1"},
                        {"no-such-host.invalid(1414)", rrcE_INVALID_ENTRY, ""}};
  for (const Case& c : cases) {
    // A fresh block for each case keeps texts of an earlier failure from satisfying the checks.
    block_ = emptyErrorBlock();
    std::string name = nameBuffer(c.in);
    EXPECT_EQ(conv_->ops.GetUniversalAddress(conv_, name.data()), c.reason) << c.in;
    if (c.reason == 0) {
      // Compares all 264 characters, so the rest of the longer old name must have been overwritten
      // with blanks.
      EXPECT_EQ(name.substr(0, ccxCONNECTION_NAME_SIZE), nameBuffer(c.out).substr(0, 264)) << c.in;
    } else {
      EXPECT_EQ(name, nameBuffer(c.in)) << "a name that does not resolve stays";
      // The error text names the host without its port. The literal fits because only one case
      // expects a failure.
      EXPECT_STREQ(block_.text1, "no-such-host.invalid");
      EXPECT_STREQ(block_.text2, "TCP/IP");
    }
  }
}

TEST_F(TcpServices, PartnerTextOfAFailedConnectNamesTheHost) {
  int port;
  {
    // The peer lives only inside these braces; afterwards its port number is known but nobody
    // listens on it.
    ScriptedPeer closed([](int) {});
    port = closed.port();
  }
  CCXP parms = commsParameters("127.0.0.1(" + std::to_string(port) + ")");
  int32_t retry = 0;
  EXPECT_EQ(ccxAllocConv(&parms, conv_, &retry), rrcE_HOST_NOT_AVAILABLE);
  EXPECT_EQ(std::string(block_.text1), "localhost (127.0.0.1) (" + std::to_string(port) + ")");
}

// The inetd configuration that starts the responder program for one queue manager or another.
const char kInetdConf[] =
    "# telvaran stream tcp nowait xk /opt/gzr/bin/vdxcrsta vdxcrsta -m QM0\n"
    "telvaran stream tcp nowait xk /opt/gzr/bin/vdxcrsta vdxcrsta -m QM1\n"
    "other stream tcp nowait xk /opt/gzr/bin/VDXCRSTA VDXCRSTA -m QM2\n"
    "nosuch stream tcp nowait xk /opt/gzr/bin/vdxcrsta vdxcrsta -m QM3\n"
    "telnet stream tcp nowait xk /opt/gzr/bin/other -m QM4 # vdxcrsta\n"
    "plain stream tcp nowait xk /opt/gzr/bin/vdxcrsta vdxcrsta\n";

TEST_F(TcpServices, CheckConfigFindsThePortOfTheResponderForTheQueueManager) {
  struct Case {
    const char* qmgrName;
    uint32_t qmgrWord;  // non-zero: a line without " -m" serves this queue manager too
    xecReturnCode reason;
    int32_t port;
  };
  // QM1 skips the commented line for QM0. QM2 shows that the program name matches in capitals too.
  // QM3 has a line, but its service is in no services entry. For QM4 the program name stands only
  // behind a #. QM9 has no line of its own and gets the one without -m, port 1417, because its
  // qmgrWord is set.
  const Case cases[] = {{"QM1", 0, 0, 1415},
                        {"QM2", 0, 0, 1416},
                        {"QM3", 0, rrcE_TCP_SERVICES_ERROR, 0},
                        {"QM0", 0, rrcE_LISTENER_NOT_DEFINED, -1},
                        {"QM4", 0, rrcE_LISTENER_NOT_DEFINED, -1},
                        {"QM9", 1, 0, 1417},
                        {"", 0, rrcE_LISTENER_NOT_DEFINED, -1}};
  dataFile("inetd.conf", kInetdConf);
  setenv("XK_COMMS_CONFIG_LIB", XK_DATA_ROOT, 1);
  for (const Case& c : cases) {
    CCXP parms = commsParameters("", c.qmgrName);
    parms.qmgrWord = c.qmgrWord;
    EXPECT_EQ(conv_->ops.CheckConfig(&parms), c.reason) << c.qmgrName;
    // The port tells the two failures apart as well: 0 when the service is unknown, -1 when no
    // line fits.
    EXPECT_EQ(parms.u.tcp.port, c.port) << c.qmgrName;
  }
}

TEST_F(TcpServices, CheckConfigFindsTheFileOrSaysItIsMissing) {
  dataFile("inetd.conf", kInetdConf);
  dataFile("responders", kInetdConf);
  struct Case {
    const char* lib;
    const char* etc;
    const char* file;
    xecReturnCode reason;
  };
  // The directory comes from XK_COMMS_CONFIG_LIB, with or without a final slash, or else from ETC.
  // A wrong first directory is an error even when ETC would do. The file name is inetd.conf unless
  // XK_COMMS_CONFIG_FILE gives another.
  const Case cases[] = {{XK_DATA_ROOT, nullptr, nullptr, 0},
                        {XK_DATA_ROOT "/", nullptr, nullptr, 0},
                        {nullptr, XK_DATA_ROOT, "responders", 0},
                        {"/no/such/directory", XK_DATA_ROOT, nullptr, rrcE_INVALID_CONFIGURATION},
                        {XK_DATA_ROOT, nullptr, "no-such-file", rrcE_INVALID_CONFIGURATION},
                        {nullptr, nullptr, nullptr, rrcE_INVALID_CONFIGURATION}};
  for (const Case& c : cases) {
    // Each case sets or clears all three variables, so nothing carries over from the case before.
    c.lib ? setenv("XK_COMMS_CONFIG_LIB", c.lib, 1) : unsetenv("XK_COMMS_CONFIG_LIB");
    c.etc ? setenv("ETC", c.etc, 1) : unsetenv("ETC");
    c.file ? setenv("XK_COMMS_CONFIG_FILE", c.file, 1) : unsetenv("XK_COMMS_CONFIG_FILE");
    CCXP parms = commsParameters("", "QM1");
    EXPECT_EQ(conv_->ops.CheckConfig(&parms), c.reason)
        << (c.lib ? c.lib : "-") << " " << (c.etc ? c.etc : "-") << " " << (c.file ? c.file : "-");
  }
}

}  // namespace
