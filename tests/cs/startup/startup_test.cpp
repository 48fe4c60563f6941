// Start-up and termination of the services for the private and client kinds.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/sem.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>

#include "cs/child_process.h"
#include "cs_control.h"
#include "return_codes.h"
#include "stanza_file.h"
#include "startup.h"
#include "thread_block.h"

namespace {

using xktest::exitedWith;
using xktest::inChild;

// Only the data root is prepared here. The services run in child processes, so their global state
// and signal handlers end with each child.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override { xktest::prepareDataRoot(); }
};

// Linux keeps one entry per thread under /proc/self/task; the entries that start with a dot are no
// threads.
int threadsInProcess() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Threads that have let go of everything may take a moment to leave the task list.
bool threadsSettleAt(int expected) {
  // Looks up to 2000 times with a pause of 1 ms, so a wrong count is reported after about two
  // seconds.
  for (int i = 0; i < 2000; ++i) {
    if (threadsInProcess() == expected) return true;
    usleep(1000);
  }
  return false;
}

// Does nothing; the tests only need an address by which to recognise the application's handler.
void appHandler(int) {}

struct sigaction actionOf(int signal) {
  struct sigaction a {};
  // With no new action given, sigaction only reads the current one.
  sigaction(signal, nullptr, &a);
  return a;
}

// The flag is compared as well, because both forms of handler may share the same storage and the
// address alone does not tell which form is installed.
bool sameHandler(const struct sigaction& a, const struct sigaction& b) {
  return a.sa_handler == b.sa_handler && (a.sa_flags & SA_SIGINFO) == (b.sa_flags & SA_SIGINFO);
}

// Runs the same sequence for the private kind, 0, and the client kind, 0x800: two starts, two
// ends, an end too many, and a new start.
TEST_F(Startup, PrivateAndClientConnectionsAreCountedAndTheLastOneEndsTheServices) {
  for (uint16_t attributes : {uint16_t(0), uint16_t(0x800)}) {
    int status = inChild([attributes] {
      HSUBPOOL h1{}, h2{};
      CHILD_CHECK(xcsInitialize(48, attributes, nullptr, nullptr, &h1) == 0);
      CHILD_CHECK(xcsSameSubpool(h1, xcsIC_MINI_SUBPOOL));
      CHILD_CHECK(CSCtrl != nullptr && CSCtrl->xihServicesUp == 1);
      CHILD_CHECK(std::memcmp(CSCtrl->xihEyeCatcher, "XIH ", 4) == 0);
      CHILD_CHECK(CSCtrl->xihPid == uint32_t(getpid()) && CSCtrl->xihThreaded == 1);
      CHILD_CHECK(std::strcmp(CSCtrl->xihMiniPrefix, XK_DATA_ROOT) == 0);
      CHILD_CHECK(xcsInitialize(48, attributes, nullptr, "/elsewhere", &h2) == 0);
      CHILD_CHECK(CSCtrl->xihAllInitsCount == 2);
      // Connections are counted for the thread as well as for the process; both are 2 here since
      // one thread made them.
      CHILD_CHECK(xihQueryThreadEntry()->xihConnectionCount == 2);
      // The mini handle makes any option an end of the mini subpool.
      CHILD_CHECK(xcsTerminate(h1, 99) == 0);
      CHILD_CHECK(CSCtrl->xihServicesUp == 1 && CSCtrl->xihAllInitsCount == 1);
      CHILD_CHECK(xcsTerminate(h2, 4) == 0);
      // The last end marks the services as down but keeps the block, whereas the thread's entry is
      // gone.
      CHILD_CHECK(CSCtrl != nullptr && CSCtrl->xihServicesUp == 0);
      CHILD_CHECK(xihQueryThreadEntry() == nullptr);
      CHILD_CHECK(xcsTerminate(h2, 7) == xecC_E_NOT_INIT);
      // Started again on the kept block.
      CHILD_CHECK(xcsInitialize(48, attributes, nullptr, nullptr, &h1) == 0);
      CHILD_CHECK(xcsTerminate(h1, 7) == 0 && CSCtrl->xihServicesUp == 0);
      return 0;
    });
    EXPECT_TRUE(exitedWith(status, 0)) << "attributes " << attributes;
  }
}

