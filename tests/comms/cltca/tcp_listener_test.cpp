// The listener module loaded by name: accept on a free port, hand each connection to a
// responder thread with its own copy of the parameters, and the listener program's command line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "client/conversation/transport_fixture.h"
#include "conversation.h"
#include "fixtures/free_port.h"
#include "return_codes.h"
#include "tcp_listener.h"
#include "xk_config.h"

namespace {

using namespace xk::test;

// What the test's responder body saw, one entry per accepted connection.
std::mutex gMutex;
std::condition_variable gChanged;
std::vector<std::string> gPartners;
std::set<CONV*> gConversations;
bool gReleased = false;

// Holds each record until the test releases them all, so that no address can be reused by a
// later connection while the records are told apart; the responder frees each one after.
xecReturnCode recordingResponder(const char*, CONV* conv, uint32_t threadFlag) {
  std::unique_lock<std::mutex> lock(gMutex);
  gPartners.emplace_back(conv->partnerAddress, 9);
  gConversations.insert(conv);
  EXPECT_EQ(threadFlag, 1u);
  gChanged.notify_all();
  gChanged.wait(lock, [] { return gReleased; });
  return 0;
}

void releaseResponders() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gReleased = true;
  }
  gChanged.notify_all();
}

// Waits until a condition holds, for at most twenty seconds.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    usleep(10000);
  }
  return condition();
}

using xk::test::freePort;

// Connects, retrying while the listener is not yet listening.
int connectWhenListening(int port) {
  for (int i = 0; i < 500; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopbackAddress(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    usleep(10000);
  }
  return -1;
}

// A listener record opened on a free port, with the responder body given (null: the real
// one); both are given up at the end.
struct OpenListener {
  explicit OpenListener(ccxResponderBody body) {
    startServices();
    ccxSetResponderBody(body);
    parms.u.tcp.port = freePort();
    EXPECT_EQ(ccxNetworkInit(&parms, &conv, &block, 1), 0u);
  }
  ~OpenListener() {
    ccxSetResponderBody(nullptr);
    if (conv != nullptr) ccxFreeConv(conv, 0, 1);
  }
  // Accepts one connection and gives it to a responder.
  void acceptAndGive() {
    ASSERT_EQ(conv->ops.ListenConv(conv, &parms), 0u) << block.reason;
    ASSERT_GE(parms.u.tcp.acceptedSocket, 0);
    ASSERT_EQ(conv->ops.GiveConv(conv, &parms), 0u);
  }
  RERR block = emptyErrorBlock();
  CCXP parms = commsParameters("", "*");
  CONV* conv = nullptr;
};

TEST(TcpListener, AcceptsConnectionsAndStartsOneResponderEach) {
  OpenListener listener(recordingResponder);
  ASSERT_NE(listener.conv, nullptr);
  ASSERT_NE(listener.conv->ops.ListenConv, nullptr);
  const uint32_t records = ccxConversationCount();
  constexpr int kConnections = 4;
  std::vector<int> clients;
  std::thread connector([&] {
    for (int i = 0; i < kConnections; ++i)
      clients.push_back(connectWhenListening(listener.parms.u.tcp.port));
  });
  for (int i = 0; i < kConnections; ++i) listener.acceptAndGive();
  connector.join();
  std::unique_lock<std::mutex> lock(gMutex);
  ASSERT_TRUE(gChanged.wait_for(lock, std::chrono::seconds(20),
                                [] { return gPartners.size() == kConnections; }));
  for (const std::string& p : gPartners) EXPECT_EQ(p, "127.0.0.1");
  EXPECT_EQ(gConversations.size(), size_t(kConnections)) << "each responder has its own record";
  lock.unlock();
  releaseResponders();
  // Only the listener's own record is left once every responder has returned.
  EXPECT_TRUE(eventually([&] { return ccxConversationCount() == records; }));
  for (int c : clients) close(c);
}

// What a process holds: open descriptors, threads, and bytes in use on the heap.
struct Holdings {
  size_t descriptors;
  size_t threads;
  size_t heapBytes;
};

size_t entriesOf(const char* directory) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    (void)entry;
    ++n;
  }
  return n;
}

