// The whole client path: XKPUT+XKGET pairs of 1 KiB (non-persistent, outside syncpoint)
// through libxkic, TCP, the listener program, the client-call server and the stand-in queue
// manager, against two raw TCP round trips of the same bytes to a peer that only reads each
// request and writes a reply of the server's size. A second baseline is what the path's hops
// cost alone: the same raw TCP round trips to a peer that relays each request as one round
// trip of the stand-in daemon's frame sizes over a Unix-domain stream to a process of its own,
// as the listener does with the daemon. One connection, then 16 and 64 connections (a thread
// and a queue each) for the aggregate; rounds of all three alternate and the figures are their
// medians. Last, the memory that an idle client connection costs the server process.
//
// It makes, starts, stops and deletes its own queue manager "BENCH" under the data root, so
// run it inside the test launcher:
//   tools/test-env build/stage /opt/gzr /var/gzr build/bench/client_server_bench
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_measure.h"
#include "bench_qmgr.h"
#include "bench_sockets.h"
#include "xk_config.h"
#include "xki.h"
#include "xko.h"

namespace {

using namespace bench;

constexpr int32_t kMessage = kPairMessage;
constexpr int kPairsPerThread = 1000;
constexpr int kIdleConnections = 100;
constexpr int kManyConnections[] = {16, 64};
// The segments of one pair with the records' first versions: a put of the descriptor, the put
// options, the length and the message, answered without the message; a get of the descriptor,
// the get options and the length, answered with the message.
constexpr size_t kSegmentHeader = 28, kCallHeader = 44, kMd = 324, kPmo = 128, kGmo = 72;
constexpr size_t kPutRequest = kCallHeader + kMd + kPmo + 4 + kMessage;
constexpr size_t kPutReply = kCallHeader + kMd + kPmo + 4;
constexpr size_t kGetRequest = kCallHeader + kMd + kGmo + 4;
constexpr size_t kGetReply = kCallHeader + kMd + kGmo + 4 + kMessage;
static_assert(kSegmentHeader < kCallHeader);

std::string queueName(int q) { return "BENCH.Q" + std::to_string(q); }

// One connection of the calling thread and its queue.
class Client {
 public:
  explicit Client(int queue) : data_(size_t(kMessage), 'm'), buffer_(size_t(kMessage)) {
    std::string qmgr = blank("BENCH", 48);
    int32_t cc, reason;
    XKCONN(qmgr.data(), &hconn_, &cc, &reason);
    check("XKCONN", cc, reason);
    XKOD od = XKOD_DEFAULT;
    std::memcpy(od.ObjectName, blank(queueName(queue), 48).data(), 48);
    XKOPEN(hconn_, &od, XKOO_INPUT_AS_Q_DEF | XKOO_OUTPUT, &hobj_, &cc, &reason);
    check("XKOPEN", cc, reason);
  }
  ~Client() {
    int32_t cc, reason;
    XKCLOSE(hconn_, &hobj_, XKCO_NONE, &cc, &reason);
    XKDISC(&hconn_, &cc, &reason);
  }
  void pairs(int n) {
    for (int i = 0; i < n; ++i) {
      int32_t cc, reason, length = 0;
      XKMD md = XKMD_DEFAULT;
      md.persistence = 0;
      XKPMO pmo = XKPMO_DEFAULT;
      pmo.options = XKPMO_NO_SYNCPOINT;
      XKPUT(hconn_, hobj_, &md, &pmo, kMessage, data_.data(), &cc, &reason);
      check("XKPUT", cc, reason);
      XKMD got = XKMD_DEFAULT;
      XKGMO gmo = XKGMO_DEFAULT;
      gmo.options = XKGMO_NO_SYNCPOINT;
      XKGET(hconn_, hobj_, &got, &gmo, kMessage, buffer_.data(), &length, &cc, &reason);
      check("XKGET", cc, reason);
    }
  }

