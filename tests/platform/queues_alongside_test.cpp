// Puts and gets of several connections at once, on queues of their own and on a shared one:
// every message put is got exactly once, and a waiting get wakes for a put made meanwhile.
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "qmgr_fixture.h"

namespace qmtest {
namespace {

constexpr int kThreads = 6;
constexpr int kMessages = 300;
const std::vector<std::string> kQueues = {"ALONG.A", "ALONG.B", "ALONG.SHARED"};

class QueuesAlongside : public QmgrTest {
 protected:
  void SetUp() override {
    QmgrTest::SetUp();
    for (const std::string& q : kQueues) ASSERT_EQ(0, xkqm("define QM1 local " + q));
  }
};

TEST_F(QueuesAlongside, EveryMessagePutIsGotOnce) {
  // Threads 0 and 1 have a queue each; the others share one. Every third put is persistent and
  // every fifth runs under syncpoint, so that both kinds of put and get meet.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<Rc> failures(kThreads, kOk);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Conn c;
      int32_t hobj = c.open(kQueues[t < 2 ? t : 2], XKOO_OUTPUT | XKOO_INPUT_SHARED);
      for (int i = 0; i < kMessages && failures[t] == kOk; ++i) {
        const bool unit = i % 5 == 0;
        Rc put = c.put(hobj, std::to_string(t) + "-" + std::to_string(i),
                       unit ? XKPMO_SYNCPOINT : XKPMO_NO_SYNCPOINT, nullptr,
                       i % 3 == 0 ? XKPER_PERSISTENT : XKPER_NOT_PERSISTENT);
        if (unit && put == kOk) put = c.commit();
        std::string text;
        Rc get = c.get(hobj, text, XKGMO_WAIT | XKGMO_NO_SYNCPOINT, 5000);
        if (put != kOk) failures[t] = put;
        else if (get != kOk) failures[t] = get;
        else got[t].push_back(text);
      }
      c.close(hobj);
    });
  }
  for (std::thread& t : threads) t.join();
  std::multiset<std::string> all;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], kOk) << "thread " << t;
    all.insert(got[t].begin(), got[t].end());
  }
  std::multiset<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kMessages; ++i) expected.insert(std::to_string(t) + "-" + std::to_string(i));
  EXPECT_EQ(all, expected);
  // The threads with a queue of their own got their own messages, in order.
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(got[t].size(), size_t(kMessages));
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(got[t][i], std::to_string(t) + "-" + std::to_string(i));
  }
}

TEST_F(QueuesAlongside, WaitingGetWakesForAPutMeanwhile) {
  Rc result;
  std::string text;
  std::chrono::steady_clock::time_point start;
  std::thread waiter([&] {
    Conn c;
    int32_t hobj = c.open("ALONG.A", XKOO_INPUT_SHARED);
    start = std::chrono::steady_clock::now();
    result = c.get(hobj, text, XKGMO_WAIT | XKGMO_NO_SYNCPOINT, 10000);
    c.close(hobj);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Conn c;
  int32_t hobj = c.open("ALONG.A", XKOO_OUTPUT);
  ASSERT_EQ(c.put(hobj, "wake"), kOk);
  waiter.join();
  EXPECT_EQ(result, kOk);
  EXPECT_EQ(text, "wake");
  c.close(hobj);
}

}  // namespace
}  // namespace qmtest
