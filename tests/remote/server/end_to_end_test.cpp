// The whole path: an application on libxkic in this process, the listener and the client-call
// server in another, the queue manager in a third.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "end_to_end_fixture.h"

namespace e2e {
namespace {

constexpr char kQueue[] = "SYSTEM.DEFAULT.LOCAL.QUEUE";
constexpr int32_t kInOut = XKOO_INPUT_AS_Q_DEF | XKOO_OUTPUT;
// Selectors and values of the queue manager's attributes.
constexpr int32_t kCurrentDepth = 3, kMaxMsgLength = 13, kInhibitPut = 10, kQueueName = 2016;
constexpr int32_t kPutInhibited = 1;

TEST_F(EndToEnd, PutThenGetReturnsTheMessage) {
  Client c;
  ASSERT_EQ(c.connected, kOk);
  Rc rc;
  int32_t hobj = c.open(kQueue, kInOut, &rc);
  ASSERT_EQ(rc, kOk);
  EXPECT_EQ(c.put(hobj, "hello over the channel"), kOk);
  std::string text;
  EXPECT_EQ(c.get(hobj, text), kOk);
  EXPECT_EQ(text, "hello over the channel");
  EXPECT_EQ(c.close(hobj), kOk);
  EXPECT_EQ(hobj, -1);
  EXPECT_EQ(c.disconnect(), kOk);
}

TEST_F(EndToEnd, Put1ThenGetReturnsTheMessage) {
  Client c;
  ASSERT_EQ(c.connected, kOk);
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, blank(kQueue, 48).data(), 48);
  XKMD md = XKMD_DEFAULT;
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = XKPMO_NO_SYNCPOINT;
  char text[] = "one shot";
  Rc rc;
  XKPUT1(c.hconn, &od, &md, &pmo, 8, text, &rc.cc, &rc.reason);
  ASSERT_EQ(rc, kOk);
  EXPECT_EQ(std::string(pmo.resolvedQueueName, 26), kQueue);
  int32_t hobj = c.open(kQueue, kInOut);
  std::string got;
  EXPECT_EQ(c.get(hobj, got), kOk);
  EXPECT_EQ(got, "one shot");
}

TEST_F(EndToEnd, GetWaitsItsIntervalThenFindsNoMessage) {
  Client c;
  int32_t hobj = c.open(kQueue, kInOut);
  std::string text;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.get(hobj, text, XKGMO_WAIT | XKGMO_NO_SYNCPOINT, 300), (Rc{2, XKRC_NO_MSG_AVAILABLE}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST_F(EndToEnd, TruncatedGetsGiveTheWholeLength) {
  Client c;
  int32_t hobj = c.open(kQueue, kInOut);
  ASSERT_EQ(c.put(hobj, "twenty characters!!!"), kOk);
  std::string text;
  int32_t length = 0;
  EXPECT_EQ(c.get(hobj, text, XKGMO_NO_SYNCPOINT, 0, 6, &length),
            (Rc{1, XKRC_TRUNCATED_MSG_FAILED}));
  EXPECT_EQ(length, 20);
  EXPECT_EQ(c.get(hobj, text, XKGMO_NO_SYNCPOINT | XKGMO_ACCEPT_TRUNCATED_MSG, 0, 6, &length),
            (Rc{1, XKRC_TRUNCATED_MSG_ACCEPTED}));
  EXPECT_EQ(length, 20);
  EXPECT_EQ(text, "twenty");
  EXPECT_EQ(c.get(hobj, text), (Rc{2, XKRC_NO_MSG_AVAILABLE}));
}

TEST_F(EndToEnd, BrowseLeavesTheMessageOnTheQueue) {
  Client c;
  int32_t hobj = c.open(kQueue, kInOut | XKOO_BROWSE);
  ASSERT_EQ(c.put(hobj, "look, do not touch"), kOk);
  std::string text;
  EXPECT_EQ(c.get(hobj, text, XKGMO_BROWSE_FIRST | XKGMO_NO_SYNCPOINT), kOk);
  EXPECT_EQ(text, "look, do not touch");
  EXPECT_EQ(c.get(hobj, text), kOk);
  EXPECT_EQ(text, "look, do not touch");
}

TEST_F(EndToEnd, InquireAndSetAttributes) {
  Client c;
  int32_t hobj = c.open(kQueue, kInOut | XKOO_INQUIRE | XKOO_SET);
  ASSERT_EQ(c.put(hobj, "one"), kOk);
  int32_t selectors[] = {kCurrentDepth, kQueueName, kMaxMsgLength};
  int32_t ints[2] = {};
  char chars[48];
  Rc rc;
  XKINQ(c.hconn, hobj, 3, selectors, 2, ints, 48, chars, &rc.cc, &rc.reason);
  ASSERT_EQ(rc, kOk);
  EXPECT_EQ(ints[0], 1);
  EXPECT_LE(ints[1], 4194304);  // never above the channel's maximum
  EXPECT_EQ(std::string(chars, 26), kQueue);

  int32_t inhibit = kInhibitPut, value = kPutInhibited;
  XKSET(c.hconn, hobj, 1, &inhibit, 1, &value, 0, nullptr, &rc.cc, &rc.reason);
  ASSERT_EQ(rc, kOk);
  EXPECT_EQ(c.put(hobj, "refused"), (Rc{2, XKRC_PUT_INHIBITED}));
}

TEST_F(EndToEnd, BackoutUndoesAndCommitKeeps) {
  Client c;
  int32_t hobj = c.open(kQueue, kInOut);
  ASSERT_EQ(c.put(hobj, "undone", XKPMO_SYNCPOINT), kOk);
  Rc rc;
  XKBACK(c.hconn, &rc.cc, &rc.reason);
  EXPECT_EQ(rc, kOk);
  std::string text;
  EXPECT_EQ(c.get(hobj, text), (Rc{2, XKRC_NO_MSG_AVAILABLE}));
  ASSERT_EQ(c.put(hobj, "kept", XKPMO_SYNCPOINT), kOk);
  XKCMIT(c.hconn, &rc.cc, &rc.reason);
  EXPECT_EQ(rc, kOk);
  EXPECT_EQ(c.get(hobj, text), kOk);
  EXPECT_EQ(text, "kept");
}

TEST_F(EndToEnd, DisconnectCommitsTheUnitOfWork) {
  {
    Client c;
    int32_t hobj = c.open(kQueue, kInOut);
    ASSERT_EQ(c.put(hobj, "committed by the disconnect", XKPMO_SYNCPOINT), kOk);
    EXPECT_EQ(c.disconnect(), kOk);
  }
  Client other;
  int32_t hobj = other.open(kQueue, kInOut);
  std::string text;
  EXPECT_EQ(other.get(hobj, text), kOk);
  EXPECT_EQ(text, "committed by the disconnect");
}

TEST_F(EndToEnd, CloseOfAnUnknownHandleIsRefused) {
  Client c;
  int32_t hobj = 12345;
  EXPECT_EQ(c.close(hobj), (Rc{2, XKRC_HOBJ_ERROR}));
}

TEST_F(EndToEnd, ConnectNamingAnotherQueueManagerIsRefused) {
  Client c("QM2");
  EXPECT_EQ(c.connected, (Rc{2, XKRC_Q_MGR_NAME_ERROR}));
}

TEST_F(EndToEnd, ConnectNamingNoQueueManagerOrAStarIsAccepted) {
  Client blankName("");
  EXPECT_EQ(blankName.connected, kOk);
  blankName.disconnect();
  Client star("*QM1");
  EXPECT_EQ(star.connected, kOk);
}

// Where a client in a unit of work is killed: idle between calls, or while its get waits far
// longer than the test (the server must notice the closed connection during the wait).
struct KillPoint {
  const char* name;
  bool inWaitingGet;
};
void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

class KilledClient : public EndToEnd, public ::testing::WithParamInterface<KillPoint> {};

// The killed client's server backs its work out and gives back its thread and its descriptor.
TEST_P(KilledClient, WorkIsBackedOutAndItsServerFreed) {
  constexpr char kWaited[] = "WAITED.QUEUE";
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm(std::string("define QM1 local ") + kWaited, &out)) << out;
  {
    Client warm;  // the listener's own threads and descriptors settle first
  }
  usleep(200000);
  const int threads = listenerThreads(), descriptors = listenerDescriptors();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    Client c;
    int32_t hobj = c.open(kQueue, kInOut);
    Rc rc = c.put(hobj, "never committed", XKPMO_SYNCPOINT);
    int32_t waited = c.open(kWaited, kInOut);
    char done = rc == kOk && waited != -1 ? 'y' : 'n';
    (void)!write(ready[1], &done, 1);
    if (GetParam().inWaitingGet) {
      std::string text;
      c.get(waited, text, XKGMO_WAIT | XKGMO_SYNCPOINT, 120000);
    }
    pause();
    _exit(0);
  }
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  ASSERT_EQ(done, 'y');
  if (GetParam().inWaitingGet) usleep(300000);  // the get reaches its server and waits
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  bool freed = false;
  for (int i = 0; i < 500 && !freed; ++i) {
    freed = listenerThreads() == threads && listenerDescriptors() == descriptors;
    if (!freed) usleep(10000);
  }
  EXPECT_TRUE(freed) << listenerThreads() << " threads, " << listenerDescriptors()
                     << " descriptors; before " << threads << ", " << descriptors;
  Client other;
  int32_t hobj = other.open(kQueue, kInOut);
  std::string text;
  EXPECT_EQ(other.get(hobj, text), (Rc{2, XKRC_NO_MSG_AVAILABLE}));
  close(ready[0]);
  close(ready[1]);
}

const KillPoint kKillPoints[] = {{"BetweenCalls", false}, {"InAWaitingGet", true}};
INSTANTIATE_TEST_SUITE_P(Points, KilledClient, ::testing::ValuesIn(kKillPoints),
                         [](const auto& info) { return std::string(info.param.name); });

// Ten thousand peers that connect and drop at once, from several threads: the listener's
// descriptors, threads and memory end where they started, and a client that keeps calling
// meanwhile is served each time.
TEST_F(EndToEnd, TenThousandDroppedConnectionsLeaveTheListenerAsItWasAndServeTheOthers) {
  constexpr int kDroppers = 8, kWarmUp = 2000, kDrops = 10000;
  // Drops total connections while a client calls: how many it served; its failures go into
  // failures.
  auto dropWhileCalling = [this](int total, std::vector<std::string>& failures) {
    std::atomic<bool> dropping{true};
    int served = 0;
    std::thread caller([&] {
      while (dropping) {
        Client c;
        int32_t hobj = c.open(kQueue, kInOut);
        std::string text;
        const std::string sent = "call " + std::to_string(served);
        if (c.connected != kOk || c.put(hobj, sent) != kOk || c.get(hobj, text) != kOk ||
            text != sent || c.disconnect() != kOk)
          failures.push_back(sent);
        else
          ++served;
        usleep(20000);
      }
    });
    std::atomic<int> refused{0};
    std::vector<std::thread> droppers;
    for (int t = 0; t < kDroppers; ++t)
      droppers.emplace_back([&] {
        for (int i = 0; i < total / kDroppers; ++i) {
          int s = connectToListener();
          if (s < 0) ++refused;
          else close(s);
        }
      });
    for (std::thread& t : droppers) t.join();
    dropping = false;
    caller.join();
    EXPECT_EQ(refused, 0);
    return served;
  };
  auto settled = [this](int threads, int descriptors) {
    for (int i = 0; i < 2000; ++i) {
      if (listenerThreads() <= threads && listenerDescriptors() <= descriptors) return true;
      usleep(10000);
    }
    return false;
  };
  // A first round settles what the process sets up once or keeps for reuse.
  std::vector<std::string> failures;
  dropWhileCalling(kWarmUp, failures);
  usleep(200000);
  const int threads = listenerThreads(), descriptors = listenerDescriptors();
  const uint64_t heap = listenerHeapBytes();

  const int served = dropWhileCalling(kDrops, failures);
  EXPECT_TRUE(failures.empty()) << failures.size() << " calls failed, the first " << failures[0];
  EXPECT_GT(served, 0);
  EXPECT_TRUE(settled(threads, descriptors))
      << listenerThreads() << " threads, " << listenerDescriptors() << " descriptors; before "
      << threads << ", " << descriptors;
  // A record or a buffer kept per connection would be hundreds of kilobytes by now.
  EXPECT_LT(listenerHeapBytes(), heap + 64 * 1024) << "heap bytes in use before " << heap;
}

}  // namespace
}  // namespace e2e
