#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "halyard/services_fixture.h"
#include "recording_interface.h"
#include "xk_gateway.h"

namespace wzntest {
namespace {

using GatewayTest = ServicesTest;

// Nothing listens where the client is pointed, so the connect fails; the page names its reason
// twice, the second message chosen by the reason. (The flow against a running queue manager is
// in post/.)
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
  EXPECT_EQ(wi.text(), catalogueText(0x40001002, 2, rc, "TEST") + "\n" + catalogueText(second, 2, rc, "TEST"));
}

}  // namespace
}  // namespace wzntest