TEST_F(Startup, KindsThatCannotBeOpenedFailWithoutLeavingTheServicesUp) {
  struct Case {
    uint16_t option, attributes;
    xecReturnCode rc;
  } cases[] = {
      {48, 0x1800, xecI_S_FAIL},  // combination of kinds
      {48, 0x8000, xecI_S_FAIL},  // no such kind
      {48, 0x4107, xecI_S_FAIL},  // shared: no shared-memory sets in this library
      {32, 0x2000, xecI_S_FAIL},
      {64, 0, xecI_S_NOT_INIT},   // attach to a handle this process is not connected to
  };
  for (const Case& c : cases) {
    int status = inChild([c] {
      // The attach case reads the handle as input, so it needs a value that names a subpool this
      // process has not joined.
      HSUBPOOL h = xcsIC_SYSTEM_SUBPOOL;
      CHILD_CHECK(xcsInitialize(c.option, c.attributes, "QM1", nullptr, &h) == c.rc);
      // A refusal may come before or after the control block is made, so both outcomes pass as
      // long as the services are down.
      CHILD_CHECK(CSCtrl == nullptr || CSCtrl->xihServicesUp == 0);
      CHILD_CHECK(threadsSettleAt(1));
      return 0;
    });
    EXPECT_TRUE(exitedWith(status, 0)) << "attributes " << c.attributes;
  }
}

// Two connections are opened first, so that a refused call which still took one away would show in
// the count.
TEST_F(Startup, QuiesceAndDestroyWithoutASubpoolAreRefusedAndChangeNothing) {
  int status = inChild([] {
    HSUBPOOL h{};
    CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == 0);
    CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == 0);
    CHILD_CHECK(xcsTerminate(xcsIC_NULL_SUBPOOL, 8) == xecI_E_INVALID_ACTION);
    CHILD_CHECK(xcsTerminate(xcsIC_NULL_SUBPOOL, 6) == xecI_S_INVALID_SCOPE);
    CHILD_CHECK(xcsTerminate(xcsIC_NULL_SUBPOOL, 3) == xecI_S_INVALID_SCOPE);
    CHILD_CHECK(CSCtrl->xihServicesUp == 1 && CSCtrl->xihAllInitsCount == 2);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

// Each round makes one step fail, then compares the signal handlers, the control block and the
// number of threads with the state before the start.
TEST_F(Startup, AFailureAtEachStepUndoesEveryCompletedStep) {
  using xk::StartupStep;
  for (StartupStep step : {StartupStep::processVariables, StartupStep::threadLayer,
                           StartupStep::semopSignal, StartupStep::trace,
                           StartupStep::exceptionHandling, StartupStep::conversion}) {
    int status = inChild([step] {
      struct sigaction app {};
      app.sa_handler = appHandler;
      // The application's handlers go in before the start, so there is something definite to be
      // given back afterwards.
      for (int s : {SIGALRM, SIGSEGV, SIGFPE, SIGBUS}) sigaction(s, &app, nullptr);
      xk::failStartupStepForTest = step;
      HSUBPOOL h{};
      xecReturnCode rc = xcsInitialize(48, 0, nullptr, nullptr, &h);
      // A failure in the process variables has a code of its own; the other steps tried here all
      // report the general failure.
      CHILD_CHECK(rc == (step == StartupStep::processVariables ? xecS_E_NONE : xecI_S_FAIL));
      CHILD_CHECK(CSCtrl == nullptr);
      for (int s : {SIGALRM, SIGSEGV, SIGFPE, SIGBUS}) CHILD_CHECK(sameHandler(actionOf(s), app));
      CHILD_CHECK(threadsSettleAt(1));  // no monitor left running
      xk::failStartupStepForTest = StartupStep::none;
      // Starting again in the same process shows that the undone steps left nothing that blocks a
      // second try.
      CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == 0);
      CHILD_CHECK(xcsTerminate(h, 7) == 0);
      for (int s : {SIGALRM, SIGSEGV, SIGFPE, SIGBUS}) CHILD_CHECK(sameHandler(actionOf(s), app));
      return 0;
    });
    EXPECT_TRUE(exitedWith(status, 0)) << "step " << int(step);
  }
}

