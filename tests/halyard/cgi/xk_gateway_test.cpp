#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "halyard/services_fixture.h"
#include "recording_interface.h"
#include "xk_gateway.h"

namespace wzntest {
namespace {

using GatewayTest = ServicesTest;

std::string catalogue(uint32_t id, int32_t cc, int32_t rc, const char* type) {
  char text[2000] = "";
  wznxGetMessage(id, 0, inserts(cc, rc, type), 0, text, sizeof text, nullptr, 0, nullptr, 0);
  return text;
}

// Only the paths that end before a queue manager answers: the flow against a running queue
// manager waits for the listener and client-call server of the stand-in. The connect fails
// here; the page names its reason twice, the second message chosen by the reason.
TEST_F(GatewayTest, AQueueManagerThatCannotBeReachedGivesThePlainTextFailure) {
  writeFile("wzn.ini", "XKIGwQueueManager NOSUCHQM\nXKIGwQueue REQ\n");
  setenv("XKSERVER", "SYSTEM.DEF.SVRCONN/TCP/127.0.0.1(1)", 1);  // nothing listens there
  RecordingInterface wi("a=1");
  XK_Gateway gateway(wi);
  gateway.Post();
  ASSERT_EQ(wi.headers.size(), 1u);
  EXPECT_EQ(wi.headers[0].second, "text/plain");
  std::smatch reason;
  ASSERT_TRUE(std::regex_search(wi.text(), reason, std::regex("reason code ([0-9]+)|reason ([0-9]+)")));
  int32_t rc = std::stoi(reason[1].matched ? reason[1].str() : reason[2].str());
  uint32_t second = rc == 2059 ? 0x40001029 : rc == 2058 ? 0x40001028 : 0x40001034;
  EXPECT_EQ(wi.text(), catalogue(0x40001002, 2, rc, "TEST") + "\n" + catalogue(second, 2, rc, "TEST"));
}

}  // namespace
}  // namespace wzntest
