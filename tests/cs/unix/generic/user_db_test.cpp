// Look-ups of users and groups: found, not found and a buffer too small.
#include "user_db.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// An id that is taken to belong to no user and no group; an account with this number would break
// the tests for missing entries.
constexpr uid_t kNoSuchId = 0x7FFFFFF0;

TEST(UserDb, UserOfTheProcessIsFoundByIdAndByName) {
  struct passwd pwd {};
  struct passwd* result = nullptr;
  char buffer[4096];
  // The user running the tests must have an entry in the user database, or the test stops here.
  ASSERT_EQ(0, xcsGetpwuid(getuid(), &pwd, buffer, sizeof buffer, &result));
  ASSERT_EQ(&pwd, result);
  const std::string name = pwd.pw_name;
  struct passwd byName {};
  char buffer2[4096];
  // The strings of a passwd record lie in the buffer given with it, so the second look-up has a
  // record and buffer of its own.
  ASSERT_EQ(0, xcsGetpwnam(name.c_str(), &byName, buffer2, sizeof buffer2, &result));
  EXPECT_EQ(getuid(), byName.pw_uid);
}

// getpwuid_r and its relatives report a missing entry as 0 with a null result; the wrappers turn
// that into -1.
TEST(UserDb, MissingEntriesGiveMinusOne) {
  char buffer[4096];
  struct passwd pwd {};
  struct passwd* user = nullptr;
  EXPECT_EQ(-1, xcsGetpwuid(kNoSuchId, &pwd, buffer, sizeof buffer, &user));
  EXPECT_EQ(-1, xcsGetpwnam("no-such-user-xk", &pwd, buffer, sizeof buffer, &user));
  struct group grp {};
  struct group* group = nullptr;
  EXPECT_EQ(-1, xcsGetgrgid(kNoSuchId, &grp, buffer, sizeof buffer, &group));
  EXPECT_EQ(-1, xcsGetgrnam("no-such-group-xk", &grp, buffer, sizeof buffer, &group));
}

TEST(UserDb, TooSmallBufferGivesTheErrorNumber) {
  char buffer[1];
  struct passwd pwd {};
  struct passwd* user = nullptr;
  // A positive error number and not -1, so a caller can tell a buffer that is too small from a
  // user who does not exist.
  EXPECT_EQ(ERANGE, xcsGetpwuid(getuid(), &pwd, buffer, sizeof buffer, &user));
}

TEST(UserDb, GroupOfTheProcessIsFoundAndTheGroupListCanBeWalked) {
  char buffer[8192];
  struct group grp {};
  struct group* result = nullptr;
  ASSERT_EQ(0, xcsGetgrgid(getgid(), &grp, buffer, sizeof buffer, &result));
  // Copied because the next look-up writes over both the record and the buffer.
  const std::string name = grp.gr_name;
  ASSERT_EQ(0, xcsGetgrnam(name.c_str(), &grp, buffer, sizeof buffer, &result));
  EXPECT_EQ(getgid(), grp.gr_gid);

  // Starts the walk at the first group. Each step reuses the one record, so the id is compared
  // before the next call.
  EXPECT_EQ(0, xcsSetgrent(nullptr));
  bool seen = false;
  while (struct group* g = xcsGetgrent(&grp, buffer, sizeof buffer, nullptr)) {
    seen = seen || g->gr_gid == getgid();
  }
  EXPECT_EQ(0, xcsEndgrent(nullptr));
  EXPECT_TRUE(seen);
  EXPECT_EQ(0, xcsSetpwent(nullptr));
  EXPECT_EQ(0, xcsEndpwent(nullptr));
}

}  // namespace
