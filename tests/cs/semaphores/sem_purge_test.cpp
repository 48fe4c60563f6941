// The purge of a subpool's key-file directories.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "cs/shared/subpool_fixture.h"
#include "ftok.h"
#include "return_codes.h"
#include "sem_sets.h"
#include "semaphore_anchor.h"
#include "startup.h"

namespace {

const std::string kIsem = xktest::kQmDir + "/isem";

class SemPurge : public ::testing::Test {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    xktest::makeKeyDirectories();
    ASSERT_TRUE(xktest::startServices());
  }
  void TearDown() override { xcsTerminate(xcsIC_MINI_SUBPOOL, 7); }
  // A key file and a set of count semaphores made from it.
  static int keyedSet(const std::string& file, int count) {
    // The file has to exist first, as the key is derived from it. IPC_EXCL makes semget fail if a
    // set with that key is already there, so a returned set is new.
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0660));
    return semget(xcsFtok(file.c_str(), 'S'), count, IPC_CREAT | IPC_EXCL | 0660);
  }
  static bool exists(int set) {
    // IPC_STAT fails once the set is removed, and that failure is the answer.
    semid_ds ds{};
    return semctl(set, 0, IPC_STAT, &ds) == 0;
  }
};

TEST_F(SemPurge, NumberedFilesUpToTheFirstGapThenEveryOtherEntry) {
  // Files 1 and 2 belong to the numbered phase, which stops at the missing 3. Files 4, 5 and the
  // socket file are left to the sweep, which must still remove the set behind 4. The set of 3
  // semaphores loses only its file.
  int one = keyedSet(kIsem + "/1", 2), two = keyedSet(kIsem + "/2", 2);
  int four = keyedSet(kIsem + "/4", 64);
  int foreign = keyedSet(kIsem + "/5", 3);  // not a size the services make
  ASSERT_TRUE(one >= 0 && two >= 0 && four >= 0 && foreign >= 0);
  close(open((kIsem + "/socket.1.2").c_str(), O_CREAT | O_WRONLY, 0660));
  EXPECT_EQ(0u, xllPurgeNames(kIsem.c_str()));
  EXPECT_FALSE(exists(one) || exists(two) || exists(four));
  EXPECT_TRUE(exists(foreign));
  EXPECT_EQ(0, xktest::filesIn(kIsem));
  semctl(foreign, 0, IPC_RMID);
}

TEST_F(SemPurge, AKeyFileWithoutItsSetEndsTheNumberedPhase) {
  close(open((kIsem + "/1").c_str(), O_CREAT | O_WRONLY, 0660));
  // Preset to 1 so that the 0 written for a missing set can be told from no write at all.
  uint32_t more = 1;
  EXPECT_EQ(0u, xllDeleteSemSet((kIsem + "/1").c_str(), &more));
  EXPECT_EQ(0u, more);
  more = 1;
  EXPECT_EQ(0u, xllDeleteSemSet((kIsem + "/none").c_str(), &more));
  EXPECT_EQ(1u, more);  // no file: not written
  uint32_t existed = 0;
  EXPECT_EQ(0u, xllDeleteFile((kIsem + "/1").c_str(), &existed));
  EXPECT_EQ(1u, existed);
  EXPECT_EQ(0u, xllDeleteFile((kIsem + "/1").c_str(), &existed));
  EXPECT_EQ(0u, existed);
}

TEST_F(SemPurge, AMissingKeyFileDirectoryRefusesTheSubpool) {
  rmdir((xktest::kQmDir + "/ssem").c_str());
  EXPECT_EQ(xecSTOP, xllPurgeNames((xktest::kQmDir + "/ssem").c_str()));
  int status = xktest::inChild([] {
    xcsClearCS();
    HSUBPOOL h{};
    CHILD_CHECK(xcsInitialize(xcsIC_CREATE, 0x1000, xktest::kSubpool, nullptr, &h) == xecI_S_FAIL);
    return 0;
  });
  EXPECT_TRUE(xktest::exitedWith(status, 0));
  // The refused create must leave neither shared memory files nor key files behind.
  EXPECT_EQ(0, xktest::filesIn(xktest::kShmemDir));
  EXPECT_EQ(0, xktest::filesIn(kIsem));
}

}  // namespace
