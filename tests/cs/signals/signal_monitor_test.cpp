// The asynchronous signal monitor: handlers run on the monitor thread, newest first.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>

#include <atomic>
#include <thread>

#include "cs/child_process.h"
#include "cs_control.h"
#include "return_codes.h"
#include "signal_monitor.h"
#include "startup.h"
#include "thread_block.h"
#include "thread_mutex.h"

namespace {

using xktest::exitedWith;
using xktest::inChild;

class SignalMonitor : public ::testing::Test {
 protected:
  void SetUp() override { xktest::prepareDataRoot(); }
};

// Only the monitor takes the asynchronous signals of a process that leaves them to the
// services: this thread blocks them, as every thread of the services does.
void startBlocking() {
  // The mask is set before the services start because new threads inherit the mask of their
  // creator. A thread left unblocked could be given a process-directed signal in place of the
  // monitor.
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  HSUBPOOL h{};
  CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == 0);
}

// Set only in the child processes, so each child starts from the zeros of the parent's copy and no
// test sees the counts of another.
std::atomic<int> handledSignal{0};
std::atomic<long> handledOnThread{0};
std::atomic<int> olderCalls{0};

void newerHandler(int32_t signal) {
  // The thread id is stored before the signal number: a waiter that sees the signal may then read
  // the id.
  handledOnThread = syscall(SYS_gettid);
  handledSignal = signal;
}
void olderHandler(int32_t) { ++olderCalls; }

// Polls for about five seconds, then compares once more, so a signal that never arrives fails the
// check and does not hang the child.
bool waitFor(const std::atomic<int>& value, int expected) {
  for (int i = 0; i < 5000 && value != expected; ++i) usleep(1000);
  return value == expected;
}

TEST_F(SignalMonitor, TerminatingSignalsReachTheLatestHandlerOnTheMonitorThread) {
  using Register = xecReturnCode (*)(xcsAsySignalHandler);
  struct Case {
    int signal;
    Register reg;
  } cases[] = {{SIGTERM, xcsRegisterSIGTERMhandler},
               {SIGINT, xcsRegisterSIGINThandler},
               {SIGHUP, xcsRegisterSIGHUPhandler},
               {SIGQUIT, xcsRegisterSIGQUIThandler}};
  for (const Case& c : cases) {
    int status = inChild([c] {
      startBlocking();
      CHILD_CHECK(c.reg(olderHandler) == 0);
      CHILD_CHECK(c.reg(newerHandler) == 0);
      CHILD_CHECK(c.reg(newerHandler) == 0);  // the same pair is held once
      // The signal goes to the process, not to a thread. This thread has it blocked, so it stays
      // pending until the monitor takes it.
      kill(getpid(), c.signal);
      CHILD_CHECK(waitFor(handledSignal, c.signal));
      CHILD_CHECK(handledOnThread != syscall(SYS_gettid));
      // The older handler was registered first and must not run: the newest one alone gets the
      // signal.
      CHILD_CHECK(olderCalls == 0);
      return 0;
    });
    EXPECT_TRUE(exitedWith(status, 0)) << "signal " << c.signal;
  }
}

TEST_F(SignalMonitor, WithoutAHandlerOfItsOwnTheProcessEndsWithTheSignalNumber) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    int status = inChild([signal] {
      startBlocking();
      kill(getpid(), signal);
      // Reached only while the monitor is ending the process. Should that not happen, the child
      // returns 0 and the parent's check for the signal number fails.
      sleep(10);
      return 0;
    });
    EXPECT_TRUE(exitedWith(status, signal)) << "signal " << signal;
  }
}

