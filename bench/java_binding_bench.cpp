// Put and get of 1 KiB messages from Java through the natives of libxkjbnd01, against the same
// calls from C on libxkm, in the same run, with 1 and 8 threads (each with its own
// connection); prints both and their ratio. The Java figure is the driver's own loop time, so
// the start of the virtual machine is not in it.
//
// It makes, starts, stops and deletes its own queue manager "JBENCH" under the data root, so
// run it inside the test launcher:
//   tools/test-env build/stage /opt/gzr /var/gzr build/bench/java_binding_bench [COUNT]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "xk_config.h"
#include "xkm.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kMessage = 1024;
constexpr const char* kQmgr = "JBENCH";

int control(const std::string& args) {
  return std::system((std::string(XK_BIN_DIR) + "/xkqm " + args + " > /dev/null").c_str());
}

void putGetLoop(int count) {
  char name[48] = {};
  std::memcpy(name, kQmgr, std::strlen(kQmgr));
  int32_t hconn = -1, hobj = -1, cc, reason;
  XKCONN(name, &hconn, &cc, &reason);
  XKOD od = XKOD_DEFAULT;
  std::memset(od.ObjectName, ' ', 48);
  std::memcpy(od.ObjectName, "SYSTEM.DEFAULT.LOCAL.QUEUE", 26);
  XKOPEN(hconn, &od, XKOO_OUTPUT | XKOO_INPUT_SHARED, &hobj, &cc, &reason);
  if (cc != XKCC_OK) {
    std::fprintf(stderr, "open failed: %d/%d\n", cc, reason);
    std::exit(1);
  }
  std::vector<char> message(kMessage, 'm'), buffer(kMessage);
  for (int i = 0; i < count; ++i) {
    XKMD md = XKMD_DEFAULT;
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_NO_SYNCPOINT;
    XKPUT(hconn, hobj, &md, &pmo, kMessage, message.data(), &cc, &reason);
    XKMD got = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = XKGMO_NO_SYNCPOINT | XKGMO_ACCEPT_TRUNCATED_MSG;
    int32_t length = 0;
    XKGET(hconn, hobj, &got, &gmo, kMessage, buffer.data(), &length, &cc, &reason);
  }
  XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &reason);
  XKDISC(&hconn, &cc, &reason);
}

// Microseconds per put and get pair, over all threads.
double fromC(int threads, int count) {
  std::vector<std::thread> all;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) all.emplace_back(putGetLoop, count);
  for (auto& t : all) t.join();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
         (double(threads) * count);
}

double fromJava(int threads, int count) {
  std::string command = std::string(XK_BENCH_JAVA) + " -XX:-UsePerfData -Dxk.qmgr=" + kQmgr +
                        " -Djava.library.path=" XK_LIB_DIR " -cp " XK_BENCH_CLASSES "/main:" +
                        XK_BENCH_CLASSES "/trace com.vyr.xk.test.Driver bench " +
                        std::to_string(threads) + " " + std::to_string(count);
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) std::exit(1);
  char line[256];
  double micros = 0;
  while (std::fgets(line, sizeof line, p)) std::sscanf(line, "MICROS %lf", &micros);
  if (::pclose(p) != 0 || micros <= 0) {
    std::fprintf(stderr, "the Java driver failed\n");
    std::exit(1);
  }
  return micros;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 5000;
  if (count <= 0) count = 5000;
  if (control(std::string("create ") + kQmgr) != 0 || control(std::string("start ") + kQmgr) != 0) {
    std::fprintf(stderr, "cannot create and start the queue manager %s\n", kQmgr);
    return 1;
  }
  fromC(1, count / 10 + 1);  // warm up
  for (int threads : {1, 8}) {
    double c = fromC(threads, count);
    double java = fromJava(threads, count);
    std::printf("%d thread(s), 1 KiB put+get: C on libxkm %.2f us, Java natives %.2f us per pair; "
                "ratio Java / C: %.2f\n", threads, c, java, java / c);
  }
  control(std::string("stop ") + kQmgr);
  control(std::string("delete ") + kQmgr);
  return 0;
}
