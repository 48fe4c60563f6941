// Signals that interrupt the blocking calls of the TCP modules: a connect that a signal
// interrupts is completed, not started again, and the listener's accept goes on waiting.
// The signal has an empty handler installed without SA_RESTART, and is sent again and again to
// the thread in the call, so that the call really returns EINTR.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "client/conversation/transport_fixture.h"
#include "conversation.h"
#include "return_codes.h"

namespace {

using namespace xk::test;
using namespace std::chrono_literals;

// Where connecting again after EINTR happens to wait once more (as it does on some kernels), only
// the calls show the difference: this binary's own connect comes first in the symbol lookup of
// every library it loads, the conversation module's included, counts the calling thread's calls
// and their outcome, and makes the real call.
thread_local int tConnectCalls = 0;
thread_local int tFirstConnectError = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) int connect(int socket, const sockaddr* address,
                                                               socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const Connect real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  int rc = real(socket, address, length);
  if (++tConnectCalls == 1) tFirstConnectError = rc == 0 ? 0 : errno;
  return rc;
}

namespace {

std::atomic<int> gSignals{0};
void countSignal(int) { gSignals.fetch_add(1); }

// Sends SIGURG to one thread every few milliseconds while it lives.
class Interrupter {
 public:
  explicit Interrupter(pthread_t target) {
    struct sigaction action = {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocking call returns EINTR
    sigaction(SIGURG, &action, &previous_);
    thread_ = std::thread([this, target] {
      while (!stop_.load()) {
        pthread_kill(target, SIGURG);
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~Interrupter() {
    stop_.store(true);
    thread_.join();
    sigaction(SIGURG, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ = {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Lets the calling thread take SIGURG whatever mask it inherited.
void takeSigurg() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGURG);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// A loopback listener whose queue of connections not yet accepted is full, so that the next
// connect waits until the listener accepts one.
class FullListener {
 public:
  FullListener() {
    listening_ = listenOnLoopback(0, port_);
    sockaddr_in a = loopbackAddress(port_);
    for (int i = 0; i < 64 && !full_; ++i) {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      timeval wait = {0, 200000};
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        queued_.push_back(s);
      } else {
        close(s);  // its connection would otherwise take the place when one comes free
        full_ = true;
      }
    }
  }
  ~FullListener() {
    for (int s : queued_) close(s);
    for (int s : accepted_) close(s);
    close(listening_);
  }
  bool full() const { return full_; }
  int port() const { return port_; }
  // Accepts what arrives within the interval.
  void acceptFor(std::chrono::milliseconds interval) {
    auto end = std::chrono::steady_clock::now() + interval;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p = {listening_, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) accepted_.push_back(accept(listening_, nullptr, nullptr));
    }
  }

 private:
  int listening_ = -1;
  int port_ = 0;
  bool full_ = false;
  std::vector<int> queued_;
  std::vector<int> accepted_;
};

TEST(TcpInterruption, InterruptedConnectIsCompletedNotStartedAgain) {
  startServices();
  FullListener listener;
  ASSERT_TRUE(listener.full()) << "the listener's queue never filled";
  RERR block = emptyErrorBlock();
  CCXP parms = commsParameters("127.0.0.1(" + std::to_string(listener.port()) + ")");
  CONV* conv = nullptr;
  ASSERT_EQ(ccxNetworkInit(&parms, &conv, &block, 0), 0u);
  std::atomic<bool> done{false};
  int signalsWhileConnecting = -1;
  int connectCalls = 0;
  int firstConnectError = 0;
  xecReturnCode rc = 1;
  int32_t retry = 0;
  std::thread connector([&] {
    takeSigurg();
    rc = ccxAllocConv(&parms, conv, &retry);
    signalsWhileConnecting = gSignals.load();
    connectCalls = tConnectCalls;
    firstConnectError = tFirstConnectError;
    done.store(true);
  });
  {
    Interrupter interrupter(connector.native_handle());
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done.load()) << "the connect did not wait for the full listener";
    // A place comes free: the partner's next try of the handshake gets through.
    for (int i = 0; i < 100 && !done.load(); ++i) listener.acceptFor(100ms);
  }
  connector.join();
  EXPECT_GT(signalsWhileConnecting, 0);
  EXPECT_EQ(firstConnectError, EINTR);
  EXPECT_EQ(connectCalls, 1) << "the interrupted connect was not made again";
  EXPECT_EQ(rc, 0u) << std::hex << block.reason << " " << block.text1 << block.text2;
  EXPECT_EQ(retry, 0);
  EXPECT_EQ(conv->maxSegmentLength, 32766u);
  ccxFreeConv(conv, 0, 1);
}

TEST(TcpInterruption, InterruptedAcceptGoesOnWaiting) {
  startServices();
  RERR block = emptyErrorBlock();
  CCXP parms = commsParameters("", "*");
  parms.u.tcp.port = 0;  // any free port, written back by the set-up
  CONV* listener = nullptr;
  ASSERT_EQ(ccxNetworkInit(&parms, &listener, &block, 1), 0u);
  std::atomic<bool> listening{false};
  std::atomic<bool> done{false};
  xecReturnCode rc = 1;
  std::thread acceptor([&] {
    takeSigurg();
    listening.store(true);
    rc = listener->ops.ListenConv(listener, &parms);
    done.store(true);
  });
  {
    Interrupter interrupter(acceptor.native_handle());
    // The set-up writes the port it was given back before it waits in accept.
    std::atomic_ref<int32_t> port(parms.u.tcp.port);
    while (!listening.load() || port.load() == 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done.load()) << "the accept ended without a connection: " << std::hex
                              << block.reason;
  }
  int before = gSignals.load();
  EXPECT_GT(before, 0);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopbackAddress(parms.u.tcp.port);
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  acceptor.join();
  EXPECT_EQ(rc, 0u) << std::hex << block.reason;
  EXPECT_GE(parms.u.tcp.acceptedSocket, 0);
  close(parms.u.tcp.acceptedSocket);
  close(client);
  ccxFreeConv(listener, 0, 1);
}

}  // namespace