 private:
  int32_t hconn_ = -1, hobj_ = -1;
  std::vector<char> data_, buffer_;
};

// ---- the raw peers: read each request whole and answer with the server's reply size ----

namespace qmd = bench::daemon_frames;  // the stand-in daemon's frames

// A relaying peer's connection to the backend: answers each request of a pair with the
// daemon's reply size.
void serveBackend(int fd) {
  std::vector<uint8_t> in(qmd::kPutRequest), out(qmd::kGetReply, 'd');
  for (;;) {
    if (!readAll(fd, in.data(), qmd::kPutRequest) ||
        !writeAll(fd, out.data(), qmd::kPutReply) ||
        !readAll(fd, in.data(), qmd::kGetRequest) ||
        !writeAll(fd, out.data(), qmd::kGetReply))
      break;
  }
  ::close(fd);
}

// The backend process of a relaying peer, on an abstract Unix-domain address of its own; it
// ends with the peer.
sockaddr_un startBackend() {
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "xk-bench-backend-%d", int(::getpid()));
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 128) != 0)
    std::exit(1);
  if (::fork() == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
      int fd = ::accept(s, nullptr, nullptr);
      if (fd >= 0) std::thread(serveBackend, fd).detach();
    }
  }
  ::close(s);
  return a;
}

int connectBackend(const sockaddr_un& a) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) std::exit(1);
  return fd;
}

// One round trip of request and reply bytes to the backend; none without one (-1).
bool viaBackend(int backend, std::vector<uint8_t>& hop, size_t request, size_t reply) {
  return backend < 0 ||
         (writeAll(backend, hop.data(), request) && readAll(backend, hop.data(), reply));
}

void servePeer(int fd, int backend) {
  noDelay(fd);
  std::vector<uint8_t> in(kPutRequest), out(kGetReply, 'r'), hop(qmd::kGetReply, 'h');
  static_assert(qmd::kGetReply >= qmd::kPutRequest);
  for (;;) {
    if (!readAll(fd, in.data(), kPutRequest) ||
        !viaBackend(backend, hop, qmd::kPutRequest, qmd::kPutReply) ||
        !writeAll(fd, out.data(), kPutReply))
      break;
    if (!readAll(fd, in.data(), kGetRequest) ||
        !viaBackend(backend, hop, qmd::kGetRequest, qmd::kGetReply) ||
        !writeAll(fd, out.data(), kGetReply))
      break;
  }
  ::close(fd);
  if (backend >= 0) ::close(backend);
}

// The peer's port; the peer (and the backend of a relaying one) runs in a child process until
// killed.
int startRawPeer(pid_t& peer, bool relaying) {
  uint16_t port = 0;
  int s = listenLoopback(&port);
  peer = ::fork();
  if (peer == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    sockaddr_un backend = {};
    if (relaying) backend = startBackend();
    for (;;) {
      int fd = ::accept(s, nullptr, nullptr);
      if (fd >= 0) std::thread(servePeer, fd, relaying ? connectBackend(backend) : -1).detach();
    }
  }
  ::close(s);
  return port;
}

void rawPairs(int fd, int count) {
  std::vector<uint8_t> put(kPutRequest, 'p'), get(kGetRequest, 'g'), reply(kGetReply);
  for (int i = 0; i < count; ++i) {
    if (!writeAll(fd, put.data(), put.size()) || !readAll(fd, reply.data(), kPutReply) ||
        !writeAll(fd, get.data(), get.size()) || !readAll(fd, reply.data(), kGetReply))
      std::exit(1);
  }
}

// ---- the server process ----

// The listener program that the daemon started: the child of the daemon named runxklsr.
pid_t listenerOf(pid_t daemon) {
  DIR* d = ::opendir("/proc");
  pid_t found = -1;
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, comm, state;
    pid_t parent = 0;
    stat >> pidText >> comm >> state >> parent;
    if (parent == daemon && comm == "(runxklsr)") found = pid;
  }
  if (d) ::closedir(d);
  return found;
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

