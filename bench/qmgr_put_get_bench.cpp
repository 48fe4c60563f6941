// Non-persistent put+get pairs of 1 KiB through libxkm against the queue-manager daemon, and
// the same bytes as raw request/reply round trips over the same kind of socket (Unix-domain
// stream) to a peer process that reads each request frame and answers with a frame of the
// daemon's reply size. One connection, then 16 connections on 16 queues (a thread each) for
// the aggregate; rounds of both alternate and the figures are their medians.
//
// It makes, starts, stops and deletes its own queue manager "BENCH" under the data root, so
// run it inside the test launcher:
//   tools/test-env build/stage /opt/gzr /var/gzr build/bench/qmgr_put_get_bench
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wire.h"
#include "bench_measure.h"
#include "xk_config.h"
#include "xkm.h"

namespace {

using namespace bench;

constexpr int32_t kMessage = kPairMessage;
constexpr int kPairsPerThread = 3000;
constexpr int kConnections = 16;
using namespace daemon_frames;

int control(const std::string& args) {
  return std::system((std::string(XK_BIN_DIR) + "/xkqm " + args + " > /dev/null").c_str());
}

std::string queueName(int n) { return "BENCH.Q" + std::to_string(n); }

// Ends the whole process, from whichever thread calls it, so callers need no path for a failed
// call.
[[noreturn]] void fail(const char* call, int32_t cc, int32_t reason) {
  std::fprintf(stderr, "%s failed: %d/%d\n", call, cc, reason);
  std::exit(1);
}

// One connection with its queue open for output and input.
struct Client {
  int32_t hconn = -1, hobj = -1;
  // Object names are blank-padded to 48 bytes without a null. Anything but XKCC_OK, a warning
  // included, ends the process, so a constructed Client has both handles open.
  explicit Client(int queue) {
    char name[48];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, "BENCH", 5);
    int32_t cc, reason;
    XKCONN(name, &hconn, &cc, &reason);
    if (cc != XKCC_OK) fail("XKCONN", cc, reason);
    XKOD od = XKOD_DEFAULT;
    std::memset(od.ObjectName, ' ', 48);
    std::string q = queueName(queue);
    std::memcpy(od.ObjectName, q.data(), q.size());
    XKOPEN(hconn, &od, XKOO_OUTPUT | XKOO_INPUT_SHARED, &hobj, &cc, &reason);
    if (cc != XKCC_OK) fail("XKOPEN", cc, reason);
  }
  // The queue is closed first because its handle is used through the connection that XKDISC gives
  // up.
  ~Client() {
    int32_t cc, reason;
    XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &reason);
    XKDISC(&hconn, &cc, &reason);
  }
  // Puts one message and gets it back before the next, so the queue holds at most one message from
  // this client. The other clients of a concurrent round use other queues, so the get finds this
  // client's own message.
  void pairs(int count) {
    std::vector<char> message(kMessage, 'm'), buffer(kMessage);
    int32_t cc, reason;
    for (int i = 0; i < count; ++i) {
      XKMD md = XKMD_DEFAULT;
      md.persistence = XKPER_NOT_PERSISTENT;
      XKPMO pmo = XKPMO_DEFAULT;
      pmo.options = XKPMO_NO_SYNCPOINT;
      XKPUT(hconn, hobj, &md, &pmo, kMessage, message.data(), &cc, &reason);
      if (cc != XKCC_OK) fail("XKPUT", cc, reason);
      XKMD got = XKMD_DEFAULT;
      XKGMO gmo = XKGMO_DEFAULT;
      // The put ran outside a unit of work, so its message can be got at once without a commit.
      gmo.options = XKGMO_NO_SYNCPOINT;
      int32_t length = 0;
      XKGET(hconn, hobj, &got, &gmo, kMessage, buffer.data(), &length, &cc, &reason);
      if (cc != XKCC_OK || length != kMessage) fail("XKGET", cc, reason);
    }
  }
};

// ---- the raw peer: a child process with a thread per connection ----

void answerFrames(int fd) {
  std::vector<uint8_t> body;
  // The peer does not look at the request: it answers the first frame as a put, the second as a
  // get, and so on. This holds only while rawPairs sends strictly in that order. A failed receive,
  // as when the client closes, ends the thread.
  for (bool put = true; xkqm::recvFrame(fd, body); put = !put) {
    xkqm::FrameWriter w;
    // The same 4 bytes are taken off the request sizes in rawPairs; keep the two in step.
    std::vector<uint8_t> reply((put ? kPutReply : kGetReply) - 4, 0);
    w.raw(reply.data(), reply.size());
    if (!xkqm::sendFrame(fd, w.finish())) break;
  }
  ::close(fd);
}

// Both the listener and the clients build the address here, so they cannot disagree on the path.
sockaddr_un peerAddress() {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s/bench-raw.sock", XK_DATA_ROOT);
  return a;
}

