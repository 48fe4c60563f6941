// Opening, attaching, validating and destroying shared subpools through xcsInitialize and
// xcsTerminate, with real child processes and real System V objects.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "cs/shared/subpool_fixture.h"
#include "cs_control.h"
#include "module_loader.h"
#include "mutex_sem.h"
#include "process_query.h"
#include "return_codes.h"
#include "connection.h"
#include "shared_memory.h"
#include "shared_records.h"
#include "startup.h"
#include "storage.h"
#include "subpool_memory.h"
#include "subpool_open.h"
#include "thread_block.h"
#include "trace.h"
#include "trace_layouts.h"
#include "unique_tag.h"
#include "xk_config.h"

namespace {

using xktest::eventually;
using xktest::exitedWith;
using xktest::inChild;
using xktest::waitFor;

// One of these kind bits goes into the attributes of an open. Tests may add low bits to it:
// kWhileUsed | 0x107 gives 0x4107.
constexpr uint16_t kPersistent = 0x1000;
constexpr uint16_t kNonPersistent = 0x2000;
constexpr uint16_t kWhileUsed = 0x4000;
using xktest::kKeyDirs;
using xktest::kQmDir;

// What a test's processes tell each other.
struct Board {
  // Processes wait for each other by polling this number. A holder reports its own positive step,
  // and -1 lets it leave.
  std::atomic<int> step;
  // Set before step, so a process that has seen the step can rely on the pid.
  std::atomic<int> pid;
  HSUBPOOL handle;
};

// Tells whether the call returned the expected code, so a refusal counts as true when the caller
// names its code. With the default of 0, only a clean success passes.
bool open(uint16_t option, uint16_t attributes, HSUBPOOL* h, xecReturnCode expected = 0) {
  return xcsInitialize(option, attributes, xktest::kSubpool, nullptr, h) == expected;
}

// The return code is dropped. Because q starts as null, a lookup that sets nothing gives null,
// which callers have to expect for a handle that cannot be resolved.
XIHQ* blockOf(const HSUBPOOL& h) {
  XIHQ* q = nullptr;
  xihHANDLEtoSUBPOOLFn(h, &q);
  return q;
}

// Destroys the subpool that a test's processes left behind, if there is one.
void destroyLeftOver(uint16_t attributes) {
  // The connection is made in a child, so the test process never holds services of its own. A
  // failed connect means there is nothing to destroy, hence the result is 0 either way.
  inChild([attributes] {
    xcsClearCS();
    HSUBPOOL h{};
    if (open(xcsIC_CONNECT, attributes, &h)) xcsTerminate(h, xcsIC_DESTROY);
    return 0;
  });
}

// A process that opens the subpool, reports, and stays until told to go (or is killed).
pid_t holder(Board* b, uint16_t option, uint16_t attributes, int readyStep) {
  // fork copies unwritten stdio buffers. Flushing first keeps the child from printing the parent's
  // pending output a second time.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Drops the control block that may have come over from the parent by fork, so that the child
    // starts services of its own.
    xcsClearCS();
    HSUBPOOL h{};
    CHILD_CHECK(open(option, attributes, &h));
    b->handle = h;
    // Published after the open has succeeded and the handle is stored. A caller must wait for this
    // step before it relies on the subpool, as holder itself returns right after the fork.
    b->step = readyStep;
    while (b->step != -1) usleep(1000);
    // Option 4 only gives up this connection. The code that says no other connections remain is
    // accepted too, because the holder may be the last one to leave.
    xecReturnCode rc = xcsTerminate(h, 4);
    CHILD_CHECK(rc == 0 || rc == xecS_I_NO_OTHER_CONNS);
    // Leaves without the exit handlers and the remaining tests that the child inherited from the
    // test process.
    _exit(0);
  }
  return pid;
}

