// Recovery points, faults with and without recovery, and the nesting of saved signal actions.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "cs/child_process.h"
#include "cs_control.h"
#include "return_codes.h"
#include "signals.h"
#include "startup.h"
#include "thread_block.h"

namespace {

using xktest::exitedWith;
using xktest::inChild;

class Signals : public ::testing::Test {
 protected:
  void SetUp() override { xktest::prepareDataRoot(); }
};

void start() {
  HSUBPOOL h{};
  CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == 0);
}

// A real SIGSEGV: a write to a page without access (not a null pointer, which the
// undefined-behaviour sanitizer would stop first).
void fault() {
  // Mapped once and kept, so repeated calls in a process fault on the same page.
  static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

volatile sig_atomic_t appHandlerCalls = 0;
void appHandler(int) { appHandlerCalls = appHandlerCalls + 1; }
// Exits with 100 plus the signal, 111 for SIGSEGV, which the parent can tell from the 11 the
// services end with. _exit may be called from a signal handler; exit may not.
void appSegvHandler(int signal, siginfo_t*, void*) { _exit(100 + signal); }

void installApp(int signal) {
  struct sigaction a {};
  a.sa_handler = appHandler;
  sigaction(signal, &a, nullptr);
}

bool actionIsApp(int signal) {
  struct sigaction a {};
  sigaction(signal, nullptr, &a);
  return a.sa_handler == appHandler;
}

// The flag is tested first because sa_handler and sa_sigaction may share storage; the pointer is
// meaningful as a sigaction handler only with SA_SIGINFO set.
bool actionIsServices(int signal) {
  struct sigaction a {};
  sigaction(signal, nullptr, &a);
  return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == xehExceptionHandler;
}

TEST_F(Signals, AFaultInsideARecoveryPointReturnsToItWithTheFunctionStackRestored) {
  int status = inChild([] {
    start();
    XIHT* t = xihQueryThreadEntry();
    // The depth is set by hand to stand for entered functions. Pushing the point must record 3, so
    // that the fault at depth 7 brings 3 back.
    t->xihStackDepth = 3;  // three functions entered when the point is set
    sigjmp_buf point;
    // Volatile, because a local changed between saving the point and the jump back to it otherwise
    // has no defined value.
    volatile int returns = 0;
    // Passed twice: the first time with 0, which pushes the point and faults, then with another
    // value when the fault jumps back here.
    if (xehSAVE_RECOVERY_POINT(point) != 0) {
      returns = returns + 1;
    } else {
      CHILD_CHECK(xehPushRecoveryPoint(point) == 0);
      CHILD_CHECK(t->xihRecoveryLevel == 0);
      t->xihStackDepth = 7;  // deeper inside the protected work
      fault();
      CHILD_CHECK(false);
    }
    CHILD_CHECK(returns == 1);
    CHILD_CHECK(t->xihStackDepth == 3 && t->xihRecoveryLevel == -1);
    // The signal is released: a second fault inside a new point returns as well.
    if (xehSAVE_RECOVERY_POINT(point) == 0) {
      CHILD_CHECK(xehPushRecoveryPoint(point) == 0);
      fault();
    }
    // The fault used up its point: the level is back at -1, the value for no points, and popping
    // finds the stack empty.
    CHILD_CHECK(t->xihRecoveryLevel == -1);
    CHILD_CHECK(xehPopRecoveryPoint() == xecE_E_RECOVERY_STACK_EMPTY);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

// Levels count from -1, so nine points occupy 0 to 8. The refused tenth must leave those nine
// intact, which the nine successful pops show.
TEST_F(Signals, ATenthRecoveryPointIsRefused) {
  int status = inChild([] {
    start();
    sigjmp_buf points[10];
    for (int i = 0; i < 9; ++i) {
      // A value other than 0 here would mean an unexpected jump back; exit code 2 sets that apart.
      if (xehSAVE_RECOVERY_POINT(points[i]) != 0) _exit(2);
      CHILD_CHECK(xehPushRecoveryPoint(points[i]) == 0);
    }
    if (xehSAVE_RECOVERY_POINT(points[9]) != 0) _exit(2);
    CHILD_CHECK(xehPushRecoveryPoint(points[9]) == xecE_E_RECOVERY_STACK_FULL);
    for (int i = 0; i < 9; ++i) CHILD_CHECK(xehPopRecoveryPoint() == 0);
    CHILD_CHECK(xehPopRecoveryPoint() == xecE_E_RECOVERY_STACK_EMPTY);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

TEST_F(Signals, AFaultOutsideAnyRecoveryPointEndsTheProcessWithTheSignalNumber) {
  int status = inChild([] {
    start();
    fault();
    return 0;
  });
  // The process exits with the number 11 as its code; it is not killed by the signal, which
  // exitedWith would tell apart.
  EXPECT_TRUE(exitedWith(status, SIGSEGV));
  // The report was written from signal context into the process's report file.
  bool found = false;
  int n = 0;
  DIR* d = opendir(XK_DATA_ROOT "/errors");
  // A missing directory gives a null d; the loop then does not run, and the failure shows as no
  // report found.
  while (dirent* e = d ? readdir(d) : nullptr) {
    if (std::strstr(e->d_name, ".FDC") == nullptr) continue;
    std::ifstream in(std::string(XK_DATA_ROOT "/errors/") + e->d_name);
    std::stringstream text;
    text << in.rdbuf();
    bool probe = text.str().find("Probe Id          :- XC130006") != std::string::npos;
    // The first argument is the signal number, 11 for SIGSEGV, followed by b, the same number in
    // hexadecimal.
    bool signal = text.str().find("Arith1            :- 11 b") != std::string::npos;
    if (probe && signal) {
      found = true;
      // What any report shows: the description, the report itself on the function stack and
      // in the history, and the three areas of a fault, the signal context last.
      const std::string r = text.str();
      EXPECT_NE(r.find("Probe Description :- VDX6109: "), std::string::npos);
      // The two headings bound the function stack, so xcsPVDR is looked for between them and then
      // again, with its arrow, in the history.
      size_t stack = r.find("GZR Function Stack"), history = r.find("GZR Trace History");
      ASSERT_NE(stack, std::string::npos);
      ASSERT_NE(history, std::string::npos);
      EXPECT_NE(r.substr(stack, history - stack).find("xcsPVDR"), std::string::npos);
      EXPECT_NE(r.find("--> xcsPVDR", history), std::string::npos);
      size_t code = r.find("\nCode (siginfo_t) structure\n");
      size_t siCode = r.find("\nsi_code from siginfo\n");
      size_t context = r.find("\nSCP (ucontext_t) structure\n");
      EXPECT_TRUE(code != std::string::npos && siCode > code && context != std::string::npos &&
                  context > siCode);
    }
    ++n;
  }
  if (d) closedir(d);
  EXPECT_TRUE(found) << n << " report files";
  // And the error log has the report's two entries.
  std::ifstream log(XK_DATA_ROOT "/errors/VDXERR01.LOG");
  std::stringstream entries;
  entries << log.rdbuf();
  EXPECT_NE(entries.str().find("VDX6109: "), std::string::npos) << entries.str();
  EXPECT_NE(entries.str().find("VDX6183: "), std::string::npos) << entries.str();
}

TEST_F(Signals, AFaultIsPassedToTheApplicationsSavedActionWhenAskedTo) {
  int status = inChild([] {
    struct sigaction app {};
    app.sa_sigaction = appSegvHandler;
    app.sa_flags = SA_SIGINFO;
    // Installed before start(), so that the services find this action in place and save it as the
    // one to pass the fault on to.
    sigaction(SIGSEGV, &app, nullptr);
    setenv("UYL_PASS_ON_SYNC", "1", 1);
    start();
    fault();
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 100 + SIGSEGV));
}

TEST_F(Signals, AFaultInAThreadTheServicesNeverSawGoesToTheApplication) {
  int status = inChild([] {
    struct sigaction app {};
    app.sa_sigaction = appSegvHandler;
    app.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &app, nullptr);
    start();
    CHILD_CHECK(actionIsServices(SIGSEGV));
    // The fault must come from a new thread: the one that ran start() belongs to the services, and
    // a fault there would be theirs.
    std::thread([] {
      // Given a block but holding nothing: not one of the services' threads.
      CHILD_CHECK(xihQueryThreadEntry() != nullptr);
      fault();
    }).join();
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 100 + SIGSEGV));
}

TEST_F(Signals, AfterTheLastUntrapEachSignalGetsBackItsSavedAction) {
  int status = inChild([] {
    for (int s : {SIGFPE, SIGSEGV, SIGBUS}) installApp(s);
    // A private attribute word other than 0 whose low bits are not 8 traps the synchronous
    // signals for the whole process.
    HSUBPOOL h{};
    CHILD_CHECK(xcsInitialize(48, 0x0001, nullptr, nullptr, &h) == 0);
    CHILD_CHECK(CSCtrl->xihWholeProcessTrap == 1);
    for (int s : {SIGFPE, SIGSEGV, SIGBUS}) CHILD_CHECK(actionIsServices(s));
    // This is the only start of the services in the child, so ending it drops the last trap and
    // must give all three signals back to appHandler.
    CHILD_CHECK(xcsTerminate(h, 7) == 0);
    for (int s : {SIGFPE, SIGSEGV, SIGBUS}) CHILD_CHECK(actionIsApp(s));
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

TEST_F(Signals, SavesAndRestoresFromManyThreadsNeverGiveBackBeforeTheEnd) {
  int status = inChild([] {
    for (int s : {SIGFPE, SIGSEGV, SIGBUS}) installApp(s);
    start();
    std::vector<std::thread> threads;
    std::atomic<bool> wrong{false};
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        for (int n = 0; n < 2000; ++n) {
          uint32_t saved = 0;
          xcsSaveSigActionsF(&saved);
          xcsSaveSigActionsF(&saved);  // nested on the thread
          // Checked while other threads are restoring: a count that fell to its end too early
          // would show the application's action here.
          if (!actionIsServices(SIGSEGV)) wrong = true;
          // The inner restore must leave the trap in place, as the outer save still stands. Each
          // round makes two saves and two restores, so the threads end where they began.
          xcsRestoreSigActionsF();
          xcsRestoreSigActionsF();
        }
      });
    for (auto& t : threads) t.join();
    CHILD_CHECK(!wrong);
    CHILD_CHECK(actionIsServices(SIGSEGV));
    // The trap taken by start() outlasts the threads' balanced pairs; only this termination gives
    // the actions back.
    CHILD_CHECK(xcsTerminate(xcsIC_MINI_SUBPOOL, 7) == 0);
    for (int s : {SIGFPE, SIGSEGV, SIGBUS}) CHILD_CHECK(actionIsApp(s));
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

TEST_F(Signals, BlockingTheSignalsOfAThreadKeepsTheSynchronousOnesDeliverable) {
  int status = inChild([] {
    start();
    sigset_t old;
    CHILD_CHECK(xehBlockSignalsF(1, &old) == 0);
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    // SIGTERM stands for the asynchronous signals and SIGSEGV for the synchronous ones. A fault
    // whose signal is blocked ends the process at once on Linux, without reaching a handler, so
    // those must stay open.
    CHILD_CHECK(sigismember(&now, SIGTERM) && !sigismember(&now, SIGSEGV));
    CHILD_CHECK(xehUnblockSignalsF(1, &old) == 0);
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    CHILD_CHECK(!sigismember(&now, SIGTERM));
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

}  // namespace