// Connections that stay idle on threads of their own while the server's memory is read.
double idleConnectionKiB(pid_t server) {
  const long before = residentKiB(server);
  std::vector<std::thread> holders;
  std::atomic<int> connected{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < kIdleConnections; ++i) {
    holders.emplace_back([&] {
      std::string qmgr = blank("BENCH", 48);
      int32_t hconn = -1, cc, reason;
      XKCONN(qmgr.data(), &hconn, &cc, &reason);
      check("XKCONN", cc, reason);
      ++connected;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      XKDISC(&hconn, &cc, &reason);
    });
  }
  while (connected < kIdleConnections) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long after = residentKiB(server);
  release = true;
  for (std::thread& t : holders) t.join();
  return double(after - before) / kIdleConnections;
}

}  // namespace

int main() {
  pid_t daemon = -1;
  if (!startWithListener("BENCH", &daemon)) return 1;
  for (int q = 0; q < 64; ++q) control("define BENCH local " + queueName(q));
  pid_t peers[2] = {-1, -1};
  const int rawPort = startRawPeer(peers[0], false);
  const int relayPort = startRawPeer(peers[1], true);

  std::vector<double> api, raw, relayed;
  {
    Client c(0);
    int fd = connectLoopback(rawPort), relayFd = connectLoopback(relayPort);
    c.pairs(kSinglePairs / 10);  // warm up
    rawPairs(fd, kSinglePairs / 10);
    rawPairs(relayFd, kSinglePairs / 10);
    constexpr int kEach = kSinglePairs / 4;
    auto microsecondsPerPair = [](auto pairs) {
      auto start = Clock::now();
      pairs(kEach);
      return secondsSince(start) / kEach * 1e6;
    };
    for (int r = 0; r < kRounds; ++r) {
      api.push_back(microsecondsPerPair([&](int n) { c.pairs(n); }));
      raw.push_back(microsecondsPerPair([&](int n) { rawPairs(fd, n); }));
      relayed.push_back(microsecondsPerPair([&](int n) { rawPairs(relayFd, n); }));
    }
    ::close(fd);
    ::close(relayFd);
  }
  std::printf("bytes per pair: put %zu + %zu, get %zu + %zu (request + reply)\n", kPutRequest,
              kPutReply, kGetRequest, kGetReply);
  std::printf("1 connection: end to end %.2f us per pair, raw TCP %.2f us, raw TCP relayed over"
              " a Unix-domain stream %.2f us\n",
              median(api), median(raw), median(relayed));
  std::printf("ratio end-to-end / raw time, 1 connection: %.3f (goal <= 1.5)\n",
              median(api) / median(raw));
  std::printf("ratio relayed / raw time, 1 connection: %.3f (the hops alone)\n",
              median(relayed) / median(raw));
  for (int connections : kManyConnections) {
    std::vector<double> apiMany, rawMany, relayedMany;
    auto rawAggregate = [connections](int port) {
      return aggregate(connections, kPairsPerThread, [port](int) {
        int fd = connectLoopback(port);
        return [fd](int n) {
          rawPairs(fd, n);
          ::close(fd);
        };
      });
    };
    for (int r = 0; r < kRounds; ++r) {
      apiMany.push_back(aggregate(connections, kPairsPerThread, [](int t) {
        auto c = std::make_shared<Client>(t);
        return [c](int n) { c->pairs(n); };
      }));
      rawMany.push_back(rawAggregate(rawPort));
      relayedMany.push_back(rawAggregate(relayPort));
    }
    std::printf("%d connections: end to end %.0f pairs/s, raw TCP %.0f pairs/s, relayed %.0f"
                " pairs/s\n",
                connections, median(apiMany), median(rawMany), median(relayedMany));
    std::printf("ratio end-to-end / raw aggregate, %d connections: %.3f%s\n", connections,
                median(apiMany) / median(rawMany), connections == 16 ? " (goal >= 0.6)" : "");
    std::printf("ratio relayed / raw aggregate, %d connections: %.3f (the hops alone)\n",
                connections, median(relayedMany) / median(rawMany));
  }
  const pid_t listener = listenerOf(daemon);
  if (listener > 0)
    std::printf("memory per idle server connection: %.1f KiB (goal <= 64)\n",
                idleConnectionKiB(listener));
  for (pid_t peer : peers) {
    kill(peer, SIGKILL);
    waitpid(peer, nullptr, 0);
  }
  control("stop BENCH");
  control("delete BENCH");
  return 0;
}
