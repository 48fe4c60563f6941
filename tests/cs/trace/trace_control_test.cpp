// The trace control segment, the trace lock and the trace file's life: stamping, slot
// choice, opening and closing as the mask changes, wrapping by size and by generation, a dead
// lock holder, and writers racing a file that is closed, reopened and wrapped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ftok.h"
#include "trace_fixture.h"

namespace {

using xktest::traceFilePath;
using xktest::traceWithMask;

// The copy differs from the trace file in its last letter only: a name ending in .TRC becomes one
// ending in .TRS.
std::string copyPath() {
  std::string p = traceFilePath();
  p.back() = 'S';
  return p;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Returns -1 for a missing file, which keeps it apart from an empty one.
off_t sizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class TraceControl : public xktest::TraceTest {};

TEST_F(TraceControl, SegmentWithoutEyeCatcherIsZeroedAndStamped) {
  // A fresh process attaches a segment that some program left in a bad state.
  int status = xktest::inChild([] {
    key_t key = xcsFtok(XK_DATA_ROOT "/errors", 'M');
    int id = shmget(key, sizeof(xtrControlSegment), 0);
    CHILD_CHECK(id >= 0);
    auto* seg = static_cast<uint8_t*>(shmat(id, nullptr, 0));
    // Overwrites every byte, the eye-catcher included, so the segment no longer looks stamped and
    // any field left unzeroed would show.
    std::memset(seg, 0xEE, sizeof(xtrControlSegment));
    shmdt(seg);
    // Drops the existing attachment first, so that the access below has to attach and examine the
    // segment again.
    xtrReleaseCtlMem();
    CHILD_CHECK(xtrAccessTraceControl() == 0);
    auto* fresh = xktest::controlSegment();
    CHILD_CHECK(std::memcmp(fresh->eyeCatcher, "XTTS", 4) == 0);
    CHILD_CHECK(fresh->earlyMask == 0 && fresh->slot[8].wrapWord == 0);
    return 0;
  });
  EXPECT_TRUE(xktest::exitedWith(status, 0));
}

TEST_F(TraceControl, StampedSegmentIsUsedUnchanged) {
  // Any recognisable value will do. It survives the release and the new access only if a stamped
  // segment is not zeroed.
  xktest::controlSegment()->slot[3].classMask = 0x1234;
  xtrReleaseCtlMem();
  ASSERT_EQ(xtrAccessTraceControl(), 0u);
  EXPECT_EQ(xktest::controlSegment()->slot[3].classMask, 0x1234u);
  // The segment is shared memory and keeps its contents, so the slot is cleared by hand.
  xktest::controlSegment()->slot[3].classMask = 0;
}

TEST_F(TraceControl, SegmentIsNotWorldAccessible) {
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(CSCtrl->xihTraceSegmentId, IPC_STAT, &ds), 0);
  // The mask keeps the permission bits only, as the system can report status flags in the same
  // field.
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
}

TEST_F(TraceControl, ProcessConnectedToNoNamedSubpoolTracesWithTheEarlyMaskAlone) {
  auto* seg = xktest::controlSegment();
  // Sets up a slot for a named subpool while the fixture has started a private one. If the slot
  // were wrongly applied, the mask would include 0x8000 and the maximum size would be 500.
  std::strcpy(seg->slot[0].subpoolName, "QM1");
  seg->slot[0].classMask = 0x8000;
  seg->slot[0].maxFileSize = 500;
  traceWithMask(0x1);
  EXPECT_EQ(CSCtrl->xihTraceClassMask, 0x1u);
  EXPECT_EQ(CSCtrl->xihTraceMaxSize, 0u);
  std::memset(&seg->slot[0], 0, sizeof seg->slot[0]);
}

TEST_F(TraceControl, MaskTurningOnOpensAndTurningOffClosesTheTraceFile) {
  ASSERT_EQ(CSCtrl->xihTraceFd, -1);
  traceWithMask(0x8000);
  EXPECT_GE(CSCtrl->xihTraceFd, 0);
  EXPECT_STREQ(CSCtrl->xihTraceFile, traceFilePath().c_str());
  EXPECT_EQ(xihPeekThreadEntry()->xihTraceOn, 1u);
  struct stat st;
  ASSERT_EQ(stat(traceFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  traceWithMask(0);
  EXPECT_EQ(CSCtrl->xihTraceFd, -1);
  EXPECT_EQ(xihPeekThreadEntry()->xihTraceOn, 0u);
}

// A child forked while the parent traces closes, reopens and writes its own trace file; a
// lock the parent's thread held across the fork must not stop it for good.
TEST_F(TraceControl, ForkedChildCanCloseAndReopenItsTraceFile) {
  traceWithMask(0x8000);
  xtr_text("parent");
  // Empties the stdio buffers before the fork, so that pending output is not held by both
  // processes and written twice.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // The path contains the process number, so switching off and on again moves the child from the
    // inherited descriptor to a file of its own.
    traceWithMask(0);
    traceWithMask(0x8000);
    xtr_text("child");
    // Leaves without running the parent's test code or exit handlers in the child.
    _exit(CSCtrl->xihTraceFd >= 0 ? 0 : 1);
  }
  int status = 0;
  pid_t done = 0;
  // Polls for at most about 10 seconds, 1000 times 10 ms, so a child stuck on the lock fails the
  // case instead of hanging it.
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(10000);
  }
  if (done == 0) {
    // The stuck child is killed and reaped, but done stays 0, which is what the check below
    // reports.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_NE(done, 0) << "the child hung on the trace file's lock";
  EXPECT_TRUE(xktest::exitedWith(status, 0));
}

TEST_F(TraceControl, FileThatCannotBeCreatedIsNeverTriedAgain) {
  int status = xktest::inChild([] {
    rmdir(XK_DATA_ROOT "/trace");
    traceWithMask(0x8000);
    CHILD_CHECK(CSCtrl->xihTraceFd == -1);
    mkdir(XK_DATA_ROOT "/trace", 0770);
    // The directory is back and the mask has changed, so an open would now succeed. The descriptor
    // staying at -1 shows that the first failure is remembered.
    traceWithMask(0x8001);
    CHILD_CHECK(CSCtrl->xihTraceFd == -1);
    return 0;
  });
  EXPECT_TRUE(xktest::exitedWith(status, 0));
}

TEST_F(TraceControl, FileOverItsMaximumSizeMovesToTheCopyBeforeTheNextRecord) {
  traceWithMask(0x8000);
  // The move must replace an existing copy. Appending to these 13 bytes would make the copy larger
  // than the size compared below.
  std::ofstream(copyPath()) << "an older copy";
  CSCtrl->xihTraceMaxSize = 1000;  // as a slot of this process's subpool would set it
  std::string text(100, 'x');
  while (sizeOf(traceFilePath()) < 1000) xtr_text(text.c_str());
  // The limit is checked before a record is written, so the record that crosses 1000 bytes still
  // goes into the old file. The next one starts the new file.
  off_t full = sizeOf(traceFilePath());
  xtr_text("after");
  EXPECT_EQ(sizeOf(copyPath()), full);
  auto fresh = xktest::readTrace(traceFilePath());
  ASSERT_EQ(fresh.records.size(), 1u);
  EXPECT_EQ(fresh.records[0].data(), "after");
}

TEST_F(TraceControl, RaisedWrapWordStartsANewFileAtTheNextRecord) {
  traceWithMask(0x8000);
  xtr_text("old generation");
  // Set far above the file's size, so only the wrap word can start a new file here.
  CSCtrl->xihTraceMaxSize = 1000000;
  CSCtrl->xihTraceSlot = 2;
  xktest::controlSegment()->slot[2].wrapWord = 5;
  xtr_text("new generation");
  // The process remembers the generation it has acted on. Without that, the third text would start
  // yet another file instead of becoming the second record.
  EXPECT_EQ(CSCtrl->xihTraceWrapSeen, 5u);
  auto fresh = xktest::readTrace(traceFilePath());
  ASSERT_EQ(fresh.records.size(), 1u);
  EXPECT_EQ(fresh.records[0].data(), "new generation");
  EXPECT_TRUE(exists(copyPath()));
  xtr_text("same generation");
  EXPECT_EQ(xktest::readTrace(traceFilePath()).records.size(), 2u);
  xktest::controlSegment()->slot[2].wrapWord = 0;
}

TEST_F(TraceControl, LockHolderKilledWithSignalNineDoesNotBlockTheNext) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    CHILD_CHECK(xtrGetTraceLock() == 0);
    // The byte tells the parent that the lock is held; killing the child any earlier would prove
    // nothing.
    char c = 'L';
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  // With the parent's write end closed, the read returns 0 if the child dies before writing,
  // instead of blocking for good.
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  // Reaping the child makes sure it is dead before the lock is requested.
  waitpid(child, nullptr, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(xtrGetTraceLock(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(xtrReleaseTraceLock(), 0u);
}

TEST_F(TraceControl, WritersRacingCloseReopenAndWrapNeverWriteIntoAReusedDescriptor) {
  traceWithMask(0x8000 | 0x200);
  // A small limit makes the writers wrap the file often, on top of the closing and reopening done
  // by another thread.
  CSCtrl->xihTraceMaxSize = 4000;
  std::atomic<bool> stop{false};
  std::atomic<long> sentinelBytes{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      xihQueryThreadEntry();
      std::string text = "writer " + std::to_string(i) + std::string(40, '.');
      uint8_t area[300];
      // Each writer fills its area with its own letter, 'A' to 'H', so a record mixed from two
      // writers can be recognised.
      std::memset(area, 'A' + i, sizeof area);
      while (!stop) {
        xtr_text(text.c_str());
        xtr_data(23, 1, area, sizeof area);
      }
    });
  // Takes every descriptor number that a close frees and checks that nothing lands in it.
  threads.emplace_back([&] {
    std::string path = XK_DATA_ROOT "/sentinel";
    while (!stop) {
      // Opening takes the lowest free number, often the one the trace file has just given up. The
      // file is empty after O_TRUNC, so any size above 0 was written by a trace writer still using
      // the old number.
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) continue;
      std::this_thread::yield();
      struct stat st;
      if (fstat(fd, &st) == 0) sentinelBytes += st.st_size;
      close(fd);
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      xtrCloseTraceFile();
      xtrOpenTraceFile();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  stop = true;
  // The files are read only after all threads have ended, so a record still being written cannot
  // look like a damaged one.
  for (auto& t : threads) t.join();
  EXPECT_EQ(sentinelBytes.load(), 0);
  for (const std::string& path : {traceFilePath(), copyPath()}) {
    auto file = xktest::readTrace(path);
    EXPECT_EQ(file.skippedWords, 0u) << path;
    EXPECT_FALSE(file.truncatedTail) << path;
    for (auto& r : file.records)
      if (r.type() == 0x07) {
        // Compares the data with 300 copies of its own first byte, so a lost, foreign or shifted
        // byte fails whichever writer made the record.
        EXPECT_EQ(r.data(), std::string(300, r.data()[0])) << path;
      }
  }
}

}  // namespace