Holdings holdings() {
  return {entriesOf("/proc/self/fd"), entriesOf("/proc/self/task"), mallinfo2().uordblks};
}

// Peers that connect and drop at once, against the real responder (which refuses them: no
// session is served here): every accepted connection is closed and its record freed.
TEST(TcpListener, ConnectAndDropCyclesLeaveNothingBehind) {
  OpenListener listener(nullptr);
  ASSERT_NE(listener.conv, nullptr);
  const uint32_t records = ccxConversationCount();
  auto cycles = [&](int n) {
    for (int i = 0; i < n; ++i) {
      std::thread peer([&] { close(connectWhenListening(listener.parms.u.tcp.port)); });
      listener.acceptAndGive();
      peer.join();
    }
    ASSERT_TRUE(eventually([&] { return ccxConversationCount() == records; }));
  };
  // A first round settles what the process sets up once (module, caches, thread stacks).
  cycles(200);
  Holdings before = holdings();
  cycles(10000);
  Holdings after;
  ASSERT_TRUE(eventually([&] {
    after = holdings();
    return after.threads <= before.threads && after.descriptors <= before.descriptors;
  })) << "descriptors " << before.descriptors << " -> " << after.descriptors << ", threads "
      << before.threads << " -> " << after.threads;
  // A leaked record or parameter copy per cycle would be hundreds of kilobytes by now.
  EXPECT_LT(after.heapBytes, before.heapBytes + 64 * 1024)
      << before.heapBytes << " -> " << after.heapBytes;
}

TEST(TcpListener, FailedSetUpIsTriedAgainByTheNextCall) {
  startServices();
  RERR block = emptyErrorBlock();
  // A port that another socket holds: the set-up fails with a bind failure.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(holder, 1);
  socklen_t l = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &l);
  CCXP parms = commsParameters("", "*");
  parms.u.tcp.port = ntohs(a.sin_port);
  CONV* listener = nullptr;
  ASSERT_EQ(ccxNetworkInit(&parms, &listener, &block, 1), 0u);
  EXPECT_EQ(listener->ops.ListenConv(listener, &parms), rrcE_LISTENER_BIND_FAILURE);
  close(holder);
  // The port is free again: the next call sets up and accepts.
  block = emptyErrorBlock();
  std::thread connector([&] { close(connectWhenListening(parms.u.tcp.port)); });
  EXPECT_EQ(listener->ops.ListenConv(listener, &parms), 0u);
  connector.join();
  close(parms.u.tcp.acceptedSocket);
  ccxFreeConv(listener, 0, 1);
}

