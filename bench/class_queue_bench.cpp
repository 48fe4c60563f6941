// Non-persistent put+get pairs of 1 KiB through the class library's queue objects, against
// XKPUT and XKGET of the same messages through the same client: one thread, then 8 threads
// with a queue manager object and a queue each (the queue class lock spans every put, so the
// threads meet there). Rounds of both alternate and the figures are their medians.
//
// Both reach the queue manager through libxkic, TCP, the listener program and the client-call
// server. It makes, starts (with its listener), stops and deletes its own queue manager
// "FJOBENCH" under the data root, so run it inside the test launcher:
//   tools/test-env build/stage /opt/gzr /var/gzr build/bench/class_queue_bench
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_measure.h"
#include "bench_qmgr.h"
#include "fjoc.h"
#include "xk_config.h"
#include "xki.h"
#include "xko.h"

namespace {

using namespace bench;

constexpr const char* kQmgr = "FJOBENCH";
constexpr int kThreads = 8;
constexpr int kPairsPerThread = 3000;

std::string queueName(int n) { return "FJOBENCH.Q" + std::to_string(n); }

[[noreturn]] void fail(const char* what, long cc, long reason) {
  std::fprintf(stderr, "%s failed: %ld/%ld\n", what, cc, reason);
  std::exit(1);
}

// One queue manager object and its queue, open for output and input.
struct ClassClient {
  FjoQueueManager manager{kQmgr};
  FjoQueue queue;
  FjoMessage message, got;
  FjoPutMessageOptions put;
  FjoGetMessageOptions3 get;
  explicit ClassClient(int n) : queue(queueName(n).c_str()) {
    queue.setConnectionReference(&manager);
    queue.setOpenOptions(XKOO_OUTPUT | XKOO_INPUT_SHARED);
    if (!queue.open()) fail("FjoQueue::open", queue.completionCode(), queue.reasonCode());
    std::vector<char> data(kPairMessage, 'm');
    message.write(kPairMessage, data.data());
    message.descriptor().persistence = 0;
    put.options().options = XKPMO_NO_SYNCPOINT;
    get.options().options = XKGMO_NO_SYNCPOINT;
    get.options().matchOptions = XKMO_NONE;
  }
  void pairs(int count) {
    for (int i = 0; i < count; ++i) {
      if (!queue.put(message, put)) fail("FjoQueue::put", queue.completionCode(), queue.reasonCode());
      if (!queue.get(got, get) || got.messageLength() != unsigned(kPairMessage))
        fail("FjoQueue::get", queue.completionCode(), queue.reasonCode());
    }
  }
};

// The same through the queuing calls.
struct CallClient {
  int32_t hconn = -1, hobj = -1;
  explicit CallClient(int n) {
    char name[48];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, kQmgr, std::strlen(kQmgr));
    int32_t cc, reason;
    XKCONN(name, &hconn, &cc, &reason);
    if (cc != XKCC_OK) fail("XKCONN", cc, reason);
    XKOD od = XKOD_DEFAULT;
    std::memset(od.ObjectName, ' ', 48);
    std::string q = queueName(n);
    std::memcpy(od.ObjectName, q.data(), q.size());
    XKOPEN(hconn, &od, XKOO_OUTPUT | XKOO_INPUT_SHARED, &hobj, &cc, &reason);
    if (cc != XKCC_OK) fail("XKOPEN", cc, reason);
  }
  ~CallClient() {
    int32_t cc, reason;
    XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &reason);
    XKDISC(&hconn, &cc, &reason);
  }
  void pairs(int count) {
    std::vector<char> message(kPairMessage, 'm'), buffer(kPairMessage);
    int32_t cc, reason;
    for (int i = 0; i < count; ++i) {
      XKMD md = XKMD_DEFAULT;
      md.version = XKMD_VERSION_2;
      md.persistence = 0;
      XKPMO pmo = XKPMO_DEFAULT;
      pmo.options = XKPMO_NO_SYNCPOINT;
      XKPUT(hconn, hobj, &md, &pmo, kPairMessage, message.data(), &cc, &reason);
      if (cc != XKCC_OK) fail("XKPUT", cc, reason);
      XKMD got = XKMD_DEFAULT;
      got.version = XKMD_VERSION_2;
      XKGMO gmo = XKGMO_DEFAULT;
      gmo.version = XKGMO_VERSION_3;
      gmo.options = XKGMO_NO_SYNCPOINT;
      int32_t length = 0;
      XKGET(hconn, hobj, &got, &gmo, kPairMessage, buffer.data(), &length, &cc, &reason);
      if (cc != XKCC_OK || length != kPairMessage) fail("XKGET", cc, reason);
    }
  }
};

// Microseconds per pair on one thread, over rounds alternating with the other kind.
template <class Client>
double microsPerPair(Client& c) {
  auto start = Clock::now();
  c.pairs(kSinglePairs);
  return secondsSince(start) / kSinglePairs * 1e6;
}

template <class Client>
double pairsPerSecond() {
  return aggregate(kThreads, kPairsPerThread, [](int t) {
    auto c = std::make_shared<Client>(t);
    return [c](int n) { c->pairs(n); };
  });
}

}  // namespace

int main() {
  if (!startWithListener(kQmgr)) return 1;
  for (int q = 0; q < kThreads; ++q) {
    if (control(std::string("define ") + kQmgr + " local " + queueName(q)) != 0) {
      std::fprintf(stderr, "cannot define %s\n", queueName(q).c_str());
      return 1;
    }
  }
  std::vector<double> classOne, callOne, classMany, callMany;
  // One thread: each kind on a thread of its own (a thread has one connection per queue manager).
  std::thread([&] {
    ClassClient c(0);
    c.pairs(kSinglePairs / 10);  // warm up
    for (int r = 0; r < kRounds; ++r) {
      classOne.push_back(microsPerPair(c));
      std::thread([&] {
        CallClient raw(1);
        if (r == 0) raw.pairs(kSinglePairs / 10);
        callOne.push_back(microsPerPair(raw));
      }).join();
    }
  }).join();
  for (int r = 0; r < kRounds; ++r) {
    classMany.push_back(pairsPerSecond<ClassClient>());
    callMany.push_back(pairsPerSecond<CallClient>());
  }
  control(std::string("stop ") + kQmgr);
  control(std::string("delete ") + kQmgr);

  std::printf("1 thread: classes %.2f us per pair, queuing calls %.2f us\n", median(classOne),
              median(callOne));
  std::printf("%d threads, a queue manager object and a queue each: classes %.0f pairs/s, "
              "queuing calls %.0f pairs/s\n",
              kThreads, median(classMany), median(callMany));
  std::printf("ratio classes / queuing calls time, 1 thread: %.3f\n", median(classOne) / median(callOne));
  std::printf("ratio classes / queuing calls aggregate, %d threads: %.3f\n", kThreads,
              median(classMany) / median(callMany));
  return 0;
}
