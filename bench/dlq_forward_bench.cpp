// Forwarding dead-letter messages with the handler, against a plain loop that gets each
// message and puts it on with XKPUT1 in a unit of work, in the same run; prints both and
// their ratio.
//
// It makes, starts, stops and deletes its own queue manager "BENCH" under the data root, so
// run it inside the test launcher:
//   tools/test-env build/stage /opt/gzr /var/gzr build/bench/dlq_forward_bench [COUNT]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "handler.h"
#include "xk_config.h"
#include "xkm.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kDlq = "SYSTEM.DEAD.LETTER.QUEUE";

int control(const std::string& args) {
  return std::system((std::string(XK_BIN_DIR) + "/xkqm " + args + " > /dev/null").c_str());
}

// Fills the whole field with blanks, then copies the value over the start without its terminating
// null. "BENCH" in a 48-byte name becomes 5 letters and 43 blanks; a value longer than the field
// is cut to N bytes.
template <size_t N>
void setField(char (&field)[N], const char* value) {
  std::memset(field, ' ', N);
  std::memcpy(field, value, std::min(N, std::strlen(value)));
}

int32_t connect() {
  char name[48];
  setField(name, "BENCH");
  int32_t hconn = -1, cc, reason;
  XKCONN(name, &hconn, &cc, &reason);
  if (cc == XKCC_FAILED) {
    std::fprintf(stderr, "connect failed: %d\n", reason);
    std::exit(1);
  }
  return hconn;
}

void fillDeadLetterQueue(int count) {
  int32_t hconn = connect();
  XKDLH h;
  // Blanks go in first, so character fields that are not set below hold padding. The numeric
  // fields must be set after this.
  std::memset(&h, ' ', sizeof h);
  std::memcpy(h.eyeCatcher, "DLH ", 4);
  h.version = 1;
  h.reason = 2053;
  setField(h.destinationQueueName, "PAY.IN");
  h.encoding = 546;
  std::vector<char> message(sizeof h + 256, 'd');
  // Each message is the header followed by 256 bytes of 'd'.
  std::memcpy(message.data(), &h, sizeof h);
  XKOD od = XKOD_DEFAULT;
  setField(od.ObjectName, kDlq);
  int32_t hobj = -1, cc, reason;
  XKOPEN(hconn, &od, XKOO_OUTPUT, &hobj, &cc, &reason);
  for (int i = 0; i < count; ++i) {
    XKMD md = XKMD_DEFAULT;
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_NO_SYNCPOINT;
    XKPUT(hconn, hobj, &md, &pmo, int32_t(message.size()), message.data(), &cc, &reason);
  }
  XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &reason);
  XKDISC(&hconn, &cc, &reason);
}

// Runs the handler in a forked child and times it from the fork to its exit, so its start and its
// reading of the rules count too.
double handlerSeconds() {
  char rules[] = "/tmp/dlq_forward_bench_rulesXXXXXX";
  // mkstemp replaces the X's in place; the later fopen and remove depend on the changed name.
  const int fd = ::mkstemp(rules);
  const char text[] = "WAIT(NO)\nACTION(FWD) FWDQ(HOLD) HEADER(NO)\n";
  if (fd < 0 || ::write(fd, text, sizeof text - 1) != ssize_t(sizeof text - 1)) std::exit(1);
  ::close(fd);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  // The child sets the variable in its own environment only. It leaves through _exit, so it
  // neither runs the parent's exit handlers nor flushes copied stdio buffers.
  if (pid == 0) {
    ::setenv("ZAZ_MSG", DLQ_MESSAGES, 1);
    FILE* in = std::fopen(rules, "r");
    FILE* err = std::fopen("/dev/null", "w");
    ::_exit(xk::dlq::runHandler({"", "BENCH"}, in, err));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::remove(rules);
  // Only a normal exit with 6 is accepted here; 0, another code or death by a signal ends the
  // benchmark before a ratio is printed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 6) {
    std::fprintf(stderr, "the handler ended with %d\n", status);
    std::exit(1);
  }
  return seconds;
}

double plainLoopSeconds(int count) {
  int32_t hconn = connect();
  XKOD od = XKOD_DEFAULT;
  setField(od.ObjectName, kDlq);
  int32_t hobj = -1, cc, reason;
  // Context is saved on this handle by each get, and the put below passes it on by naming the same
  // handle in contextReferenceHandle.
  XKOPEN(hconn, &od, XKOO_INPUT_AS_Q_DEF | XKOO_SAVE_ALL_CONTEXT, &hobj, &cc, &reason);
  std::vector<char> buffer(4096);
  // The clock starts after the connect and open, so only the message loop is timed.
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    XKMD md = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = XKGMO_SYNCPOINT;
    int32_t length = 0;
    XKGET(hconn, hobj, &md, &gmo, int32_t(buffer.size()), buffer.data(), &length, &cc, &reason);
    // Without this exit, a failed get would lead to a put of whatever the buffer held before.
    if (cc == XKCC_FAILED) break;
    XKOD target = XKOD_DEFAULT;
    setField(target.ObjectName, "HOLD");
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_SYNCPOINT | XKPMO_PASS_ALL_CONTEXT;
    pmo.contextReferenceHandle = hobj;
    // The put skips the header, as HEADER(NO) asks of the handler. For the messages made here, 256
    // bytes are left.
    XKPUT1(hconn, &target, &md, &pmo, length - int32_t(sizeof(XKDLH)),
           buffer.data() + sizeof(XKDLH), &cc, &reason);
    // One commit per message covers both the get and the put.
    XKCMIT(hconn, &cc, &reason);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &reason);
  XKDISC(&hconn, &cc, &reason);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  // HOLD collects the messages of both measurements, 20000 with the default count, so its depth
  // limit is raised as well as that of the dead-letter queue.
  if (control("create BENCH") != 0 || control("start BENCH") != 0 ||
      control("define BENCH local HOLD MAX_Q_DEPTH=999999999") != 0 ||
      control(std::string("alter BENCH local ") + kDlq + " MAX_Q_DEPTH=999999999") != 0) {
    std::fprintf(stderr, "could not set up the queue manager BENCH\n");
    return 1;
  }
  fillDeadLetterQueue(count);
  const double handler = handlerSeconds();
  // The handler's run uses up the first fill, so the plain loop gets its own, of the same count
  // and shape.
  fillDeadLetterQueue(count);
  const double plain = plainLoopSeconds(count);
  control("stop BENCH");
  control("delete BENCH");
  // A ratio above 1 means the handler took longer: 2.0 s against 1.6 s prints 1.25.
  std::printf("forward %d dead-letter messages: handler %.3f s, get and XKPUT1 loop %.3f s, "
              "ratio %.2f\n",
              count, handler, plain, handler / plain);
  return 0;
}
