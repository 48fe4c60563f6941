// The client call path: XKPUT+XKGET pairs of 1 KiB through libxkic against two raw TCP round
// trips of the very same bytes, to the same minimal responder; one connection, then 16 and 64
// connections (a thread each) for the aggregate; and the memory an idle connection holds.
// Rounds of client and raw runs alternate; the figures are their medians.
//
// The responder runs in a child process, so that the client's memory is measured alone. It
// answers each queuing call on a connection from that connection alone: PUT keeps the message,
// GET hands it back. The raw side sends the request segments that libxkic sent (captured by the
// responder) and reads the replies, with nothing else on the way.
//   tools/test-env build/stage /opt/gzr /var/gzr build/bench/client_call_bench
// With the argument "pairs N" it makes N client pairs on one connection and nothing else, for
// counting their system calls:
//   ... strace -c -o calls.txt build/bench/client_call_bench pairs 10000
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_measure.h"
#include "xk_config.h"
#include "xki.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace bench;

constexpr int32_t kMessage = kPairMessage;
constexpr int kPairsPerThread = 2000;
constexpr int kIdleConnections = 200;
constexpr size_t kHeader = 28, kCallHeader = 44;
constexpr uint8_t kInitialData = 1, kStatus = 5, kPut = 0x86, kGet = 0x85, kOpen = 0x83;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void putBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool readAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

bool sendAll(int fd, const Bytes& b) {
  return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
}

bool readSegment(int fd, Bytes& s) {
  uint8_t prefix[8];
  if (!readAll(fd, prefix, sizeof prefix)) return false;
  uint32_t length = be32(prefix + 4);
  if (length < kHeader || length > 1u << 20) return false;
  s.assign(prefix, prefix + 8);
  s.resize(length);
  return readAll(fd, s.data() + 8, length - 8);
}

// ---- the responder (child process) ----

// The reply to a call: its header (type + 0x10, one segment, completion 0) and parameters.
Bytes reply(const Bytes& call, const Bytes& parameters, int32_t handle) {
  Bytes r(call.begin(), call.begin() + kCallHeader);
  r[9] = uint8_t(call[9] + 0x10);
  r[10] = 0x30;
  putLe32(r.data() + 32, 0);
  putLe32(r.data() + 36, 0);
  putLe32(r.data() + 40, uint32_t(handle));
  r.insert(r.end(), parameters.begin(), parameters.end());
  putBe32(r.data() + 4, uint32_t(r.size()));
  putBe32(r.data() + 28, uint32_t(r.size()));
  return r;
}

void serve(int fd, int capture) {
  Bytes s, kept, parameters;
  while (readSegment(fd, s)) {
    const uint8_t type = s[9];
    if (type == kInitialData) {
      s[10] = 0;
      if (s.size() > 35) s[34] = s[35] = 0;
      if (!sendAll(fd, s)) break;
      continue;
    }
    if (type == kStatus) break;
    if (type < 0x81 || type > 0x8B || s.size() < kCallHeader) continue;
    parameters.clear();
    if (type == kPut && s.size() >= kCallHeader + kMessage + 4) {
      // descriptor and options come back; the message (behind its length word) is kept
      kept.assign(s.end() - kMessage, s.end());
      parameters.assign(s.begin() + kCallHeader, s.end() - kMessage);
    } else if (type == kGet && s.size() >= kCallHeader + 4) {
      parameters.assign(s.begin() + kCallHeader, s.end() - 4);
      uint8_t length[4];
      putLe32(length, uint32_t(kept.size()));
      parameters.insert(parameters.end(), length, length + 4);
      parameters.insert(parameters.end(), kept.begin(), kept.end());
    } else if (type == kOpen) {
      parameters.assign(s.begin() + kCallHeader, s.end());
    }
    if (capture >= 0 && (type == kPut || type == kGet)) {
      // the first put and get of the first client go to the raw side, length first
      uint32_t n = uint32_t(s.size());
      if (::write(capture, &n, 4) != 4 || ::write(capture, s.data(), n) != ssize_t(n)) break;
      if (type == kGet) capture = -1;
    }
    if (!sendAll(fd, reply(s, parameters, type == kOpen ? 101 : 0))) break;
  }
  ::close(fd);
}

