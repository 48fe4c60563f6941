// strxktrc and endxktrc on the real control segment: what each command line changes, the
// messages and exit codes of the failures, and a command killed while it holds the trace lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "startup.h"
#include "trace_commands.h"
#include "xk_config.h"

namespace xktest {
namespace {

using Args = std::vector<std::string>;

// One refused command line and its outcome. The message is a fragment searched for anywhere in
// standard error, so a message number or a piece of the text is enough.
struct Refusal {
  const char* program;
  Args args;
  int exitCode;
  const char* message;  // expected on standard error
};

TEST_F(CommandTest, EarlyTraceWithoutTypesTracesAllAndTouchesNoSlot) {
  EXPECT_EQ(runProgram("strxktrc", {"-e"}).exitCode, 0);
  // With no -t the mask is the one the type all gives.
  EXPECT_EQ(segment().earlyMask, 0x34FFFFu);
  for (const xtrControlSlot& s : segment().slot) EXPECT_EQ(s.subpoolName[0], '\0');
  EXPECT_EQ(runProgram("strxktrc", {"-e", "-t", "api", "-t", "parms"}).exitCode, 0);
  // api is 0x1 and parms is 0x40000. The second command replaces the mask: added to the first one,
  // these bits would have left 0x34FFFF unchanged.
  EXPECT_EQ(segment().earlyMask, 0x40001u);
  EXPECT_EQ(runProgram("endxktrc", {"-e"}).exitCode, 0);
  EXPECT_EQ(segment().earlyMask, 0u);
}

TEST_F(CommandTest, SlotCarriesTheDirectoryNameAndIsReplacedInPlace) {
  addQueueManager("QM.ONE", "QM!ONE", true);
  EXPECT_EQ(runProgram("strxktrc", {"-m", "QM.ONE", "-l", "0005"}).exitCode, 0);
  const xtrControlSlot* slot = slotOf("QM!ONE");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->classMask, 0x34FFFFu);
  // The -l value is a decimal count of millions of bytes, and leading zeros are accepted: 0005
  // becomes 5 * 1000000.
  EXPECT_EQ(slot->maxFileSize, 5000000u);
  // The slot pointer is const, so its distance from the first slot gives the index for a write
  // through segment(). Any nonzero value would do, as it makes a reset visible.
  segment().slot[slot - segment().slot].wrapWord = 7;
  EXPECT_EQ(runProgram("strxktrc", {"-m", "QM.ONE", "-t", "api", "-t", "comms"}).exitCode, 0);
  EXPECT_EQ(slotOf("QM!ONE"), slot) << "the same slot";
  EXPECT_EQ(slot->classMask, 0x3u);
  // A command without -l sets the limit back to 0; it does not keep the 5000000 of the command
  // before.
  EXPECT_EQ(slot->maxFileSize, 0u);
  EXPECT_EQ(slot->wrapWord, 7u) << "the wrap word does not change";
  EXPECT_EQ(segment().earlyMask, 0u);
  EXPECT_EQ(runProgram("strxktrc", {"-m", "QM.ONE", "-l", "4293"}).exitCode, 0);
  // 4293 * 1000000 fits in an unsigned 32-bit field but would be negative in a signed one. The
  // refusal table below shows 4294 turned down.
  EXPECT_EQ(slot->maxFileSize, 4293000000u) << "the largest limit";
  EXPECT_EQ(runProgram("endxktrc", {"-m", "QM.ONE"}).exitCode, 0);
  EXPECT_EQ(slotOf("QM!ONE"), nullptr);
  // The pointer still refers to the slot in the segment, so it can be read after slotOf no longer
  // finds the name. The comparison covers the whole slot, not just the named fields.
  xtrControlSlot zero = {};
  EXPECT_EQ(memcmp(slot, &zero, sizeof zero), 0) << "name, mask, size and wrap word all zero";
}

TEST_F(CommandTest, AQueueManagerMadeByTheStandInIsInstalled) {
  // Here the queue manager comes from xkqm, not from addQueueManager, and the commands must still
  // find it and derive the directory name QM!TWO.
  ASSERT_EQ(runProgram("xkqm", {"create", "QM.TWO"}).exitCode, 0);
  EXPECT_EQ(runProgram("strxktrc", {"-m", "QM.TWO", "-t", "api"}).exitCode, 0);
  const xtrControlSlot* slot = slotOf("QM!TWO");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->classMask, 1u);
}