TEST_F(Startup, AForkedChildStartsAfreshAfterClearOrByItself) {
  for (bool clearFirst : {true, false}) {
    int status = inChild([clearFirst] {
      HSUBPOOL h{};
      CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == 0);
      uint32_t parentPid = CSCtrl->xihPid;
      int grandchild = inChild([&] {
        // fork hands down the control block with the parent's pid in it. In the round without the
        // clear, xcsInitialize has to deal with that block by itself.
        CHILD_CHECK(CSCtrl != nullptr && CSCtrl->xihPid == parentPid);
        if (clearFirst) {
          CHILD_CHECK(xcsClearCS() == 0 && CSCtrl == nullptr);
        }
        HSUBPOOL c{};
        CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &c) == 0);
        // A count of 1 and not 2 shows that the inherited connection was not carried over.
        CHILD_CHECK(CSCtrl->xihPid == uint32_t(getpid()) && CSCtrl->xihAllInitsCount == 1);
        CHILD_CHECK(xihQueryThreadEntry()->xihTid == 1);
        CHILD_CHECK(threadsSettleAt(2));  // its own signal monitor
        CHILD_CHECK(xcsTerminate(c, 7) == 0 && CSCtrl->xihServicesUp == 0);
        CHILD_CHECK(threadsSettleAt(1));
        return 0;
      });
      CHILD_CHECK(exitedWith(grandchild, 0));
      // The parent's own connection still ends normally after the grandchild has started and ended
      // its services.
      CHILD_CHECK(xcsTerminate(h, 7) == 0);
      return 0;
    });
    EXPECT_TRUE(exitedWith(status, 0)) << (clearFirst ? "after xcsClearCS" : "detected");
  }
}

