/*
 * Drives one client connection against a listener that the base fixture has running. SetUp learns
 * the port, defineServerChannel creates the responder's channel through the control command, and
 * connect builds the client's own channel definition and opens the connection. The handle in
 * hconn_ then serves the message calls until disconnect. Connecting, disconnecting and taking a
 * message hand back the completion and reason codes, so a test can expect a refusal, while
 * putAndGet asserts success itself.
 */
#include "session_pair_fixture.h"

#include <stdlib.h>

#include <cstring>

#include "xk_config.h"
#include "xkc.h"
#include "xki.h"
#include "xki_connect.h"

namespace pair {
namespace {

constexpr char kQueue[] = "SYSTEM.DEFAULT.LOCAL.QUEUE";

// Fields have a fixed width and get no terminating null: "QM1" in 48 bytes is followed by 45
// blanks, longer text is cut, and empty text leaves only blanks.
void blankFill(char* field, size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// A value for the control command's shell: quoted, as exit names and user data hold blanks.
std::string quoted(const std::string& setting) { return "'" + setting + "'"; }

}  // namespace

void SessionPair::SetUp() {
  // The listener program inherits the log's name from the control command that starts it.
  setenv("XK_EXIT_LOG", kExitLog, 1);
  QmgrTest::SetUp();
  // The client keeps the character set of its process.
  unsetenv("XKCCSID");
  const std::string server = getenv("XKSERVER");
  // The number starts after the first parenthesis, and stoi stops at the closing one.
  port_ = std::stoi(server.substr(server.find('(') + 1));
}

std::string SessionPair::scriptedExit() { return std::string(XK_TEST_EXIT) + "(ScriptExit)"; }

void SessionPair::defineServerChannel(const std::vector<std::string>& settings) {
  std::string args = std::string("channel QM1 define ") + kChannel + " ChannelType=7";
  // Each setting is quoted by itself, so "SecurityExitData=T=s V" stays one argument despite its
  // blank.
  for (const std::string& s : settings) args += " " + quoted(s);
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm(args, &out)) << out;
}

qmtest::Rc SessionPair::connect(const ClientExitSet& exits, const ClientValues& values) {
  // Clearing first leaves the exit counts and pointers at zero for each kind the set does not
  // name, even on a second connect.
  std::memset(&cd_, 0, sizeof cd_);
  blankFill(cd_.ChannelName, sizeof cd_.ChannelName, channel_);
  cd_.Version = XKCD_VERSION_6;
  cd_.ChannelType = XKCHT_CLNTCONN;
  cd_.TransportType = XKXPT_TCP;
  blankFill(cd_.QueueManagerName, sizeof cd_.QueueManagerName, "QM1");
  blankFill(cd_.ConnectionName, sizeof cd_.ConnectionName,
            "127.0.0.1(" + std::to_string(port_) + ")");
  cd_.MaxMsgLength = values.maxMsgLength;
  cd_.HeartbeatInterval = values.heartbeat;
  cd_.NonPersistentMsgSpeed = values.nonPersistentSpeed;
  cd_.StructLength = XKCD_WIRE_LENGTH_6;
  cd_.ExitNameLength = XK_EXIT_NAME_LENGTH;
  cd_.ExitDataLength = XK_EXIT_DATA_LENGTH;
  blankFill(cd_.SecurityExitName, sizeof cd_.SecurityExitName, exits.security);
  blankFill(cd_.SecurityExitData, sizeof cd_.SecurityExitData, exits.securityData);
  if (!exits.send.empty()) {
    blankFill(sendName_, sizeof sendName_, exits.send);
    blankFill(sendData_, sizeof sendData_, exits.sendData);
    cd_.SendExitsDefined = 1;
    // The count above stays 1 when the pointer is null, which is the contradiction the refusal
    // test needs.
    cd_.SendExitPtr = exits.sendArraysMissing ? nullptr : sendName_;
    cd_.SendUserDataPtr = sendData_;
  }
  if (!exits.receive.empty()) {
    blankFill(receiveName_, sizeof receiveName_, exits.receive);
    blankFill(receiveData_, sizeof receiveData_, exits.receiveData);
    cd_.ReceiveExitsDefined = 1;
    cd_.ReceiveExitPtr = receiveName_;
    cd_.ReceiveUserDataPtr = receiveData_;
  }
  XKCNO cno = XKCNO_DEFAULT;
  cno.version = XKCNO_VERSION_2;
  cno.clientConnPtr = &cd_;
  char name[48];
  blankFill(name, sizeof name, "QM1");
  qmtest::Rc rc;
  XKCONNX(name, &cno, &hconn_, &rc.cc, &rc.reason);
  return rc;
}

qmtest::Rc SessionPair::disconnect() {
  qmtest::Rc rc;
  XKDISC(&hconn_, &rc.cc, &rc.reason);
  return rc;
}

// One handle serves both put and get. The client exit test counts the calls made here, so an added
// call changes its expected six.
void SessionPair::putAndGet(const std::string& text) {
  XKOD od = qmtest::descriptor(kQueue);
  int32_t hobj = -1;
  qmtest::Rc rc;
  XKOPEN(hconn_, &od, XKOO_INPUT_AS_Q_DEF | XKOO_OUTPUT, &hobj, &rc.cc, &rc.reason);
  ASSERT_EQ(rc, qmtest::kOk);
  XKMD md = XKMD_DEFAULT;
  XKPMO pmo = XKPMO_DEFAULT;
  // Outside a unit of work the message can be got at once, without a commit.
  pmo.options = XKPMO_NO_SYNCPOINT;
  XKPUT(hconn_, hobj, &md, &pmo, int32_t(text.size()), const_cast<char*>(text.data()), &rc.cc,
        &rc.reason);
  ASSERT_EQ(rc, qmtest::kOk);
  XKMD got = XKMD_DEFAULT;
  XKGMO gmo = XKGMO_DEFAULT;
  gmo.options = XKGMO_NO_SYNCPOINT;
  // The 16 spare bytes let a somewhat longer message arrive whole and fail the comparison.
  std::string buffer(text.size() + 16, '\0');
  int32_t length = 0;
  XKGET(hconn_, hobj, &got, &gmo, int32_t(buffer.size()), buffer.data(), &length, &rc.cc,
        &rc.reason);
  ASSERT_EQ(rc, qmtest::kOk);
  EXPECT_EQ(buffer.substr(0, size_t(length)), text);
  XKCLOSE(hconn_, &hobj, XKCO_NONE, &rc.cc, &rc.reason);
  EXPECT_EQ(rc, qmtest::kOk);
}

qmtest::Rc SessionPair::takeMessage(const std::string& queue, std::string& data, XKMD& md) {
  XKOD od = qmtest::descriptor(queue);
  int32_t hobj = -1;
  qmtest::Rc rc;
  XKOPEN(hconn_, &od, XKOO_INPUT_AS_Q_DEF, &hobj, &rc.cc, &rc.reason);
  // A failed open leaves data and md as the caller passed them.
  if (rc.cc == XKCC_FAILED) return rc;
  md = XKMD_DEFAULT;
  XKGMO gmo = XKGMO_DEFAULT;
  gmo.options = XKGMO_NO_SYNCPOINT;
  data.assign(4096, '\0');
  int32_t length = 0;
  XKGET(hconn_, hobj, &md, &gmo, int32_t(data.size()), data.data(), &length, &rc.cc, &rc.reason);
  // Anything but a clean completion, a warning included, yields empty data.
  data.resize(rc.cc == XKCC_OK ? size_t(length) : 0);
  // The close has its own codes, so the caller still receives the result of the get.
  qmtest::Rc closed;
  XKCLOSE(hconn_, &hobj, XKCO_NONE, &closed.cc, &closed.reason);
  return rc;
}

}  // namespace pair