// A process of a stand-in queue manager, connected to its shared subpool, and the trace file
// it holds open after each set-up of its trace status.
class SubpoolMember {
 public:
  // Starts the member with one pipe as its standard input and another as its standard output. The
  // pipe descriptors are close-on-exec, while the dup2 copies are not, so the member does not keep
  // the write end of its own input open. That is what lets the destructor's close reach it as end
  // of input. If the exec fails, the child exits with 127 and ready() returns false.
  explicit SubpoolMember(const std::string& qmgr) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(SUBPOOL_MEMBER, "subpool_member", qmgr.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  // The input pipe is closed before the wait, so a member still reading finds end of input. The
  // wait has no time limit, so a member that does not end would hang the test here.
  ~SubpoolMember() {
    close(toChild_);
    close(fromChild_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // Waits for the member's answer to its last set-up.
  bool ready() {
    // Read one byte at a time so that nothing after the newline is consumed. End of file or an
    // error also ends the loop, and the partial or empty answer then counts as not ready.
    std::string answer;
    char c;
    while (read(fromChild_, &c, 1) == 1 && c != '\n') answer += c;
    return answer == "ready";
  }
  // Sets its trace status up again; whether its trace file is open afterwards.
  bool traceFileOpenAfterSetUp() {
    // One newline asks for one set-up. Its answer must be read before the descriptors are
    // examined, or the check could see the state from before the set-up.
    EXPECT_EQ(write(toChild_, "\n", 1), 1);
    EXPECT_TRUE(ready());
    return traceFileOpen();
  }
  bool traceFileOpen() const {
    // The file name carries the member's process id, which is the id fork returned because exec
    // keeps it.
    const std::string traceFile =
        std::string(XK_DATA_ROOT) + "/trace/VDX" + std::to_string(pid_) + ".TRC";
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd/";
    // Descriptors 0 to 255 are tried. For a number that is not open readlink returns -1, and the
    // loop goes on.
    for (int fd = 0; fd < 256; ++fd) {
      char target[512];
      const ssize_t n = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
      // readlink does not terminate its result, so the string is built from the returned length.
      if (n > 0 && std::string(target, size_t(n)) == traceFile) return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
};

TEST_F(CommandTest, AProcessOfTheQueueManagerOpensAndClosesItsTraceFileByItsSlot) {
  ASSERT_EQ(runProgram("xkqm", {"create", "QM1"}).exitCode, 0);
  // The daemon keeps the descriptors it inherits: it starts with none of this process's pipes.
  ASSERT_EQ(std::system(XK_BIN_DIR "/xkqm start QM1 >/dev/null 2>&1 </dev/null"), 0);
  {
    // The inner block ends the member, and waits for it, before the queue manager is stopped
    // below.
    SubpoolMember member("QM1");
    ASSERT_TRUE(member.ready());
    EXPECT_FALSE(member.traceFileOpen());
    // Another queue manager's slot is not its own.
    addQueueManager("QM2", "QM2", true);
    ASSERT_EQ(runProgram("strxktrc", {"-m", "QM2", "-t", "api"}).exitCode, 0);
    EXPECT_FALSE(member.traceFileOpenAfterSetUp());
    ASSERT_EQ(runProgram("strxktrc", {"-m", "QM1", "-t", "api"}).exitCode, 0);
    EXPECT_TRUE(member.traceFileOpenAfterSetUp());
    ASSERT_EQ(runProgram("endxktrc", {"-m", "QM1"}).exitCode, 0);
    // The slot is gone, and the next set-up must close the file that the one before had open.
    EXPECT_FALSE(member.traceFileOpenAfterSetUp());
  }
  EXPECT_EQ(std::system(XK_BIN_DIR "/xkqm stop QM1 >/dev/null 2>&1 </dev/null"), 0);
}

TEST_F(CommandTest, TenthQueueManagerFindsNoSlotButKeepsTheEarlyMask) {
  // Ten queue managers are made, but the nine started next take up the slots.
  for (int n = 1; n <= 10; ++n) addQueueManager("QM" + std::to_string(n), "QM" + std::to_string(n), true);
  for (int n = 1; n <= 9; ++n)
    ASSERT_EQ(runProgram("strxktrc", {"-m", "QM" + std::to_string(n)}).exitCode, 0) << n;
  // One command asks for both a slot and the early mask. The slot part fails with 71, yet the
  // early mask still becomes 1 for api.
  RunResult r = runProgram("strxktrc", {"-m", "QM10", "-e", "-t", "api"});
  EXPECT_EQ(r.exitCode, 71);
  EXPECT_NE(r.err.find("VDX8304"), std::string::npos) << r.err;
  EXPECT_EQ(segment().earlyMask, 1u);
  EXPECT_EQ(slotOf("QM10"), nullptr);
  // Ending QM4 empties the fourth slot, index 3, while its neighbours stay in use, so QM10 must
  // land exactly there.
  EXPECT_EQ(runProgram("endxktrc", {"-m", "QM4"}).exitCode, 0);
  EXPECT_EQ(runProgram("strxktrc", {"-m", "QM10"}).exitCode, 0);
  EXPECT_EQ(slotOf("QM10"), &segment().slot[3]) << "the first free slot";
}

// This differs from endxktrc -m, which zeroes the whole slot: after -a the slot is free by its
// empty name, but the limit of 2 * 1000000 and the wrap word set here remain.
TEST_F(CommandTest, EndAllClearsNamesAndMasksButKeepsSizesAndWrapWords) {
  addQueueManager("QM1", "QM1", true);
  ASSERT_EQ(runProgram("strxktrc", {"-m", "QM1", "-l", "2", "-e"}).exitCode, 0);
  segment().slot[0].wrapWord = 3;
  EXPECT_EQ(runProgram("endxktrc", {"-a"}).exitCode, 0);
  EXPECT_EQ(segment().earlyMask, 0u);
  EXPECT_EQ(segment().slot[0].subpoolName[0], '\0');
  EXPECT_EQ(segment().slot[0].classMask, 0u);
  EXPECT_EQ(segment().slot[0].maxFileSize, 2000000u);
  EXPECT_EQ(segment().slot[0].wrapWord, 3u);
}

TEST_F(CommandTest, EndOfAQueueManagerWithoutSlotChangesNothing) {
  addQueueManager("QM1", "QM1", true);
  addQueueManager("QM2", "QM2", true);
  ASSERT_EQ(runProgram("strxktrc", {"-m", "QM1"}).exitCode, 0);
  // A copy of the whole segment, so that a change to any slot or to the early mask shows in the
  // comparison.
  xtrControlSegment before = segment();
  EXPECT_EQ(runProgram("endxktrc", {"-m", "QM2"}).exitCode, 0);
  EXPECT_EQ(memcmp(&before, &segment(), sizeof before), 0);
}

TEST_F(CommandTest, RefusedCommandLinesShowTheirMessagesAndChangeNothing) {
  addQueueManager("QM1", "QM1", true);
  addQueueManager("LISTED", "LISTED", false);
  // One character more than the 48 a queue manager name may have. It shares exit code 72 with the
  // unknown name NOSUCH but gets a different message.
  const std::string longName(49, 'Q');
  // The -l cases surround the accepted range of 1 to 4293 and include forms that strtoul would let
  // through: a plus sign, a leading blank, trailing letters. The twenty nines do not fit in 64
  // bits, so an overflow must not wrap to an accepted value.
  const Refusal cases[] = {
      {"strxktrc", {"-m", "QM1", "-l", "0"}, 71, "VDX5635"},
      {"strxktrc", {"-m", "QM1", "-l", "4294"}, 71, "VDX5635"},
      {"strxktrc", {"-m", "QM1", "-l", "12abc"}, 71, "VDX5635"},
      {"strxktrc", {"-m", "QM1", "-l", "+5"}, 71, "VDX5635"},
      {"strxktrc", {"-m", "QM1", "-l", " 5"}, 71, "VDX5635"},
      {"strxktrc", {"-m", "QM1", "-l", "99999999999999999999"}, 71, "VDX5635"},
      {"strxktrc", {"-m", "QM1", "-l", ""}, 71, "VDX5635"},
      {"strxktrc", {"-e", "-t", "API"}, 71, "VDX7027"},
      {"strxktrc", {"-e", "-x"}, 71, "VDX7027"},
      {"strxktrc", {"-m", "QM1", "-m", "QM1"}, 71, "VDX7027"},
      {"strxktrc", {"-t", "api"}, 71, "Usage: strxktrc"},
      {"strxktrc", {"-e", "extra"}, 71, "VDX7965"},
      {"strxktrc", {"-m", longName}, 72, "name is not known or not valid"},
      {"strxktrc", {"-m", "NOSUCH"}, 72, "VDX7048"},
      {"strxktrc", {"-m", "LISTED"}, 40, "VDX7028"},
      {"endxktrc", {}, 71, "VDX7965"},
      {"endxktrc", {"-a", "-e"}, 71, "Usage: endxktrc"},
      {"endxktrc", {"-a", "-m", "QM1"}, 71, "VDX7027"},
      {"endxktrc", {"-e", "extra"}, 71, "VDX7965"},
      {"endxktrc", {"-z"}, 71, "VDX7027"},
      {"endxktrc", {"-m", longName}, 72, "name is not known or not valid"},
      {"endxktrc", {"-m", "NOSUCH"}, 72, "VDX7048"},
  };
  // The segment gets a used slot and a nonzero early mask first. On an empty segment, a refused
  // command that wrongly cleared something would go unnoticed.
  ASSERT_EQ(runProgram("strxktrc", {"-m", "QM1", "-t", "api"}).exitCode, 0);
  segment().earlyMask = 0x10;
  xtrControlSegment before = segment();
  for (const Refusal& c : cases) {
    RunResult r = runProgram(c.program, c.args);
    // A label for failures, made of the program and its first, second and fourth arguments: the
    // first case reads "strxktrc -m QM1 0".
    std::string line = std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]) + " " +
                       (c.args.size() > 1 ? c.args[1] : "") + (c.args.size() > 3 ? " " + c.args[3] : "");
    EXPECT_EQ(r.exitCode, c.exitCode) << line;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << ": " << r.err;
    EXPECT_EQ(memcmp(&before, &segment(), sizeof before), 0) << line;
  }
}

TEST_F(CommandTest, SyntaxErrorIsFollowedByTheUsageMessage) {
  RunResult r = runProgram("strxktrc", {"-t", "API", "-e"});
  size_t bad = r.err.find("VDX7027"), usage = r.err.find("Usage: strxktrc");
  ASSERT_NE(bad, std::string::npos);
  ASSERT_NE(usage, std::string::npos);
  // The specific message must come first and the usage after it. The message also names the option
  // letter without its dash.
  EXPECT_LT(bad, usage);
  EXPECT_NE(r.err.find("'t'"), std::string::npos) << r.err;
}

TEST_F(CommandTest, QuestionMarkShowsTheUsage) {
  RunResult r = runProgram("strxktrc", {"?"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("Usage: strxktrc"), std::string::npos);
  r = runProgram("endxktrc", {"?"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("Usage: endxktrc"), std::string::npos);
}

TEST_F(CommandTest, TraceTypeTable) {
  // The names are case-sensitive, and an unknown or empty one gives 0. The mask for all does not
  // contain 0x80000, so detail has to be named to be traced.
  const std::pair<const char*, uint32_t> types[] = {
      {"all", 0x34FFFF},       {"api", 0x1},          {"comms", 0x2},
      {"csflows", 0x10},       {"lqmflows", 0x20},    {"remoteflows", 0x40},
      {"otherflows", 0x100},   {"csdata", 0x200},     {"lqmdata", 0x400},
      {"remotedata", 0x800},   {"otherdata", 0x2000}, {"versiondata", 0x4000},
      {"commentary", 0x8000},  {"parms", 0x40000},    {"detail", 0x80000},
      {"serviceflows", 0x100000}, {"servicedata", 0x200000}, {"Api", 0}, {"", 0},
  };
  for (const auto& [name, mask] : types) EXPECT_EQ(xk::cmd::traceTypeMask(name), mask) << name;
}

// A command killed while it holds the trace lock: the lock's undo frees it for the next.
TEST_F(CommandTest, CommandKilledWhileHoldingTheLockLeavesItFree) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // Static, so that the lambda below can use it without a capture.
    static int signalFd = ready[1];
    // The hook runs in the child while it holds the lock: it reports with one byte and then sleeps
    // until killed, so the lock is never released by the normal path.
    xk::cmd::whileTraceLockHeldForTest = [] {
      (void)!write(signalFd, "x", 1);
      for (;;) pause();
    };
    xk::cmd::TraceArgs args;
    args.early = true;
    args.mask = 1;
    xk::cmd::zslUpdateTrcCtl(args);
    // Reached only if the hook did not stop the child. _exit keeps the forked copy from running
    // the test program's exit handlers.
    _exit(0);
  }
  char c;
  // Returns once the child has written from inside the lock, so the kill cannot come too early.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Death by signal shows that the child did not get as far as its _exit.
  EXPECT_TRUE(WIFSIGNALED(status));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runProgram("strxktrc", {"-e", "-t", "comms"}).exitCode, 0);
  // A lock left behind would show as a long wait. The mask of 2 is that of comms, from this
  // command and not from the child's api.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(segment().earlyMask, 2u);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace xktest