// Every test is bracketed by a count of System V segments and semaphore sets and by a look into
// the key directories. A test therefore has to destroy whatever its processes made, including what
// a killed process left, or TearDown fails it.
class SharedSubpoolOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    xktest::makeKeyDirectories();
    // Has to exist before the first fork, since the children reach the board through the mapping
    // they inherit.
    board_ = xktest::sharedRecord<Board>();
    // The subpools lock is made by the first start-up and stays: count from after it.
    ASSERT_TRUE(exitedWith(inChild([] {
                             CHILD_CHECK(xktest::startServices());
                             return 0;
                           }),
                           0));
    segments_ = xktest::segmentCount();
    sets_ = xktest::semaphoreSetCount();
  }
  void TearDown() override {
    EXPECT_EQ(segments_, xktest::segmentCount());
    EXPECT_EQ(sets_, xktest::semaphoreSetCount());
    for (const char* d : kKeyDirs) EXPECT_EQ(0, xktest::filesIn(kQmDir + "/" + d)) << d;
    munmap(board_, sizeof *board_);
  }
  Board* board_ = nullptr;
  int segments_ = 0;
  int sets_ = 0;
};

// Where the subpool exists before the open under test: nowhere, made by another live process, or
// made by the very process that opens.
enum class State { none, elsewhere, here };

// One row of the decision table: the kind and the state to arrange, the option to try, and the
// code that xcsInitialize must then return.
struct DecisionCase {
  uint16_t attributes;
  State state;
  uint16_t option;
  xecReturnCode rc;
};

class Decision : public SharedSubpoolOpen, public ::testing::WithParamInterface<DecisionCase> {};

