// The whole path: an application on libxkic in this process, the listener and the client-call
// server in another, the queue manager in a third.
#include "end_to_end_fixture.h"

namespace e2e {
namespace {

constexpr char kQueue[] = "SYSTEM.DEFAULT.LOCAL.QUEUE";

TEST_F(EndToEnd, PutThenGetReturnsTheMessage) {
  Client c;
  ASSERT_EQ(c.connected, kOk);
  Rc rc;
  int32_t hobj = c.open(kQueue, XKOO_INPUT_AS_Q_DEF | XKOO_OUTPUT, &rc);
  ASSERT_EQ(rc, kOk);
  EXPECT_EQ(c.put(hobj, "hello over the channel"), kOk);
  std::string text;
  EXPECT_EQ(c.get(hobj, text), kOk);
  EXPECT_EQ(text, "hello over the channel");
  EXPECT_EQ(c.close(hobj), kOk);
  EXPECT_EQ(c.disconnect(), kOk);
}

}  // namespace
}  // namespace e2e
