// A non-persistent put and get through libxkm against the queue-manager daemon, measured
// against a raw request/reply ping-pong of the same sizes over the same kind of socket (a
// Unix-domain stream), in the same run; prints both and their ratio.
//
// It makes, starts, stops and deletes its own queue manager "BENCH" under the data root, so
// run it inside the test launcher:
//   tools/test-env build/stage /opt/gzr /var/gzr build/bench/qmgr_put_get_bench [COUNT]
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "wire.h"
#include "xk_config.h"
#include "xkm.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMessage = 256;
// Bytes on the socket for one put and one get with a message of kMessage bytes: the frames
// that libxkm sends and receives (descriptors, options, data), rounded.
constexpr size_t kPutRequest = 4 + 4 + 4 + 364 + 6 * 4 + 4 + kMessage;
constexpr size_t kPutReply = 8 + 364 + 3 * 4 + 96 + 8;
constexpr size_t kGetRequest = 4 + 4 + 4 + 364 + 100 + 4;
constexpr size_t kGetReply = 8 + 364 + 100 + 8 + kMessage;

int control(const std::string& args) {
  return std::system((std::string(XK_BIN_DIR) + "/xkqm " + args + " > /dev/null").c_str());
}

double putGetMicros(int count) {
  char name[48];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, "BENCH", 5);
  int32_t hconn = -1, cc, reason;
  XKCONN(name, &hconn, &cc, &reason);
  XKOD od = XKOD_DEFAULT;
  std::memset(od.ObjectName, ' ', 48);
  std::memcpy(od.ObjectName, "SYSTEM.DEFAULT.LOCAL.QUEUE", 26);
  int32_t hobj = -1;
  XKOPEN(hconn, &od, XKOO_OUTPUT | XKOO_INPUT_SHARED, &hobj, &cc, &reason);
  if (cc != XKCC_OK) {
    std::fprintf(stderr, "open failed: %d/%d\n", cc, reason);
    std::exit(1);
  }
  std::vector<char> message(kMessage, 'm'), buffer(kMessage);
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    XKMD md = XKMD_DEFAULT;
    md.persistence = XKPER_NOT_PERSISTENT;
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_NO_SYNCPOINT;
    XKPUT(hconn, hobj, &md, &pmo, int32_t(kMessage), message.data(), &cc, &reason);
    XKMD got = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    int32_t length = 0;
    XKGET(hconn, hobj, &got, &gmo, int32_t(kMessage), buffer.data(), &length, &cc, &reason);
    if (cc != XKCC_OK) {
      std::fprintf(stderr, "put and get failed: %d/%d\n", cc, reason);
      std::exit(1);
    }
  }
  auto took = Clock::now() - start;
  XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &reason);
  XKDISC(&hconn, &cc, &reason);
  return std::chrono::duration<double, std::micro>(took).count() / count;
}

// The same exchanges with a peer thread that only reads a frame and answers one.
double pingPongMicros(int count) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(1);
  std::thread peer([fd = fds[1], count] {
    std::vector<uint8_t> body;
    for (int i = 0; i < 2 * count && xkqm::recvFrame(fd, body); ++i) {
      xkqm::FrameWriter w;
      std::vector<uint8_t> pad((i % 2 ? kGetReply : kPutReply) - 4, 0);
      w.raw(pad.data(), pad.size());
      xkqm::sendFrame(fd, w.finish());
    }
  });
  std::vector<uint8_t> put(kPutRequest - 4, 'p'), get(kGetRequest - 4, 'g'), reply;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    for (const auto* request : {&put, &get}) {
      xkqm::FrameWriter w;
      w.raw(request->data(), request->size());
      if (!xkqm::sendFrame(fds[0], w.finish()) || !xkqm::recvFrame(fds[0], reply)) std::exit(1);
    }
  }
  auto took = Clock::now() - start;
  peer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return std::chrono::duration<double, std::micro>(took).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (count <= 0) count = 20000;
  if (control("create BENCH") != 0 || control("start BENCH") != 0) {
    std::fprintf(stderr, "cannot create and start the queue manager BENCH\n");
    return 1;
  }
  putGetMicros(count / 10 + 1);  // warm up
  double api = putGetMicros(count);
  double raw = pingPongMicros(count);
  control("stop BENCH");
  control("delete BENCH");
  std::printf("non-persistent put+get through libxkm: %.2f us per pair (%d pairs)\n", api, count);
  std::printf("raw ping-pong, same frames, Unix stream: %.2f us per pair\n", raw);
  std::printf("ratio libxkm / raw: %.2f\n", raw > 0 ? api / raw : 0.0);
  return 0;
}