[[noreturn]] void runResponder(int listener, int capture) {
  bool first = true;
  while (true) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([fd, capture, first] { serve(fd, first ? capture : -1); }).detach();
    first = false;
  }
}

// ---- the client side ----

uint16_t listenOnLoopback(int& listener) {
  listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 256) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  return ntohs(a.sin_port);
}

int connectRaw(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

void queueManagerName(char* name, int n) {
  std::memset(name, ' ', 48);
  std::string text = "QM" + std::to_string(n);
  std::memcpy(name, text.data(), text.size());
}

struct Client {
  int32_t hconn = -1, hobj = -1;
  explicit Client(int n) {
    char name[48];
    queueManagerName(name, n);
    int32_t cc, reason;
    XKCONN(name, &hconn, &cc, &reason);
    if (cc != 0) fail("XKCONN", cc, reason);
    XKOD od = XKOD_DEFAULT;
    std::memcpy(od.ObjectName, "Q1", 2);
    XKOPEN(hconn, &od, 0x10 | 0x2, &hobj, &cc, &reason);
    if (cc != 0) fail("XKOPEN", cc, reason);
  }
  ~Client() {
    int32_t cc, reason;
    XKCLOSE(hconn, &hobj, 0, &cc, &reason);
    XKDISC(&hconn, &cc, &reason);
  }
  [[noreturn]] static void fail(const char* call, int32_t cc, int32_t reason) {
    std::fprintf(stderr, "%s failed: %d/%d\n", call, cc, reason);
    std::exit(1);
  }
  void pairs(int count) {
    std::vector<char> message(kMessage, 'm'), buffer(kMessage);
    int32_t cc, reason;
    for (int i = 0; i < count; ++i) {
      XKMD md = XKMD_DEFAULT;
      XKPMO pmo = XKPMO_DEFAULT;
      XKPUT(hconn, hobj, &md, &pmo, kMessage, message.data(), &cc, &reason);
      if (cc != 0) fail("XKPUT", cc, reason);
      XKMD got = XKMD_DEFAULT;
      XKGMO gmo = XKGMO_DEFAULT;
      int32_t length = 0;
      XKGET(hconn, hobj, &got, &gmo, kMessage, buffer.data(), &length, &cc, &reason);
      if (cc != 0 || length != kMessage) fail("XKGET", cc, reason);
    }
  }
};

// The two request segments libxkic sent for a pair, as the responder captured them, and the
// lengths of the responder's replies to them.
struct Captured {
  Bytes put, get;
  size_t putReply = 0, getReply = 0;
};

Captured readCapture(int fd) {
  Captured c;
  for (Bytes* b : {&c.put, &c.get}) {
    uint32_t n = 0;
    if (::read(fd, &n, 4) != 4) std::exit(1);
    b->resize(n);
    if (!readAll(fd, b->data(), n)) {
      std::fprintf(stderr, "no capture of the client's requests\n");
      std::exit(1);
    }
  }
  return c;
}

// A raw client knows what comes back: it reads the reply's length, no more, no less.
void rawPairs(int fd, const Captured& requests, int count) {
  Bytes answer(std::max(requests.putReply, requests.getReply));
  for (int i = 0; i < count; ++i) {
    if (!sendAll(fd, requests.put) || !readAll(fd, answer.data(), requests.putReply) ||
        !sendAll(fd, requests.get) || !readAll(fd, answer.data(), requests.getReply))
      std::exit(1);
  }
}

// One exchange of each request, to learn the lengths of their replies.
void learnReplies(int fd, Captured& requests) {
  Bytes answer;
  for (auto [request, length] : {std::pair{&requests.put, &requests.putReply},
                                 std::pair{&requests.get, &requests.getReply}}) {
    if (!sendAll(fd, *request) || !readSegment(fd, answer)) std::exit(1);
    *length = answer.size();
  }
}

template <class... Args>
std::string text(const char* format, Args... args) {
  char line[160];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool pairsOnly = argc == 3 && std::strcmp(argv[1], "pairs") == 0;
  int listener = -1;
  uint16_t port = listenOnLoopback(listener);
  int capture[2];
  if (::pipe(capture) != 0) return 1;
  pid_t responder = fork();
  if (responder == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // it goes with the benchmark, however that ends
    ::close(capture[0]);
    runResponder(listener, capture[1]);
  }
  ::close(listener);
  ::close(capture[1]);

  std::ofstream(XK_DATA_ROOT "/uyl.ini") << "AllQueueManagers:\n   DefaultPrefix=" XK_DATA_ROOT "\n";
  setenv("XKSERVER", ("SVRCONN.BENCH/TCP/127.0.0.1(" + std::to_string(port) + ")").c_str(), 1);

  if (pairsOnly) {
    Client(0).pairs(std::atoi(argv[2]));
    return 0;
  }

  // One connection: time per pair.
  std::vector<std::string> summary;
  std::vector<double> client, raw;
  {
    Client c(0);
    c.pairs(1);
    Captured requests = readCapture(capture[0]);
    int fd = connectRaw(port);
    learnReplies(fd, requests);
    c.pairs(kSinglePairs / 10);  // warm up
    rawPairs(fd, requests, kSinglePairs / 10);
    for (int r = 0; r < kRounds; ++r) {
      auto start = Clock::now();
      c.pairs(kSinglePairs);
      client.push_back(secondsSince(start) / kSinglePairs * 1e6);
      start = Clock::now();
      rawPairs(fd, requests, kSinglePairs);
      raw.push_back(secondsSince(start) / kSinglePairs * 1e6);
    }
    ::close(fd);
    std::printf("bytes per pair: put %zu + %zu, get %zu + %zu (request + reply)\n",
                requests.put.size(), requests.putReply, requests.get.size(), requests.getReply);
    std::printf("1 connection: libxkic %.2f us per pair, raw TCP %.2f us\n", median(client),
                median(raw));
    summary.push_back(text("ratio libxkic / raw time, 1 connection: %.3f (goal <= 1.15)",
                           median(client) / median(raw)));

    // Many connections: aggregate pairs per second.
    for (int threads : {16, 64}) {
      std::vector<double> ours, theirs;
      for (int r = 0; r < kRounds; ++r) {
        ours.push_back(aggregate(threads, kPairsPerThread, [](int t) {
          auto c = std::make_shared<Client>(1000 + t);
          return [c](int n) { c->pairs(n); };
        }));
        theirs.push_back(aggregate(threads, kPairsPerThread, [&](int) {
          auto fd = std::make_shared<int>(connectRaw(port));
          return [fd, &requests](int n) {
            rawPairs(*fd, requests, n);
            ::close(*fd);
          };
        }));
      }
      std::printf("%d connections: libxkic %.0f pairs/s, raw TCP %.0f pairs/s\n", threads,
                  median(ours), median(theirs));
      summary.push_back(text("ratio libxkic / raw aggregate, %d connections: %.3f (goal >= 0.8)",
                             threads, median(ours) / median(theirs)));
    }
  }

  // Idle connections of one thread (one queue manager name each): resident memory added.
  {
    long before = residentKiB();
    std::vector<int32_t> handles;
    for (int n = 0; n < kIdleConnections; ++n) {
      char name[48];
      queueManagerName(name, 5000 + n);
      int32_t hconn = -1, cc, reason;
      XKCONN(name, &hconn, &cc, &reason);
      if (cc != 0) Client::fail("XKCONN", cc, reason);
      handles.push_back(hconn);
    }
    long withClients = residentKiB();
    std::vector<int> sockets;
    for (int n = 0; n < kIdleConnections; ++n) sockets.push_back(connectRaw(port));
    long withRaw = residentKiB();
    double perClient = double(withClients - before) / kIdleConnections;
    double perRaw = double(withRaw - withClients) / kIdleConnections;
    std::printf("idle memory: libxkic %.1f KiB per connection, raw socket %.1f KiB\n", perClient,
                perRaw);
    summary.push_back(text("ratio idle memory per connection / 32 KiB allowed: %.3f (%.1f KiB)",
                           perClient / 32, perClient));
    for (int fd : sockets) ::close(fd);
    for (int32_t& hconn : handles) {
      int32_t cc, reason;
      XKDISC(&hconn, &cc, &reason);
    }
  }
  kill(responder, SIGKILL);
  waitpid(responder, nullptr, 0);
  for (const std::string& line : summary) std::printf("%s\n", line.c_str());
  return 0;
}
