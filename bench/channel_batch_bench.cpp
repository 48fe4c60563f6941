// A sender channel moving 1 KiB non-persistent messages from queue manager QMA to QMB in
// batches of 50: the channel program on QMA, its session through QMB's listener to the
// receiver there, the puts on QMB's target queue. Against it, a raw loopback stream of the same
// message segments, answered with 28 bytes after every 50th, between two threads. Rounds of
// both alternate; the figures are their medians in messages per second.
//
// It makes, starts, stops and deletes its own queue managers under the data root, so run it
// inside the test launcher:
//   tools/test-env build/stage /opt/gzr /var/gzr build/bench/channel_batch_bench
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_measure.h"
#include "bench_qmgr.h"
#include "bench_sockets.h"
#include "xk_config.h"
#include "xkm.h"

namespace {

using namespace bench;

constexpr int kMessages = 20000;
constexpr int kBatch = 50;
constexpr size_t kSegmentHeader = 28, kMessageHeader = 20, kTransmissionPrefix = 428;
constexpr size_t kSegment = kSegmentHeader + kMessageHeader + kTransmissionPrefix + kPairMessage;
constexpr size_t kAnswer = 28;

void must(const std::string& args, std::string* out = nullptr) {
  std::string text;
  if (control(args + " 2>&1", &text) != 0) {
    std::fprintf(stderr, "xkqm %s failed: %s\n", args.c_str(), text.c_str());
    std::exit(1);
  }
  if (out) *out = text;
}

// A connection to a queue manager of this machine.
class Connection {
 public:
  explicit Connection(const std::string& qmgr) {
    std::string name = blank(qmgr, 48);
    int32_t cc = 0, reason = 0;
    XKCONN(name.data(), &hconn_, &cc, &reason);
    check("XKCONN", cc, reason);
  }
  ~Connection() {
    int32_t cc = 0, reason = 0;
    XKDISC(&hconn_, &cc, &reason);
  }
  // Puts `count` transmission messages for `queue` on QMB to the transmission queue.
  void fill(const std::string& transmissionQueue, const std::string& queue, int count) {
    std::string message = "XQH ";
    message.append("\1\0\0\0", 4);
    message += blank(queue, 48) + blank("QMB", 48);
    XKMD embedded = XKMD_DEFAULT;
    embedded.persistence = XKPER_NOT_PERSISTENT;
    message.append(reinterpret_cast<const char*>(&embedded), 324);
    message.append(size_t(kPairMessage), 'm');
    XKOD od = XKOD_DEFAULT;
    std::memcpy(od.ObjectName, blank(transmissionQueue, 48).data(), 48);
    int32_t hobj = -1, cc = 0, reason = 0;
    XKOPEN(hconn_, &od, XKOO_OUTPUT, &hobj, &cc, &reason);
    check("XKOPEN", cc, reason);
    for (int i = 0; i < count; ++i) {
      XKMD md = XKMD_DEFAULT;
      std::memcpy(md.format, "XKXMIT  ", 8);
      XKPMO pmo = XKPMO_DEFAULT;
      pmo.options = XKPMO_NO_SYNCPOINT;
      XKPUT(hconn_, hobj, &md, &pmo, int32_t(message.size()), message.data(), &cc, &reason);
      check("XKPUT", cc, reason);
    }
    XKCLOSE(hconn_, &hobj, XKCO_NONE, &cc, &reason);
  }
  int32_t depth(const std::string& queue) {
    XKOD od = XKOD_DEFAULT;
    std::memcpy(od.ObjectName, blank(queue, 48).data(), 48);
    int32_t hobj = -1, cc = 0, reason = 0, value = -1, selector = XKIA_CURRENT_Q_DEPTH;
    XKOPEN(hconn_, &od, XKOO_INQUIRE, &hobj, &cc, &reason);
    check("XKOPEN", cc, reason);
    XKINQ(hconn_, hobj, 1, &selector, 1, &value, 0, nullptr, &cc, &reason);
    XKCLOSE(hconn_, &hobj, XKCO_NONE, &cc, &reason);
    return value;
  }