TEST_F(SignalMonitor, AnUnregisteredHandlerIsNoLongerCalled) {
  int status = inChild([] {
    startBlocking();
    CHILD_CHECK(xcsRegisterSIGTERMhandler(olderHandler) == 0);
    CHILD_CHECK(xcsRegisterSIGTERMhandler(newerHandler) == 0);
    // With the newer handler gone, the signal falls back to the older one. That handler only
    // counts, so handledSignal must still be 0.
    CHILD_CHECK(xcsUnregisterSIGTERMhandler(newerHandler) == 0);
    kill(getpid(), SIGTERM);
    CHILD_CHECK(waitFor(olderCalls, 1));
    CHILD_CHECK(handledSignal == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

void registeringHandler(int32_t signal) {
  // Runs on the monitor with its mutex held: registering again must not deadlock.
  xcsRegisterSIGHUPhandler(olderHandler);
  // Set after the registration, so that the test sends SIGHUP only once olderHandler is in place
  // for it.
  handledSignal = signal;
}

TEST_F(SignalMonitor, AHandlerMayRegisterFromInsideTheMonitor) {
  int status = inChild([] {
    startBlocking();
    CHILD_CHECK(xcsRegisterSIGINThandler(registeringHandler) == 0);
    kill(getpid(), SIGINT);
    CHILD_CHECK(waitFor(handledSignal, SIGINT));
    kill(getpid(), SIGHUP);
    CHILD_CHECK(waitFor(olderCalls, 1));
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

void appTermHandler(int) { handledSignal = SIGTERM; }

TEST_F(SignalMonitor, ApplicationsThatHandleSignalsThemselvesKeepThem) {
  int status = inChild([] {
    // Set before the services start, and startBlocking is not used here, so the application's own
    // SIGTERM action can run on an ordinary thread.
    setenv("UYL_APPL_HANDLE_SIGNALS", "1", 1);
    struct sigaction app {};
    app.sa_handler = appTermHandler;
    sigaction(SIGTERM, &app, nullptr);
    HSUBPOOL h{};
    CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == 0);
    CHILD_CHECK(CSCtrl->xihMonitor.tid == 0);  // nothing registered, no monitor
    kill(getpid(), SIGTERM);
    CHILD_CHECK(waitFor(handledSignal, SIGTERM));
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

std::atomic<int> childSignals{0};
void childHandler(int32_t) { ++childSignals; }

TEST_F(SignalMonitor, ASignalCaughtOnAnotherThreadIsOnlyHandedOnToTheMonitor) {
  int status = inChild([] {
    startBlocking();
    CHILD_CHECK(xcsRegisterSIGCHLDhandler(childHandler) == 0);
    // The second registration also returns 0, yet its handler is not called: olderCalls is still 0
    // at the end.
    CHILD_CHECK(xcsRegisterSIGCHLDhandler(olderHandler) == 0);  // one per process
    // Another thread holds the monitor's mutex: the action that catches SIGCHLD on this
    // thread must not wait for it.
    std::atomic<int> phase{0};
    std::thread holder([&] {
      // Holding the mutex keeps the monitor from calling childHandler until phase becomes 2, which
      // makes the two checks of childSignals below certain.
      CHILD_CHECK(xcsRequestThreadMutexSem(CSCtrl->xihMonitor.mutex, 1) == 0);
      phase = 1;
      while (phase != 2) usleep(1000);
      xcsReleaseThreadMutexSem(CSCtrl->xihMonitor.mutex);
    });
    CHILD_CHECK(waitFor(phase, 1));
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    pthread_sigmask(SIG_UNBLOCK, &chld, nullptr);
    // A signal that a thread sends to itself while unblocked is delivered before pthread_kill
    // returns, so the catching action has already run when childSignals is read.
    pthread_kill(pthread_self(), SIGCHLD);  // returns at once
    CHILD_CHECK(childSignals == 0);
    phase = 2;
    holder.join();
    CHILD_CHECK(waitFor(childSignals, 1));
    CHILD_CHECK(olderCalls == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

TEST_F(SignalMonitor, StoppingTheMonitorDropsEveryRegistration) {
  int status = inChild([] {
    startBlocking();
    CHILD_CHECK(xcsRegisterSIGTERMhandler(newerHandler) == 0);
    CHILD_CHECK(xehStopAsySignalMonitor() == 0);
    CHILD_CHECK(CSCtrl->xihMonitor.handlers == nullptr && CSCtrl->xihMonitor.tid == 0);
    // A second stop finds nothing to do and says so with a warning code, not an error.
    CHILD_CHECK(xehStopAsySignalMonitor() == xecL_W_ALREADY_DONE);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

// A stop that races with the monitor waking for another signal must never leave a SIGPWR
// to meet its default action, which would end the whole process.
TEST_F(SignalMonitor, StopsRacingOtherSignalsNeverEndTheProcess) {
  int status = inChild([] {
    startBlocking();
    CHILD_CHECK(xcsRegisterSIGTERMhandler(newerHandler) == 0);  // the monitor runs
    // The registration started the monitor; stopping it here lets each round below begin with a
    // start that returns 0.
    CHILD_CHECK(xehStopAsySignalMonitor() == 0);
    std::atomic<bool> done{false};
    std::thread waker([&] {
      while (!done) {
        // SIGCHLD is ignored by default, so the flood cannot itself end the process, even while no
        // monitor runs.
        kill(getpid(), SIGCHLD);
        sched_yield();
      }
    });
    // A single stop would rarely meet the race, hence 300 rounds. If a stray signal ended the
    // process, the parent would not see exit code 0.
    for (int round = 0; round < 300; ++round) {
      CHILD_CHECK(xehStartAsySignalMonitor() == 0);
      CHILD_CHECK(xehStopAsySignalMonitor() == 0);
    }
    done = true;
    waker.join();
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

}  // namespace
