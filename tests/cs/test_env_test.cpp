// The test launcher gives every case its own IPC namespace and fresh roots, so cases that use
// fixed System V keys and the real installation and data paths can run at once.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "xk_config.h"

namespace {

constexpr long kTmpfsMagic = 0x01021994;

bool is_fresh_tmpfs(const char* path) {
  struct statfs fs {};
  return statfs(path, &fs) == 0 && fs.f_type == kTmpfsMagic;
}

TEST(TestEnvironment, RootsAreFreshTemporaryFileSystems) {
  EXPECT_TRUE(is_fresh_tmpfs(XK_DATA_ROOT));
  EXPECT_TRUE(is_fresh_tmpfs(XK_INSTALL_ROOT));
  std::string probe = std::string(XK_DATA_ROOT) + "/probe";
  struct stat st {};
  EXPECT_NE(0, stat(probe.c_str(), &st)) << "another case's file is visible";
  std::ofstream(probe) << "x";
  EXPECT_EQ(0, stat(probe.c_str(), &st));
}

TEST(TestEnvironment, StagedLibrariesAreBoundAtTheInstallationRoot) {
  struct stat st {};
  EXPECT_EQ(0, stat(XK_LIB_DIR "/libxkmcs.so", &st));
}

// Two copies of this case run at once under ctest -j: the same key must be free in each.
class PrivateIpc : public ::testing::TestWithParam<int> {};

TEST_P(PrivateIpc, FixedKeySemaphoreSetIsOurs) {
  const key_t key = 0x58494b31;
  int id = semget(key, 2, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(id, 0) << "key already taken: errno " << errno;
  struct sembuf op {0, 1, 0};
  ASSERT_EQ(0, semop(id, &op, 1));
  usleep(200 * 1000);  // overlap with the other copy
  EXPECT_EQ(1, semctl(id, 0, GETVAL));
}

INSTANTIATE_TEST_SUITE_P(Copies, PrivateIpc, ::testing::Values(1, 2));

}  // namespace