TEST_F(Startup, ALoginNameLongerThanTheFieldIsCutToFit) {
  int status = inChild([] {
    // A private mount namespace of this child, with a user database of one long name.
    CHILD_CHECK(unshare(CLONE_NEWNS) == 0);
    // Made private for the whole tree, so that the mount over the user database does not spread
    // beyond this child. Both calls need root.
    CHILD_CHECK(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
    std::string file = std::string(XK_DATA_ROOT) + "/passwd";
    // The entry carries the uid of this process, so a lookup of its user finds the long name.
    std::ofstream(file) << "averylongloginname:x:" << getuid() << ":0::/:/bin/sh\n";
    CHILD_CHECK(mount(file.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0);
    HSUBPOOL h{};
    CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == 0);
    // "averylongloginname" has 18 characters, and the first 8 are kept. The comparison goes by
    // length and does not expect a terminator.
    CHILD_CHECK(std::memcmp(CSCtrl->xihUserName, "averylon", 8) == 0);
    CHILD_CHECK(xcsTerminate(h, 7) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

// Tries a relative name and then an absolute one that does not exist. Both starts must fail, and
// neither may leave a connection counted.
TEST_F(Startup, AServiceModuleMustBeNamedByAnAbsolutePath) {
  int status = inChild([] {
    setenv("VDX_SERVICE_MODULE", "libservice.so", 1);
    HSUBPOOL h{};
    CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == xecU_S_LOAD_FAILED);
    CHILD_CHECK(CSCtrl->xihServicesUp == 0 && CSCtrl->xihAllInitsCount == 0);
    setenv("VDX_SERVICE_MODULE", "/nowhere/libservice.so", 1);
    CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) != 0);
    CHILD_CHECK(CSCtrl->xihServicesUp == 0 && CSCtrl->xihAllInitsCount == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

TEST_F(Startup, OnlyTheExactValueOnTurnsTheBlockScanOn) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"ON", true}, {"on", false}, {"OFF", false}, {nullptr, false}};
  for (const Case& c : cases) {
    int status = inChild([c] {
      // The null case leaves the variable alone, which tests the default.
      if (c.value) setenv("VDX_SCAN_MEMORY_BLOCKS", c.value, 1);
      HSUBPOOL h{};
      CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == 0);
      CHILD_CHECK(((CSCtrl->xihFlags & xihFLAG_SCAN_MEMORY_BLOCKS) != 0) == c.on);
      return 0;
    });
    EXPECT_TRUE(exitedWith(status, 0)) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(Startup, TheSemopInterruptSignalCanBeOverriddenAndIsGivenBackAtTheEnd) {
  int status = inChild([] {
    // Signal 12 is SIGUSR2 on the usual Linux platforms, which the check of SemopSig2Use confirms.
    setenv("UYL_SIGNAL_OVERRIDE", "12", 1);
    struct sigaction app {};
    app.sa_handler = appHandler;
    sigaction(SIGUSR2, &app, nullptr);
    HSUBPOOL h{};
    CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == 0);
    CHILD_CHECK(SemopSig2Use == SIGUSR2);
    // The application's handler was installed without this flag, so its presence shows that the
    // services have put in their own.
    CHILD_CHECK((actionOf(SIGUSR2).sa_flags & SA_SIGINFO) != 0);
    CHILD_CHECK(xcsTerminate(h, 7) == 0);
    CHILD_CHECK(sameHandler(actionOf(SIGUSR2), app));
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

TEST_F(Startup, TheSubpoolsLockIsASemaphoreSetThatOnlyOwnerAndGroupMayUse) {
  int status = inChild([] {
    HSUBPOOL h{};
    CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == 0);
    semid_ds ds{};
    CHILD_CHECK(semctl(int(CSCtrl->xihSubpoolsLockId), 0, IPC_STAT, &ds) == 0);
    // Mode 0660 gives read and alter rights to owner and group and none to others.
    CHILD_CHECK((ds.sem_perm.mode & 0777) == 0660 && ds.sem_nsems == 2);
    CHILD_CHECK(semctl(int(CSCtrl->xihSubpoolsLockId), 0, GETVAL) == 0);  // released
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

TEST_F(Startup, WithoutTheKeyFileTheSubpoolsLockCannotBeHad) {
  // Done after SetUp has prepared the data root, so the file is missing only for this test's
  // start-up.
  unlink(XK_DATA_ROOT "/uyl.ini");
  int status = inChild([] {
    HSUBPOOL h{};
    CHILD_CHECK(xcsInitialize(48, 0, nullptr, nullptr, &h) == xecSTOP);
    CHILD_CHECK(CSCtrl->xihServicesUp == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

}  // namespace

namespace {

// File names are case-sensitive: the client exit path comes back as the file spells it, while
// other single values of the machine-wide file are still upper-cased.
TEST_F(Startup, AClientStartUpReadsTheExitPathWithItsCase) {
  // The names are in mixed case, so the same file can show both how names are matched and how
  // values are returned.
  std::ofstream(XK_DATA_ROOT "/uyl.ini")
      << "ClientExitPath:\n   ExitsDefaultPath=/opt/Exits/Lib64\n";
  int status = inChild([] {
    HSUBPOOL h{};
    CHILD_CHECK(xcsInitialize(48, 0x800, nullptr, nullptr, &h) == 0);
    CHILD_CHECK(CSCtrl->xihClientExitPathFound == 1);
    CHILD_CHECK(std::strcmp(CSCtrl->xihClientExitPath, "/opt/Exits/Lib64") == 0);
    char value[64];
    // The upper-case names still find the entry, and this general reader gives the value in upper
    // case, unlike the field filled at start-up.
    CHILD_CHECK(xcsReadUYLini("CLIENTEXITPATH:", "EXITSDEFAULTPATH", value, sizeof value) == 0);
    CHILD_CHECK(std::strcmp(value, "/OPT/EXITS/LIB64") == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

}  // namespace
