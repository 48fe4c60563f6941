// Building the gateway request for a 64 KiB form of 1000 fields (the interface's configuration
// set: parse, decode, sort; then the request's descriptor and data) against one scan of the
// same body. Figures are per form.
// Then Post of a 1 KiB form against a running stand-in, reached as a client through its
// listener, with a responder thread answering each request on a connection of its own; its
// baselines, in the same run and against the same responder, are the bare queuing calls for
// the same request and reply messages: XKPUT1 and XKGET on a connection held open, and the same
// two with the connect, open, close and disconnect that Post makes around them.
// Run it inside the test launcher (it makes the queue manager QM1 under the data root):
//   tools/test-env build/stage /opt/gzr /var/gzr build/bench/wzn_form_bench
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "backend_exchange.h"
#include "bench_measure.h"
#include "configuration_set.h"
#include "form_request.h"
#include "web_interface.h"
#include "xk_config.h"
#include "xk_gateway.h"
#include "xki.h"
#include "xko.h"
#include "xkrc.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile unsigned long sink;

class BodyInterface : public WebInterface {
 public:
  explicit BodyInterface(const std::string& body) {
    inputBuffer_ = const_cast<char*>(body.c_str());
    inputLength_ = body.size() + 1;
    configurationSet_ = new ConfigurationSet(this);
  }
  ~BodyInterface() override { delete configurationSet_; }
  char* InterfaceType() override { return const_cast<char*>("BENCH"); }
  long write_header(const char*, const char*) override { return 1; }
  long write_text(const char*, long) override { return 1; }
  long write_text(const int) override { return 1; }
  long CacheContext(Cache*, const char*) override { return 1; }
  long LogError(char*) override { return 1; }
};

// 1000 fields of 64 bytes each (about 64 KiB with the separators), with escapes and blanks.
std::string formBody() {
  std::string body;
  for (int i = 0; i < 1000; ++i) {
    std::string field = "field" + std::to_string(i) + "=value+with%20escapes%2Fand+words+";
    field.resize(64, char('a' + i % 26));
    body += (i ? "&" : "") + field;
  }
  return body;
}

