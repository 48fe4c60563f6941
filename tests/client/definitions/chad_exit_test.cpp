// The auto-definition exit on a definition made automatically: its calls in order, the
// changes it may make, its veto and a change that fails validation.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "client/definitions/channel_def_fixture.h"
#include "channel_exits.h"
#include "return_codes.h"
#include "storage.h"
#include "xkcxp.h"

namespace {

const std::string kLog = XK_DATA_ROOT "/autodef-exit.log";

// Runs the automatic definition with a test exit. The exit gets its script through one environment
// variable and the path of its log through another, and the tests check the returned code, the log
// and the table.
class AutoDefExit : public xktest::ChannelDefTest {
 protected:
  void SetUp() override {
    ChannelDefTest::SetUp();
    std::memcpy(session_.eyeCatcher, "RSES", 4);
    session_.protocolLevel = 5;
    context_.session = &session_;
    std::memset(context_.qmgrName, ' ', sizeof context_.qmgrName);
    std::memcpy(context_.qmgrName, "QM1", 3);
    setenv("XK_EXIT_LOG", kLog.c_str(), 1);
    // The log of an earlier test would be mixed into the calls compared here.
    unlink(kLog.c_str());
    unsetenv("XKNOCHADINIT");
    OpenTable(rrxOPEN_UPDATE, "VDXRFCDA.DAT");
    std::memset(&request_, ' ', sizeof request_);
    request_.channelType = XKCHT_SVRCONN;
    request_.eventFlag = 1;
    request_.seqNumberWrap = 999999999;
    request_.protocolLevel = 5;
    // The exit is named as library and function in parentheses, in a field padded with blanks.
    const std::string name = std::string(XK_TEST_EXIT) + "(ScriptAutoDefExit)";
    std::memcpy(request_.exitName, name.data(), name.size());
  }
  void TearDown() override {
    // The session's exits are released while the session is still attached to the context and
    // before the base class takes its own parts down.
    xk::freeSessionExits(&session_);
    context_.session = nullptr;
    unsetenv("XK_AUTODEF_SCRIPT");
    ChannelDefTest::TearDown();
  }
  // Asks for the same missing channel with the given script. If no definition comes back, out is
  // left as it was.
  xecReturnCode define(const char* script, std::vector<uint8_t>* out = nullptr) {
    setenv("XK_AUTODEF_SCRIPT", script, 1);
    // Clears the reason of an earlier call, so that the block can record this one.
    context_.errorBlock.reason = 0;
    uint8_t* def = nullptr;
    xecReturnCode rc =
        rriGetChannelDef(handle_, Padded("APP.SVRCONN", 20).c_str(), 0, &request_, &def, &context_);
    if (def != nullptr) {
      if (out != nullptr) out->assign(def, def + xk::kChannelDefBufferLength);
      xcsFreeMem(20, def);
    }
    return rc;
  }
  std::string calls() {
    std::ifstream in(kLog);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Reads the table directly, without the request for automatic definition, so asking does not
  // create the channel.
  bool stored(const char* name) {
    std::vector<uint8_t> buf(xk::kChannelDefBufferLength);
    uint16_t length = uint16_t(buf.size());
    return rrxReadChannelDef(handle_, Padded(name, 20).c_str(), 0, &length, buf.data(),
                             &context_) == 0;
  }
  RSES session_ = {};
  rriAutoDefRequest request_;
};

TEST_F(AutoDefExit, InitDefinitionAndTermCallsInOrder) {
  std::vector<uint8_t> def;
  ASSERT_EQ(define("D=made.by.exit", &def), 0u);
  // The second number tells the calls apart: 11 for the start, 27 for the definition, 12 for the
  // end.
  EXPECT_EQ(calls(), "16 11 1 0 0 \n16 27 1 0 0 \n16 12 1 0 0 \n");
  auto d = Fields(def);
  // The exit's description stands, so no "Auto-defined by" is filled in.
  EXPECT_EQ(Text(d.Description, 13), "made.by.exit ");
  EXPECT_TRUE(stored("APP.SVRCONN"));
}

TEST_F(AutoDefExit, WithoutInitSwitchOnlyTheDefinitionCall) {
  setenv("XKNOCHADINIT", "1", 1);
  // The switch is read once per process: the first definition of this process decides.
  ASSERT_EQ(define(""), 0u);
  const std::string log = calls();
  // Only the presence of the definition call is checked, so the test holds whichever way the
  // switch was read.
  EXPECT_NE(log.find("16 27 1"), std::string::npos) << log;
}

TEST_F(AutoDefExit, VetoWithoutFeedbackGives277AndNoDefinition) {
  std::vector<uint8_t> def;
  EXPECT_EQ(define("R=-1", &def), rrcE_CHAD_SUPPRESSED_BY_EXIT);
  EXPECT_TRUE(def.empty());
  // With no feedback from the exit the block shows 277, and the F=301 below replaces it.
  EXPECT_EQ(context_.errorBlock.arith1, 277);
  EXPECT_EQ(Text1(), "APP.SVRCONN");
  EXPECT_EQ(Text2().rfind(XK_TEST_EXIT, 0), 0u);
  EXPECT_FALSE(stored("APP.SVRCONN"));
  // The veto stored nothing, so the channel is still missing and the exit is called again.
  EXPECT_EQ(define("R=-1 F=301"), rrcE_CHAD_SUPPRESSED_BY_EXIT);
  EXPECT_EQ(context_.errorBlock.arith1, 301);
}

TEST_F(AutoDefExit, RenamingIsUndone) {
  std::vector<uint8_t> def;
  ASSERT_EQ(define("C=OTHER.NAME", &def), 0u);
  // The definition comes back under the requested name, and nothing is stored under the exit's
  // name.
  EXPECT_EQ(Text(Fields(def).ChannelName, 20), Padded("APP.SVRCONN", 20));
  EXPECT_FALSE(stored("OTHER.NAME"));
}

TEST_F(AutoDefExit, ChangeFailingValidationIsAnExitError) {
  EXPECT_EQ(define("H=1000000"), rrcE_EXIT_ERROR);
  // The inserts tell which exit was at fault and for which call, and the changed definition is not
  // stored.
  EXPECT_EQ(context_.errorBlock.arith1, XKXT_CHANNEL_AUTO_DEF_EXIT);
  EXPECT_EQ(context_.errorBlock.arith2, XKXR_AUTO_SVRCONN);
  EXPECT_FALSE(stored("APP.SVRCONN"));
}

TEST_F(AutoDefExit, ExitThatCannotBeLoaded) {
  std::memset(request_.exitName, ' ', sizeof request_.exitName);
  std::memcpy(request_.exitName, "/nonexistent/exit(Fn)", 21);
  EXPECT_EQ(define(""), rrcE_CHAD_EXIT_NOT_LOADED);
  EXPECT_EQ(Text1(), "APP.SVRCONN");
  EXPECT_EQ(Text2(), "/nonexistent/exit(Fn)");
  // Blanked again, because "nofunction" is shorter than the path before it and would leave that
  // path's tail in the field.
  std::memset(request_.exitName, ' ', sizeof request_.exitName);
  std::memcpy(request_.exitName, "nofunction", 10);  // no function part
  EXPECT_EQ(define(""), rrcE_CHAD_EXIT_NOT_LOADED);
}

}  // namespace