// The listener's own operation, linked into this test so that its test hook can be reached.
TEST(TcpListener, ResponderCopyThatCannotBeMadeClosesTheAcceptedSocket) {
  startServices();
  ccxSetResponderBody(recordingResponder);
  bool ended = false;
  ScriptedPeer peer([&ended](int s) {
    timeval wait = {20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    uint8_t byte;
    ended = recv(s, &byte, 1, 0) == 0;
  });
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopbackAddress(peer.port());
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  RERR block = emptyErrorBlock();
  CONV listener = {};
  listener.errorBlock = &block;
  CCXP parms = commsParameters("", "*");
  parms.u.tcp.acceptedSocket = client;
  uint32_t conversations = ccxConversationCount();
  xk::tcp::failResponderCopiesForTest(true);
  EXPECT_EQ(cciTcpGiveConv(&listener, &parms), rrcE_NO_STORAGE);
  xk::tcp::failResponderCopiesForTest(false);
  EXPECT_EQ(parms.u.tcp.acceptedSocket, -1);
  EXPECT_EQ(block.reason, rrcE_NO_STORAGE);
  EXPECT_STREQ(block.text1, "TCP/IP");
  peer.join();
  EXPECT_TRUE(ended) << "the partner saw the connection end";
  EXPECT_EQ(ccxConversationCount(), conversations) << "no responder was started";
  std::lock_guard<std::mutex> lock(gMutex);
  EXPECT_TRUE(gPartners.empty());
  ccxSetResponderBody(nullptr);
}

// Runs the module's StartListener with a stand-in listener program that records its arguments.
// The program directory of the installation gets a private file system of its own first (the
// test runs in a mount namespace of its own), so the stand-in never lands in the staged build.
std::string startListenerWith(const char* qmgrName, int32_t port) {
  mkdir(XK_BIN_DIR, 0755);
  EXPECT_EQ(mount("xk-test-bin", XK_BIN_DIR, "tmpfs", 0, "mode=0755"), 0);
  std::string out = std::string(XK_DATA_ROOT) + "/listener-args";
  std::string program = std::string(XK_BIN_DIR) + "/runxklsr";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " << out
           << ".tmp\nmv " << out << ".tmp " << out << "\n";
  }
  chmod(program.c_str(), 0755);
  RERR block = emptyErrorBlock();
  // The conversation is opened as a process without a queue manager; the name is then the
  // one the listener is started for.
  CCXP parms = commsParameters("", "*");
  CONV* listener = nullptr;
  EXPECT_EQ(ccxNetworkInit(&parms, &listener, &block, 1), 0u);
  if (listener == nullptr) return "not opened";
  parms = commsParameters("", qmgrName);
  parms.u.tcp.port = port;
  xecReturnCode rc = listener->ops.StartListener(listener, &parms);
  ccxFreeConv(listener, 0, 1);
  std::string result = "not run";
  for (int i = 0; rc == 0 && i < 500 && result == "not run"; ++i) {
    std::ifstream in(out);
    if (in) {
      std::stringstream s;
      s << in.rdbuf();
      result = s.str();
      unlink(out.c_str());
    } else {
      usleep(10000);
    }
  }
  umount2(XK_BIN_DIR, MNT_DETACH);
  return rc != 0 ? "failed " + std::to_string(rc) : result;
}

struct CommandLineCase {
  const char* qmgrName;
  int32_t port;
  std::string expected;
};

TEST(TcpListener, StartsTheListenerProgramWithItsCommandLine) {
  startServices();
  const std::string padded = "QM1" + std::string(45, ' ');
  const CommandLineCase cases[] = {
      {"QM1", 1415, "[-m][" + padded + "][-t][TCP][-p][1415]"},
      {"", 1415, "[-t][TCP][-p][1415]"},
      {"QM1", -1, "[-m][" + padded + "][-t][TCP]"}};
  for (const CommandLineCase& c : cases)
    EXPECT_EQ(startListenerWith(c.qmgrName, c.port), c.expected) << c.qmgrName << " " << c.port;
}

TEST(TcpListener, MissingListenerProgramIsNotStarted) {
  startServices();
  // An empty program directory of this test's own: the staged build carries a listener program.
  mkdir(XK_BIN_DIR, 0755);
  ASSERT_EQ(mount("xk-test-bin", XK_BIN_DIR, "tmpfs", 0, "mode=0755"), 0);
  RERR block = emptyErrorBlock();
  CCXP parms = commsParameters("", "*");
  CONV* listener = nullptr;
  ASSERT_EQ(ccxNetworkInit(&parms, &listener, &block, 1), 0u);
  parms = commsParameters("", "QM1");
  EXPECT_EQ(listener->ops.StartListener(listener, &parms), rrcE_LISTENER_NOT_STARTED);
  ccxFreeConv(listener, 0, 1);
  umount2(XK_BIN_DIR, MNT_DETACH);
}

}  // namespace