 private:
  int32_t hconn_ = -1;
};

// Messages per second of the channel program emptying a full transmission queue. A thread is
// connected to one queue manager at a time: QMB's target is watched from a thread of its own.
double channelRound(Connection& qma, int round) {
  const std::string target = "TARGET" + std::to_string(round);
  must("define QMB local " + target + " MAX_Q_DEPTH=" + std::to_string(kMessages));
  qma.fill("XQB", target, kMessages);
  std::fflush(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t channel = ::fork();
  if (channel == 0) {
    ::setenv("XKCHLLIB", XK_DATA_ROOT "/qmgrs/QMA", 1);
    ::freopen("/dev/null", "w", stdout);
    ::execl(XK_BIN_DIR "/runxkchl", "runxkchl", "-c", "QMA.TO.QMB", "-m", "QMA",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  double rate = 0;
  std::thread([&] {
    Connection qmb("QMB");
    while (qmb.depth(target) < kMessages) {
      int status = 0;
      if (::waitpid(channel, &status, WNOHANG) == channel) {
        std::fprintf(stderr, "the channel ended early (status %d)\n", status);
        std::exit(1);
      }
      ::usleep(1000);
    }
    rate = kMessages / secondsSince(start);
  }).join();
  int status = 0;
  ::waitpid(channel, &status, 0);  // ends after its disconnect interval
  return rate;
}

// Messages per second of the same segments over a bare loopback connection.
double rawRound() {
  uint16_t port = 0;
  int listener = listenLoopback(&port);
  std::thread receiver([listener] {
    int fd = ::accept(listener, nullptr, nullptr);
    noDelay(fd);
    std::vector<uint8_t> segment(kSegment), answer(kAnswer, 0);
    for (int i = 1; i <= kMessages; ++i) {
      if (!readAll(fd, segment.data(), segment.size())) std::exit(1);
      if (i % kBatch == 0 && !writeAll(fd, answer.data(), answer.size())) std::exit(1);
    }
    ::close(fd);
  });
  int fd = connectLoopback(port);
  std::vector<uint8_t> segment(kSegment, 's'), answer(kAnswer);
  const Clock::time_point start = Clock::now();
  for (int i = 1; i <= kMessages; ++i) {
    if (!writeAll(fd, segment.data(), segment.size())) std::exit(1);
    if (i % kBatch == 0 && !readAll(fd, answer.data(), answer.size())) std::exit(1);
  }
  const double rate = kMessages / secondsSince(start);
  receiver.join();
  ::close(fd);
  ::close(listener);
  return rate;
}

void removeQueueManagers() {
  for (const char* step : {"stop QMA", "stop QMB", "delete QMA", "delete QMB"})
    control(std::string(step) + " 2>/dev/null");
}

}  // namespace

int main() {
  removeQueueManagers();
  must("create QMA");
  must("create QMB");
  must("start QMA");
  std::string out;
  must("start QMB --listener", &out);
  // The second line is the listener's port.
  const std::string port = std::to_string(std::stoi(out.substr(out.find('\n') + 1)));
  must("channel QMB define QMA.TO.QMB ChannelType=3");
  must("channel QMA define QMA.TO.QMB ChannelType=1 TransmissionQueueName=XQB DiscInterval=1 "
       "BatchSize=50 'ConnectionName=localhost(" + port + ")'");
  must("define QMA local XQB USAGE=1 MAX_Q_DEPTH=" + std::to_string(kMessages));
  std::vector<double> channel, raw;
  {
    Connection qma("QMA");
    for (int round = 0; round < kRounds; ++round) {
      channel.push_back(channelRound(qma, round));
      raw.push_back(rawRound());
    }
  }
  const double c = median(channel), r = median(raw);
  std::printf("channel QMA to QMB, 1 KiB non-persistent, batch 50: %.0f messages/s\n", c);
  std::printf("raw loopback stream of the same segments:          %.0f messages/s\n", r);
  std::printf("ratio channel / raw rate: %.3f\n", c / r);
  removeQueueManagers();
  return 0;
}
