// Directory, error-text and locale wrappers: results and buffer limits.
#include "libc_wrappers.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>

#include "xk_config.h"

namespace {

TEST(LibcWrappers, ReaddirGivesEveryEntryThenNull) {
  const std::string dir = XK_DATA_ROOT "/listing";
  // mkdir fails if the directory is already there, so the test needs a data root without one.
  ASSERT_EQ(0, mkdir(dir.c_str(), 0750));
  std::ofstream(dir + "/one") << "";
  std::ofstream(dir + "/two") << "";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(nullptr, d);
  struct dirent entry {};
  struct dirent* result = nullptr;
  std::set<std::string> names;
  // Every turn fills the same entry, so the name is copied into the set before the next call. A
  // set also makes the order of the directory irrelevant.
  while (xcsReaddir(d, &entry, &result) != nullptr) {
    EXPECT_EQ(&entry, result);
    names.insert(entry.d_name);
  }
  EXPECT_EQ(nullptr, result);
  closedir(d);
  EXPECT_EQ((std::set<std::string>{".", "..", "one", "two"}), names);
  // A null directory gives the same answer as the end of a listing.
  EXPECT_EQ(nullptr, xcsReaddir(nullptr, &entry, &result));
  EXPECT_EQ(nullptr, result);
}

TEST(LibcWrappers, StrerrorCutsTheTextToTheBuffer) {
  // Fixes the language of the messages, since the text is compared word for word.
  setlocale(LC_MESSAGES, "C");
  char text[64];
  EXPECT_EQ(0, xcsStrerror(ENOENT, text, sizeof text));
  EXPECT_STREQ("No such file or directory", text);
  // Room for four characters and the NUL; cutting the text is not reported as an error.
  char small[5];
  EXPECT_EQ(0, xcsStrerror(ENOENT, small, sizeof small));
  EXPECT_STREQ("No s", small);
  EXPECT_EQ(0, xcsStrerror(99999, text, sizeof text));
  EXPECT_STREQ("unknown value of errno", text);
}

TEST(LibcWrappers, SetlocaleCopiesTheNameOnlyWhenItFits) {
  char name[16];
  ASSERT_EQ(0, xcsSetlocale(LC_ALL, "C", name, sizeof name));
  EXPECT_STREQ("C", name);
  // A null locale asks for the current name without changing it. Two bytes just hold C and its
  // NUL.
  ASSERT_EQ(0, xcsSetlocale(LC_ALL, nullptr, name, 2));
  EXPECT_STREQ("C", name);
  EXPECT_EQ(-1, xcsSetlocale(LC_ALL, nullptr, name, 1)) << "one byte short of the name and NUL";
  EXPECT_EQ(-1, xcsSetlocale(LC_ALL, "no-such-locale", name, sizeof name));
}

}  // namespace