// Binds and listens before the fork, so a client may connect as soon as this returns: the kernel
// queues the connection until the child accepts it. The caller has to kill and reap the returned
// process.
pid_t startRawPeer() {
  sockaddr_un a = peerAddress();
  ::unlink(a.sun_path);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("raw peer");
    std::exit(1);
  }
  pid_t child = fork();
  if (child == 0) {
    // The accept loop has no exit of its own. This signal ends the child if the benchmark stops
    // early through exit.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
      int fd = ::accept(listener, nullptr, nullptr);
      // Threads are detached because the loop never comes to a point where it could join them.
      if (fd >= 0) std::thread(answerFrames, fd).detach();
    }
  }
  ::close(listener);
  return child;
}

int connectRaw() {
  sockaddr_un a = peerAddress();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect to the raw peer");
    std::exit(1);
  }
  return fd;
}

// One pair is two round trips, put then get, each waiting for its reply before the next frame is
// sent. The order must match the alternation in answerFrames.
void rawPairs(int fd, int count) {
  std::vector<uint8_t> put(kPutRequest - 4, 'p'), get(kGetRequest - 4, 'g'), reply;
  for (int i = 0; i < count; ++i) {
    for (const auto* request : {&put, &get}) {
      xkqm::FrameWriter w;
      w.raw(request->data(), request->size());
      if (!xkqm::sendFrame(fd, w.finish()) || !xkqm::recvFrame(fd, reply)) std::exit(1);
    }
  }
}

// ---- measuring ----

}  // namespace

int main() {
  if (control("create BENCH") != 0 || control("start BENCH") != 0) {
    std::fprintf(stderr, "cannot create and start the queue manager BENCH\n");
    return 1;
  }
  for (int q = 0; q < kConnections; ++q) {
    if (control("define BENCH local " + queueName(q)) != 0) {
      std::fprintf(stderr, "cannot define %s\n", queueName(q).c_str());
      return 1;
    }
  }
  // Forked before this process starts its client threads, so the child copies no lock held by one
  // of them.
  pid_t peer = startRawPeer();

  std::vector<double> api, raw;
  {
    // The block ends this client before the rounds below, where queue 0 gets a new one.
    Client c(0);
    int fd = connectRaw();
    // A tenth of a round goes first on both sides and is not recorded.
    c.pairs(kSinglePairs / 10);  // warm up
    rawPairs(fd, kSinglePairs / 10);
    for (int r = 0; r < kRounds; ++r) {
      auto start = Clock::now();
      c.pairs(kSinglePairs);
      api.push_back(secondsSince(start) / kSinglePairs * 1e6);
      start = Clock::now();
      rawPairs(fd, kSinglePairs);
      raw.push_back(secondsSince(start) / kSinglePairs * 1e6);
    }
    ::close(fd);
  }
  std::vector<double> apiMany, rawMany;
  for (int r = 0; r < kRounds; ++r) {
    // The outer lambda connects and the returned one does the pairs. The shared pointer lets that
    // lambda be copied while there is one Client; a copied Client would close the same handles
    // twice.
    apiMany.push_back(aggregate(kConnections, kPairsPerThread, [](int t) {
      auto c = std::make_shared<Client>(t);
      return [c](int n) { c->pairs(n); };
    }));
    rawMany.push_back(aggregate(kConnections, kPairsPerThread, [](int) {
      int fd = connectRaw();
      // The work closes its socket at the end, so each returned lambda can run only once.
      return [fd](int n) {
        rawPairs(fd, n);
        ::close(fd);
      };
    }));
  }
  // The peer never exits by itself, so it is killed and then reaped.
  kill(peer, SIGKILL);
  waitpid(peer, nullptr, 0);
  control("stop BENCH");
  control("delete BENCH");

  std::printf("bytes per pair: put %zu + %zu, get %zu + %zu (request + reply, both sides)\n",
              kPutRequest, kPutReply, kGetRequest, kGetReply);
  std::printf("1 connection: libxkm %.2f us per pair, raw Unix stream %.2f us\n", median(api),
              median(raw));
  std::printf("%d connections on %d queues: libxkm %.0f pairs/s, raw %.0f pairs/s\n",
              kConnections, kConnections, median(apiMany), median(rawMany));
  // This ratio compares times, so lower is better: 30 us against 20 us prints 1.500. The next
  // compares rates, so higher is better: 60000 pairs/s against 100000 prints 0.600, just at the
  // goal.
  std::printf("ratio libxkm / raw time, 1 connection: %.3f\n", median(api) / median(raw));
  std::printf("ratio libxkm / raw aggregate, %d connections: %.3f (goal >= 0.6)\n", kConnections,
              median(apiMany) / median(rawMany));
  return 0;
}