template <typename F>
double microsPerRound(long rounds, F f) {
  auto start = Clock::now();
  for (long i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / double(rounds);
}

// ---- Post against the stand-in ----

constexpr int kExchanges = 200;
const std::string kReply = "Content-type:text/plain\n\nanswered";

bool run(const std::string& args, std::string* out = nullptr) {
  std::string command = std::string(XK_BIN_DIR) + "/xkqm " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  char line[256];
  std::string text;
  while (fgets(line, sizeof line, p)) text += line;
  if (out) *out = text;
  return pclose(p) == 0;
}

// QM1 with its listener, the request and reply queues, and the client pointed at it.
bool startQueueManager() {
  std::string out;
  if (!run("create QM1") || !run("start QM1 --listener", &out)) return false;
  size_t second = out.find('\n');
  if (second == std::string::npos) return false;
  std::string server = "SYSTEM.DEF.SVRCONN/TCP/127.0.0.1(" +
                       std::to_string(atoi(out.c_str() + second + 1)) + ")";
  setenv("XKSERVER", server.c_str(), 1);
  return run("alter QM1 qmgr CHANNEL_AUTO_DEF=1") && run("define QM1 local REQ") &&
         run("define QM1 local REPLY");
}

void setName(char* field, const char* name) {
  memset(field, 0, XK_Q_NAME_LENGTH);
  memcpy(field, name, strlen(name));
}

// Answers every request of REQ on its reply queue until told to stop.
class Responder {
 public:
  Responder() : thread_([this] { serve(); }) {}
  ~Responder() {
    stop_ = true;
    thread_.join();
  }

 private:
  void serve() {
    char qmgr[XK_Q_MGR_NAME_LENGTH] = "QM1";
    int32_t hconn = 0, hobj = 0, cc = 0, rc = 0;
    XKCONN(qmgr, &hconn, &cc, &rc);
    XKOD od = XKOD_DEFAULT;
    setName(od.ObjectName, "REQ");
    XKOPEN(hconn, &od, XKOO_INPUT_SHARED, &hobj, &cc, &rc);
    std::vector<char> buffer(70000);
    while (!stop_ && (cc != 2 || rc == XKRC_NO_MSG_AVAILABLE)) {
      XKMD request;
      wznbackend::getRequest(hconn, hobj, 200, &request, buffer, &cc, &rc);
      if (cc != 2) wznbackend::putReply(hconn, request, 2, nullptr, kReply, &cc, &rc);
    }
    XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &rc);
    XKDISC(&hconn, &cc, &rc);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The bare calls of one exchange: the request as Post builds it, put to REQ, and its reply got
// from REPLY by correlation identifier. connectEach: connect, open, close and disconnect too.
class BareExchange {
 public:
  BareExchange(const std::string& body, bool connectEach) : connectEach_(connectEach) {
    BodyInterface wi(body);
    formRequest request(wi);
    request.Initialize();
    descriptor_ = *request.messageDescriptor();
    data_.assign(request.messageData(), request.messageLength());
    if (!connectEach_) connect();
  }
  ~BareExchange() {
    if (!connectEach_) disconnect();
  }
  bool once() {
    if (connectEach_) connect();
    XKMD md = descriptor_;
    XKOD target = XKOD_DEFAULT;
    setName(target.ObjectName, "REQ");
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_NO_SYNCPOINT;
    int32_t cc = 0, rc = 0, length = 0;
    XKPUT1(hconn_, &target, &md, &pmo, int32_t(data_.size()), data_.data(), &cc, &rc);
    XKMD reply = XKMD_DEFAULT;
    memcpy(reply.correlationId, md.messageId, sizeof reply.correlationId);
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = 0x4005;
    gmo.waitInterval = 5000;
    char buffer[16384];
    if (cc == 0) XKGET(hconn_, hobj_, &reply, &gmo, sizeof buffer, buffer, &length, &cc, &rc);
    if (connectEach_) disconnect();
    return cc == 0;
  }

 private:
  void connect() {
    char qmgr[XK_Q_MGR_NAME_LENGTH] = "QM1";
    int32_t cc = 0, rc = 0;
    XKCONN(qmgr, &hconn_, &cc, &rc);
    XKOD od = XKOD_DEFAULT;
    setName(od.ObjectName, "REPLY");
    XKOPEN(hconn_, &od, 0x2002, &hobj_, &cc, &rc);
  }
  void disconnect() {
    int32_t cc = 0, rc = 0;
    XKCLOSE(hconn_, &hobj_, XKCO_NONE, &cc, &rc);
    XKDISC(&hconn_, &cc, &rc);
  }
  bool connectEach_;
  XKMD descriptor_;
  std::string data_;
  int32_t hconn_ = 0, hobj_ = 0;
};

class ReplyInterface : public BodyInterface {
 public:
  using BodyInterface::BodyInterface;
  using BodyInterface::write_text;
  long write_text(const char* text, long length) override {
    written += length ? size_t(length) : strlen(text);
    return 1;
  }
  size_t written = 0;
};

// Microseconds per exchange, medians of rounds alternating Post and its baselines.
void measurePost() {
  std::string dir = XK_DATA_ROOT "/wzn-bench";
  mkdir(dir.c_str(), 0700);
  if (chdir(dir.c_str()) != 0 || !startQueueManager()) {
    printf("Post: the queue manager did not start\n");
    return;
  }
  FILE* ini = fopen("wzn.ini", "w");
  fputs("XKIGwQueueManager QM1\nXKIGwQueue REQ\nXKIGwReplyQueue REPLY\n"
        "XKIGwWaitInterval 5000\nXKIGwContext None\n", ini);
  fclose(ini);
  std::string body;
  for (int i = 0; body.size() < 1024; ++i) body += (i ? "&f" : "f") + std::to_string(i) + "=value+" + std::to_string(i);
  bool complete = true;
  {
    Responder responder;
    std::vector<double> post, held, each;
    for (int round = 0; round < bench::kRounds; ++round) {
      auto start = bench::Clock::now();
      for (int i = 0; i < kExchanges; ++i) {
        ReplyInterface wi(body);
        XK_Gateway gateway(wi);
        gateway.Post();
        complete = complete && wi.written == strlen("answered");
      }
      post.push_back(bench::secondsSince(start) * 1e6 / kExchanges);
      for (auto [connectEach, figures] : {std::pair{false, &held}, std::pair{true, &each}}) {
        BareExchange bare(body, connectEach);
        start = bench::Clock::now();
        for (int i = 0; i < kExchanges; ++i) complete = bare.once() && complete;
        figures->push_back(bench::secondsSince(start) * 1e6 / kExchanges);
      }
    }
    printf("Post of a %zu-byte form:                  %10.1f us\n", body.size(), bench::median(post));
    printf("XKPUT1+XKGET, connection held:            %10.1f us\n", bench::median(held));
    printf("XKCONN+XKOPEN+XKPUT1+XKGET+XKCLOSE+XKDISC: %10.1f us\n", bench::median(each));
    printf("ratio Post/put1+get:               %10.2f\n", bench::median(post) / bench::median(held));
    printf("ratio Post/connect+put1+get+disc:  %10.2f\n", bench::median(post) / bench::median(each));
  }
  if (!complete) printf("Post: not every exchange was answered\n");
  run("stop QM1");
}

}  // namespace

int main() {
  unsetenv("WZN_TRACE");
  std::string body = formBody();
  const long rounds = 300;
  double scan = microsPerRound(rounds * 20, [&] {
    unsigned long separators = 0;
    for (char c : body) separators += c == '&' || c == '%';
    sink = separators;
  });
  double build = microsPerRound(rounds, [&] {
    BodyInterface wi(body);
    formRequest request(wi);
    request.Initialize();
    sink = request.messageLength();
  });
  printf("form of %zu bytes, %lu fields\n", body.size(),
         BodyInterface(body).getConfigurationSet()->formFields().size());
  printf("one scan of the body:      %10.2f us\n", scan);
  printf("building the request:       %10.2f us\n", build);
  printf("ratio request/scan:        %10.1f\n", build / scan);
  measurePost();
  return 0;
}