// Arranges the state, tries the option once and, where it succeeds, checks what the connection
// shows. Afterwards each connection is undone in an order that depends on who made the subpool.
TEST_P(Decision, OptionByStateByKind) {
  const DecisionCase c = GetParam();
  pid_t other = 0;
  if (c.state == State::elsewhere) {
    other = holder(board_, xcsIC_CREATE, c.attributes, 1);
    ASSERT_TRUE(eventually([&] { return board_->step.load() == 1; }));
  }
  int status = inChild([&] {
    xcsClearCS();
    HSUBPOOL first{}, h{};
    if (c.state == State::here) CHILD_CHECK(open(xcsIC_CREATE, c.attributes, &first));
    CHILD_CHECK(open(c.option, c.attributes, &h, c.rc));
    if (c.rc == 0) {
      // A shared subpool must give a handle of its own and not the one that stands for the private
      // and client kinds.
      CHILD_CHECK(!xcsSameSubpool(h, xcsIC_MINI_SUBPOOL));
      XIHQ* q = blockOf(h);
      // State 2 marks a subpool that is ready for use; an opener must never be handed one that is
      // still being made.
      CHILD_CHECK(q != nullptr && q->state == 2 && std::strcmp(q->name, "QM1") == 0);
      // Zero means that this process is connected to the named subpool, so the second half proves
      // that the answer depends on the name.
      CHILD_CHECK(xihIsSubpoolConn("QM1") == 0 && xihIsSubpoolConn("QM2") != 0);
      CHILD_CHECK(std::strcmp(xihQueryThreadEntry()->xihQMName, "QM1") == 0);
    }
    // Whoever made the subpool here destroys it again.
    bool madeHere = c.state == State::here || (c.state == State::none && c.rc == 0);
    // With the row {kPersistent, here, 48, 0} both first and h are connected: h is given up with
    // option 4 and then first destroys. With {kPersistent, here, 16, kFail} only first exists and
    // only it is ended.
    HSUBPOOL made = c.state == State::here ? first : h;
    if (c.rc == 0 && c.state == State::here) CHILD_CHECK(xcsTerminate(h, 4) == 0);
    if (madeHere) CHILD_CHECK(xcsTerminate(made, xcsIC_DESTROY) == 0);
    if (c.rc == 0 && c.state == State::elsewhere) CHILD_CHECK(xcsTerminate(h, 4) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
  if (other != 0) {
    // The creator leaves last and destroys what it made.
    board_->step = -1;
    EXPECT_TRUE(exitedWith(waitFor(other), 0));
    // A holder ends with option 4, so whatever outlives it is destroyed here through a fresh
    // connection. Otherwise TearDown would count it as left behind.
    destroyLeftOver(c.attributes);
  }
}

constexpr xecReturnCode kFail = xecI_S_FAIL;
constexpr xecReturnCode kSource = xecI_S_INVALID_SOURCE;

// Option 16 succeeds only where no subpool exists and 32 only where one does. Option 48 takes both
// situations for the persistent kind but is an invalid source for the non-persistent kind,
// whatever the state; 99 is invalid as well.
INSTANTIATE_TEST_SUITE_P(
    SharedKinds, Decision,
    ::testing::Values(
        DecisionCase{kPersistent, State::none, 16, 0}, DecisionCase{kPersistent, State::none, 32, kFail},
        DecisionCase{kPersistent, State::none, 48, 0}, DecisionCase{kPersistent, State::none, 99, kSource},
        DecisionCase{kPersistent, State::elsewhere, 16, kFail},
        DecisionCase{kPersistent, State::elsewhere, 32, 0},
        DecisionCase{kPersistent, State::elsewhere, 48, 0},
        DecisionCase{kPersistent, State::elsewhere, 99, kSource},
        DecisionCase{kPersistent, State::here, 16, kFail}, DecisionCase{kPersistent, State::here, 32, 0},
        DecisionCase{kPersistent, State::here, 48, 0}, DecisionCase{kPersistent, State::here, 99, kSource},
        DecisionCase{kNonPersistent, State::none, 16, 0},
        DecisionCase{kNonPersistent, State::none, 32, kFail},
        DecisionCase{kNonPersistent, State::none, 48, kSource},
        DecisionCase{kNonPersistent, State::elsewhere, 16, kFail},
        DecisionCase{kNonPersistent, State::elsewhere, 32, 0},
        DecisionCase{kNonPersistent, State::elsewhere, 48, kSource},
        DecisionCase{kNonPersistent, State::here, 16, kFail},
        DecisionCase{kNonPersistent, State::here, 32, 0},
        DecisionCase{kNonPersistent, State::here, 48, kSource}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) {
      // Kind, state and option make each name unique, which the test framework requires. The first
      // row becomes PersistentMissingOption16.
      const DecisionCase& c = info.param;
      const char* state = c.state == State::none ? "Missing" : c.state == State::here ? "Here" : "Elsewhere";
      return std::string(c.attributes == kPersistent ? "Persistent" : "NonPersistent") + state +
             "Option" + std::to_string(c.option);
    });

// The two processes take turns by step: 1 the creator holds the mutex, 2 the other has seen it
// taken, 3 it is released, 4 the other process is gone.
TEST_F(SharedSubpoolOpen, ASecondProcessAttachesAndSharesTheMutexOfASet) {
  pid_t creator = fork();
  if (creator == 0) {
    xcsClearCS();
    HSUBPOOL h{};
    CHILD_CHECK(open(xcsIC_CREATE_OR_CONNECT, 0x4107, &h));
    HSHMEMS set{};
    HSHMEMB control{};
    HMTX mutex = NULL_HMTX;
    CHILD_CHECK(xcsCreateSharedMemSet(h, "TABLE", 0, 4096, 64, xstSET_MUTEX_FREE, &set, &control, &mutex) == 0);
    CHILD_CHECK(!xk::isNull(mutex.extent));
    // Taken before step 1 is published, so the other process is sure to find the mutex held.
    CHILD_CHECK(xcsRequestMutexSem(mutex, -1) == 0);
    board_->pid = getpid();
    board_->step = 1;
    while (board_->step != 2) usleep(1000);
    CHILD_CHECK(xcsReleaseMutexSem(mutex) == 0);
    board_->step = 3;
    while (board_->step != 4) usleep(1000);
    // Runs only after step 4, when the other process has disconnected from the set and exited.
    CHILD_CHECK(xcsDestroySharedMemSet(set, 0) == 0);
    CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
    _exit(0);
  }
  ASSERT_TRUE(eventually([&] { return board_->step.load() == 1; }));
  int status = inChild([&] {
    xcsClearCS();
    HSUBPOOL h{}, again{};
    CHILD_CHECK(open(xcsIC_CONNECT, 0x4107, &h));
    HSHMEMS set{};
    HSHMEMB control{};
    HMTX mutex = NULL_HMTX;
    CHILD_CHECK(xcsConnectSharedMem(h, "TABLE", 0, &set, &control, &mutex) == 0);
    // A wait time of 0 must come back at once with a timeout, which shows that the mutex found by
    // name is the one the creator holds.
    CHILD_CHECK(xcsRequestMutexSem(mutex, 0) == xecL_W_TIMEOUT);
    // The attach option counts one more connection of the same subpool.
    again = h;
    CHILD_CHECK(xcsInitialize(xcsIC_ATTACH, 0, nullptr, nullptr, &again) == 0);
    // The count covers this process alone: its connect and its attach make 2, and the creator's
    // connection does not appear in it.
    CHILD_CHECK(xcsSameSubpool(again, h) && CSCtrl->xihAllInitsCount == 2);
    xcsProcessListNode* list = nullptr;
    CHILD_CHECK(xcsGetProcessListForSubpool(h, &list) == 0);
    // The list has one node per process, not per connection: this process is connected twice but
    // listed once, ahead of the creator that came before it.
    CHILD_CHECK(list != nullptr && list->pid == uint32_t(getpid()) && list->next != nullptr &&
                list->next->pid == uint32_t(board_->pid.load()) && list->next->next == nullptr);
    // The second node goes first, because its address is only reachable through the first one.
    xcsFreeMem(0, list->next);
    xcsFreeMem(0, list);
    board_->step = 2;
    while (board_->step != 3) usleep(1000);
    // Step 3 is set after the release, so this request has to succeed where the earlier one timed
    // out.
    CHILD_CHECK(xcsRequestMutexSem(mutex, 5000) == 0);
    CHILD_CHECK(xcsReleaseMutexSem(mutex) == 0);
    CHILD_CHECK(xcsDisconnectSharedMem(set) == 0);
    // Giving up one of two connections keeps the services up; the last one takes them down.
    CHILD_CHECK(xcsTerminate(again, 4) == 0 && CSCtrl->xihServicesUp == 1);
    CHILD_CHECK(xcsTerminate(h, 4) == 0 && CSCtrl->xihServicesUp == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
  board_->step = 4;
  EXPECT_TRUE(exitedWith(waitFor(creator), 0));
}

// The values a connected process reads of a shared subpool come from its control block: the
// prefix it was made with, its data path under it, and the process that made it.
TEST_F(SharedSubpoolOpen, ValuesOfASharedSubpoolComeFromItsControlBlock) {
  pid_t creator = holder(board_, xcsIC_CREATE, kWhileUsed | 0x107, 1);
  ASSERT_TRUE(eventually([&] { return board_->step.load() == 1; }));
  int status = inChild([&] {
    xcsClearCS();
    HSUBPOOL h{};
    CHILD_CHECK(open(xcsIC_CONNECT, kWhileUsed | 0x107, &h));
    char text[1100];
    // The length goes in as the size of the buffer and comes back as the length of the value, so
    // it has to be set again before each query.
    uint16_t length = sizeof text;
    CHILD_CHECK(xcsQueryValueForSubpool(h, xcsQV_DATA_PATH, text, &length) == 0);
    CHILD_CHECK(std::string(text) == kQmDir && length == kQmDir.size());
    length = sizeof text;
    CHILD_CHECK(xcsQueryValueForSubpool(h, xcsQV_PREFIX, text, &length) == 0);
    CHILD_CHECK(std::string(text) == XK_DATA_ROOT);
    uint32_t pid = 0;
    length = 4;
    // This value is a binary number of 4 bytes, not text, so the length must match the integer
    // exactly.
    CHILD_CHECK(xcsQueryValueForSubpool(h, xcsQV_CREATOR_PID, &pid, &length) == 0);
    CHILD_CHECK(pid == uint32_t(creator) && length == 4);
    // A cut value: the characters that fit, the full length, a warning.
    length = 4;
    CHILD_CHECK(xcsQueryValueForSubpool(h, xcsQV_DATA_PATH, text, &length) == xecU_W_TRUNCATED);
    // Only the four characters that had room are compared, since a cut text cannot be relied on to
    // be terminated.
    CHILD_CHECK(std::memcmp(text, kQmDir.data(), 4) == 0 && length == kQmDir.size());
    CHILD_CHECK(xcsTerminate(h, 4) == 0);
    // A handle of no connected subpool names nothing.
    length = sizeof text;
    CHILD_CHECK(xcsQueryValueForSubpool(h, xcsQV_DATA_PATH, text, &length) != 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
  board_->step = -1;
  EXPECT_TRUE(exitedWith(waitFor(creator), 0));
}

// Killing the creator makes the subpool invalid although a user is still connected. What happens
// next depends on who opens it: a stranger is refused, while the same user clears it away.
TEST_F(SharedSubpoolOpen, ANonPersistentSubpoolWhoseCreatorDiedIsDestroyedByTheNextOpenerOfItsUser) {
  pid_t creator = holder(board_, xcsIC_CREATE, kNonPersistent, 1);
  ASSERT_TRUE(eventually([&] { return board_->step.load() == 1; }));
  pid_t user = holder(board_, xcsIC_CONNECT, kNonPersistent, 2);
  ASSERT_TRUE(eventually([&] { return board_->step.load() == 2; }));
  xktest::killAndReap(creator);

  // Another user may not destroy it.
  int status = inChild([] {
    xcsClearCS();
    // The group is set while the process still has the right to do so. It stays 0 and only the
    // user changes, so the refusal rests on the user id; the test needs root for this.
    CHILD_CHECK(setegid(0) == 0 && seteuid(4321) == 0);
    HSUBPOOL h{};
    CHILD_CHECK(open(xcsIC_CONNECT, kNonPersistent, &h, xecI_S_FAIL));
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
  // A result of 0 means the child exists and has not ended, so the refused opener did no harm to
  // the remaining user.
  EXPECT_EQ(0, waitpid(user, nullptr, WNOHANG));

  // Its own user's next opener kills the remaining user and makes the subpool anew.
  status = inChild([] {
    xcsClearCS();
    // Changes only this child's copy of the variable, so the other tests keep their own wait.
    xk::invalidSubpoolUserWaitMs = 5000;
    HSUBPOOL h{};
    CHILD_CHECK(open(xcsIC_CREATE, kNonPersistent, &h));
    // The creator being this process proves that the subpool was made again and not merely joined.
    CHILD_CHECK(blockOf(h)->creatorPid == getpid());
    CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
  int userStatus = waitFor(user);
  // The board never got -1 in this test, so the holder could not leave by itself. The signal shows
  // that the opener ended it.
  EXPECT_TRUE(WIFSIGNALED(userStatus) && WTERMSIG(userStatus) == SIGKILL);
}

TEST_F(SharedSubpoolOpen, ASubpoolForItsUsersWhoseUsersAllDiedIsMadeAnew) {
  pid_t first = holder(board_, xcsIC_CREATE_OR_CONNECT, kWhileUsed, 1);
  ASSERT_TRUE(eventually([&] { return board_->step.load() == 1; }));
  // The same option creates for the first process and connects for the second, because the subpool
  // exists by then.
  pid_t second = holder(board_, xcsIC_CREATE_OR_CONNECT, kWhileUsed, 2);
  ASSERT_TRUE(eventually([&] { return board_->step.load() == 2; }));
  // Valid while one of its users lives, even without its creator.
  xktest::killAndReap(first);
  int status = inChild([] {
    xcsClearCS();
    HSUBPOOL h{};
    // A refused create is the sign that the subpool still counts as valid: had it been judged
    // dead, the create would have replaced it.
    CHILD_CHECK(open(xcsIC_CREATE, kWhileUsed, &h, xecI_S_FAIL));
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
  xktest::killAndReap(second);
  status = inChild([] {
    xcsClearCS();
    HSUBPOOL h{};
    CHILD_CHECK(open(xcsIC_CREATE_OR_CONNECT, kWhileUsed, &h));
    // Create-or-connect succeeds in both cases, so only the creator's pid tells a new subpool from
    // the old one.
    CHILD_CHECK(blockOf(h)->creatorPid == getpid());
    CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

// Repetition makes a loss in any cycle add up, and the counts in TearDown then show it.
TEST_F(SharedSubpoolOpen, AHundredCreateAndDestroyCyclesLeaveNothingBehind) {
  int status = inChild([] {
    xcsClearCS();
    for (int i = 0; i < 100; ++i) {
      HSUBPOOL h{};
      CHILD_CHECK(open(xcsIC_CREATE, kPersistent, &h));
      HMTX m = NULL_HMTX;
      // The mutex is not closed here: destroying the subpool has to take it along.
      CHILD_CHECK(xclCSCreateMutex(blockOf(h), 0, 0, &m) == 0 && !xk::isNull(m.extent));
      // The blocks made before the subpool was ready got their mutexes when it became so.
      void* data = nullptr;
      CHILD_CHECK(xcsHSHMEMBtoPTRFn(&blockOf(h)->semaphoreBlock, &data) == 0);
      // The header lies directly before the data that the handle resolves to, so stepping back by
      // one header reaches the mutex of the block.
      CHILD_CHECK(!xk::isNull((static_cast<xstBlockHeader*>(data) - 1)->mutex.extent));
      CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
    }
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

TEST_F(SharedSubpoolOpen, TheExitPathOfTheQueueManagerIsReadOnceAndSearchedForExits) {
  const std::string dir = XK_DATA_ROOT "/exits2";
  mkdir(dir.c_str(), 0755);
  {
    // The inner scope closes the copied module before a child tries to load it.
    std::ifstream in(XK_LIB_DIR "/xkfix_start", std::ios::binary);
    std::ofstream out(dir + "/exit", std::ios::binary);
    out << in.rdbuf();
    std::ofstream(kQmDir + "/qm.ini") << "EXITPATH:\n   ExitsDefaultPath=" << dir << "\n";
    std::ofstream(XK_DATA_ROOT "/uyl.ini")
        << "QueueManager:\n   Name=QM1\n   Prefix=" XK_DATA_ROOT "\n   Directory=QM1\n";
  }
  int status = inChild([&] {
    xcsClearCS();
    HSUBPOOL h{};
    void* entry = nullptr;
    xcsModuleHandle module = 0;
    CHILD_CHECK(open(xcsIC_CREATE, kPersistent, &h));
    // Without a queue manager the thread is connected to, there is no path to search yet.
    CHILD_CHECK(blockOf(h)->exitPathRead == 0);
    CHILD_CHECK(xcsLoadFunction("exit", h, &entry, &module, xcsLOAD_EXIT_PATH_2) != 0);
    // Stands in for a connection to a queue manager. The next open finds the name in the thread's
    // entry and reads the exit path.
    std::strcpy(xihQueryThreadEntry()->xihConnectedQMName, "QM1");
    HSUBPOOL again{};
    CHILD_CHECK(open(xcsIC_CONNECT, kPersistent, &again));
    // The path is read during the second open but checked through the first handle, as both lead
    // to the same control block.
    CHILD_CHECK(blockOf(h)->exitPathRead == 1 && blockOf(h)->exitPath == dir);
    CHILD_CHECK(xcsLoadFunction("exit", h, &entry, &module, xcsLOAD_EXIT_PATH_2) == 0);
    // Calling the entry proves that a working function was found in the configured directory, not
    // just that the load reported success.
    CHILD_CHECK(reinterpret_cast<int (*)()>(entry)() == 1);
    xcsUnloadFunction(module);
    CHILD_CHECK(xcsTerminate(again, 4) == 0);
    CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
  // Removed so that a later test does not find an exit path set for this queue manager.
  unlink((kQmDir + "/qm.ini").c_str());
}

TEST_F(SharedSubpoolOpen, AThreadThatEndsLeavesTheSetsItUsed) {
  int status = inChild([] {
    xcsClearCS();
    HSUBPOOL h{};
    CHILD_CHECK(open(xcsIC_CREATE, kPersistent, &h));
    HSHMEMS shared{}, own{};
    CHILD_CHECK(xcsCreateSharedMemSet(h, "SHARED", 0, 4096, 0, 0, &shared, nullptr, nullptr) == 0);
    // Joining at once makes sure that the thread has ended, with its clean-up done, before the
    // connected sets are looked at.
    std::thread([&] {
      HSHMEMS s{};
      CHILD_CHECK(xcsConnectSharedMem(h, "SHARED", 0, &s, nullptr, nullptr) == 0);
      CHILD_CHECK(xcsCreateSharedMemSet(h, "OWN", 0, 4096, 0, 0, &own, nullptr, nullptr) == 0);
    }).join();
    {
      xk::ConnectedSets sets;
      xk::SetConnection* c = sets.byShmid(shared.shmid);
      // One thread is left in the record, the one that made the set; the ended thread must have
      // been taken out.
      CHILD_CHECK(c != nullptr && c->record->threads.size() == 1);
      // The set only the ended thread used is no longer attached here.
      CHILD_CHECK(sets.byShmid(own.shmid) == nullptr);
    }
    CHILD_CHECK(xcsDestroySharedMemSet(shared, 0) == 0);
    // The set named OWN is never destroyed by name, so the subpool has to take it along for
    // TearDown to find the same counts.
    CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

TEST_F(SharedSubpoolOpen, ATraceSlotOfTheSubpoolTracesItsProcessesAndNoOther) {
  mkdir(XK_DATA_ROOT "/trace", 0770);
  pid_t creator = holder(board_, xcsIC_CREATE, kPersistent, 1);
  ASSERT_TRUE(eventually([&] { return board_->step.load() == 1; }));
  // Returns a child status of 10 when the slot traces the process and 11 when it does not, so that
  // neither answer looks like a plain exit with 0.
  auto slotMask = [](bool connect) {
    return inChild([connect] {
      CHILD_CHECK(xktest::startServices());
      auto* seg = static_cast<xtrControlSegment*>(CSCtrl->xihTraceSegment);
      CHILD_CHECK(seg != nullptr);
      std::strcpy(seg->slot[2].subpoolName, "QM1");
      seg->slot[2].classMask = 0x4000;
      HSUBPOOL h{};
      if (connect) CHILD_CHECK(open(xcsIC_CONNECT, kPersistent, &h));
      xtrEstablishTraceStatus();
      // The class bit alone would not do: the slot number shows that the bit came from the slot
      // filled in above.
      int traced = (CSCtrl->xihTraceClassMask & 0x4000) != 0 && CSCtrl->xihTraceSlot == 2;
      // The slot is emptied before the child leaves, so the request for tracing does not stay in
      // the segment.
      std::memset(&seg->slot[2], 0, sizeof seg->slot[2]);
      if (connect) xcsTerminate(h, 4);
      return traced ? 10 : 11;
    });
  };
  EXPECT_TRUE(exitedWith(slotMask(true), 10));
  EXPECT_TRUE(exitedWith(slotMask(false), 11));
  board_->step = -1;
  EXPECT_TRUE(exitedWith(waitFor(creator), 0));
  destroyLeftOver(kPersistent);
}

// Two processes draw tags of one subpool at once: no tag is drawn twice.
TEST_F(SharedSubpoolOpen, UniqueTagsOfASubpoolAreUniqueAcrossProcesses) {
  // Two drawers with 2000 tags each give 4000 draws, enough for them to overlap in time.
  constexpr int kTags = 2000;
  struct Tags {
    uint64_t tag[2][kTags];
  };
  // Mapped apart from the board, so the test has to unmap it itself at the end.
  auto* tags = xktest::sharedRecord<Tags>();
  pid_t creator = holder(board_, xcsIC_CREATE, kPersistent, 1);
  ASSERT_TRUE(eventually([&] { return board_->step.load() == 1; }));
  std::vector<pid_t> drawers;
  for (int p = 0; p < 2; ++p) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      xcsClearCS();
      HSUBPOOL h{};
      CHILD_CHECK(open(xcsIC_CONNECT, kPersistent, &h));
      for (int i = 0; i < kTags; ++i)
        CHILD_CHECK(xcsGetUniqueTag(reinterpret_cast<uint8_t*>(&tags->tag[p][i]), h) == 0);
      xcsTerminate(h, 4);
      _exit(0);
    }
    drawers.push_back(pid);
  }
  for (pid_t d : drawers) EXPECT_TRUE(exitedWith(waitFor(d), 0));
  // Treats the two rows as one run of 4000 tags, so that duplicates within a process and between
  // the two are found alike.
  std::vector<uint64_t> all(&tags->tag[0][0], &tags->tag[0][0] + 2 * kTags);
  std::sort(all.begin(), all.end());
  // Equal tags lie side by side after the sort, so reaching the end without a pair means that all
  // are different.
  EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
  board_->step = -1;
  EXPECT_TRUE(exitedWith(waitFor(creator), 0));
  destroyLeftOver(kPersistent);
  munmap(tags, sizeof *tags);
}

// The restricted mode of the queue manager a subpool name belongs to: "/@ipcc" ends at the
// queue-manager name, whose missing ini file restricts nothing; with "\@ipcc" the name is cut
// at the '@' rule, and an ini file that cannot be read refuses.
TEST_F(SharedSubpoolOpen, ASuffixedNameIsCheckedAgainstItsQueueManagersRestrictedMode) {
  struct Case {
    const char* name;
    xecReturnCode rc;
  } cases[] = {{"QM1/@ipcc", 0}, {"QM1\\@ipcc", xecX_E_NOT_AUTH}};
  for (const Case& c : cases) {
    // Skips "QM1" and the one separator character, so both names lead to the directory "@ipcc"
    // under the queue manager's.
    const std::string dir = kQmDir + "/" + (c.name + 4);
    mkdir(dir.c_str(), 0770);
    for (const char* d : kKeyDirs) mkdir((dir + "/" + d).c_str(), 0770);
    int status = inChild([&] {
      xcsClearCS();
      HSUBPOOL h{};
      CHILD_CHECK(xcsInitialize(xcsIC_CREATE, kPersistent, c.name, nullptr, &h) == c.rc);
      // A refused open leaves no connection, so there is nothing to terminate.
      if (c.rc != 0) return 0;
      CHILD_CHECK(std::strcmp(xihQueryThreadEntry()->xihQMName, "QM1") == 0);
      CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
      return 0;
    });
    EXPECT_TRUE(exitedWith(status, 0)) << c.name;
    // rmdir takes only empty directories, so the inner ones have to go before the outer one.
    for (const char* d : kKeyDirs) rmdir((dir + "/" + d).c_str());
    rmdir(dir.c_str());
  }
}

TEST_F(SharedSubpoolOpen, ASubpoolWhoseCreatorDiedWhileMakingItIsMadeAnew) {
  pid_t creator = fork();
  if (creator == 0) {
    xcsClearCS();
    HSUBPOOL h{};
    CHILD_CHECK(open(xcsIC_CREATE, kPersistent, &h));
    blockOf(h)->state = 1;  // as if it died before the subpool was ready
    board_->step = 1;
    // Keeps the process alive until it is killed, so that it never gets to end its connection in
    // order.
    pause();
    _exit(0);
  }
  ASSERT_TRUE(eventually([&] { return board_->step.load() == 1; }));
  xktest::killAndReap(creator);
  int status = inChild([] {
    xcsClearCS();
    HSUBPOOL h{};
    CHILD_CHECK(open(xcsIC_CREATE_OR_CONNECT, kPersistent, &h));
    // The new creator shows that the half-made subpool was replaced, and state 2 that the making
    // was completed this time.
    CHILD_CHECK(blockOf(h)->creatorPid == getpid() && blockOf(h)->state == 2);
    CHILD_CHECK(xcsTerminate(h, xcsIC_DESTROY) == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

}  // namespace
