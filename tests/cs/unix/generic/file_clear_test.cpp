// Zero-filling a file in pieces of 1024 bytes.
#include "file_clear.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "xk_config.h"

namespace {

// Gives each test an empty file opened for writing. The descriptor cannot read, so contents()
// opens the path a second time.
class FileClear : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    close(fd_);
    unlink(path_.c_str());
  }
  std::string contents() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string path_ = XK_DATA_ROOT "/cleared";
  int fd_ = -1;
};

TEST_F(FileClear, WritesWholePiecesThenTheRemainder) {
  // The result is the count of the last write: 2500 is two pieces of 1024 and a remainder of 452.
  EXPECT_EQ(452, fclear(fd_, 2500));
  EXPECT_EQ(std::string(2500, '\0'), contents());
}

TEST_F(FileClear, ExactMultipleEndsWithAnEmptyWrite) {
  // 2048 leaves no remainder, so 0 here means success.
  EXPECT_EQ(0, fclear(fd_, 2048));
  EXPECT_EQ(std::string(2048, '\0'), contents());
  EXPECT_EQ(0, fclear(fd_, 0));
  EXPECT_EQ(2048u, contents().size());
}

TEST(FileClearFailure, FailedPieceIsNotHiddenByTheLastWrite) {
  // /dev/full refuses every byte but accepts a write of none.
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  // Both pieces fail, but the empty write after them would succeed with 0; the earlier failure
  // must decide the result.
  EXPECT_EQ(-1, fclear(fd, 2048));
  // Less than one piece, so the failing write is the remainder itself.
  EXPECT_EQ(-1, fclear(fd, 100));
  close(fd);
  EXPECT_EQ(-1, fclear(-1, 10));
}

}  // namespace
