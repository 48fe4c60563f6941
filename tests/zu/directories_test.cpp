// Directories and queue-manager trees on real files: creation, checks, removal that never
// follows a link out of its tree, mangled names and the semaphore directories' group.
#include "directories.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "xk_config.h"

namespace fs = std::filesystem;

namespace {

const std::string kPrefix = XK_DATA_ROOT "/zu";
// Lies beside kPrefix, not below it, so a removal can reach it only by following a link.
const std::string kOutside = XK_DATA_ROOT "/outside";

class Directories : public ::testing::Test {
 protected:
  // Both trees are rebuilt for each test, so nothing carries over. If the machine tree cannot be
  // made, the assertion keeps the test body from running.
  void SetUp() override {
    fs::remove_all(kPrefix);
    fs::remove_all(kOutside);
    fs::create_directories(kOutside + "/deep");
    std::ofstream(kOutside + "/deep/keep") << "keep";
    ASSERT_EQ(zutEnsureQMDirTree(kPrefix.c_str()), 0u);
  }
  // The target of planted links: it must come through every removal whole.
  void expectOutsideWhole() {
    EXPECT_TRUE(fs::exists(kOutside + "/deep/keep"));
  }
  // Takes the directory name as it is on disk; a queue manager name must already be mangled.
  std::string root(const char* d) { return kPrefix + "/qmgrs/" + d; }
};

// Uses lstat, so a link would show its own mode. The mask keeps the set-group-ID bit, needed for
// 02770, and a missing path gives 0, which no test expects.
mode_t mode_of(const std::string& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(Directories, MachineTreeIsComplete) {
  for (const char* d : {"errors", "qmgrs", "qmgrs/@SYSTEM", "qmgrs/@SYSTEM/isem",
                        "qmgrs/@SYSTEM/esem", "qmgrs/@SYSTEM/msem", "qmgrs/@SYSTEM/ssem",
                        "qmgrs/@SYSTEM/shmem/PerQUEUE", "qmgrs/@SYSTEM/errors"})
    EXPECT_TRUE(fs::is_directory(kPrefix + "/" + d)) << d;
  // Compared exactly: a umask of 022 would leave a plain mkdir with 0755.
  EXPECT_EQ(mode_of(kPrefix + "/qmgrs"), 0775u);
  EXPECT_EQ(mode_of(kPrefix + "/errors"), 0770u);  // never world-writable
  EXPECT_EQ(zutEnsureQMDirTree(kPrefix.c_str()), 0u) << "an existing tree is kept";
}

TEST_F(Directories, CheckTellsWhetherAPathExists) {
  EXPECT_EQ(zutCheckDirectory(kPrefix.c_str()), 0u);
  EXPECT_EQ(zutCheckDirectory((kPrefix + "/none").c_str()), zutRC_NO_PATH);
}

TEST_F(Directories, CreateAcceptsOnlyANewOrEmptyDirectory) {
  std::string d = kPrefix + "/d";
  EXPECT_EQ(zutCreateDirectory(d.c_str()), 0u);
  EXPECT_EQ(mode_of(d), 0775u);
  fs::create_directory(d + "/lost+found");
  // The directory exists by now, so this also shows that creating it again is accepted while it
  // counts as empty.
  EXPECT_EQ(zutCreateDirectory(d.c_str()), 0u) << "lost+found does not count";
  std::ofstream(d + "/file") << "x";
  EXPECT_EQ(zutCreateDirectory(d.c_str()), zutRC_IN_USE);
  // The parent is missing, and it is not created on the way.
  EXPECT_EQ(zutCreateDirectory((kPrefix + "/none/d").c_str()), zutRC_CREATE_FAILED);
}

TEST_F(Directories, EmptyAndDeleteRemoveLinksButNotWhatTheyPointAt) {
  std::string d = kPrefix + "/tree";
  fs::create_directories(d + "/a/b");
  std::ofstream(d + "/a/b/f") << "x";
  // Links are planted at two depths, one to a directory and one to a file, so both the recursion
  // and the top level meet one.
  fs::create_directory_symlink(kOutside, d + "/a/link");
  fs::create_symlink(kOutside + "/deep/keep", d + "/filelink");
  fs::create_directory(d + "/lost+found");
  EXPECT_EQ(zutEmptyDirectory(d.c_str()), 0u);
  EXPECT_TRUE(fs::exists(d + "/lost+found"));
  EXPECT_FALSE(fs::exists(d + "/a"));
  // is_symlink looks at the link itself, where exists would follow it to the target.
  EXPECT_FALSE(fs::is_symlink(d + "/filelink"));
  expectOutsideWhole();
  EXPECT_EQ(zutDeleteDirectory(d.c_str()), zutRC_DELETE_FAILED) << "lost+found is still there";
  fs::remove(d + "/lost+found");
  EXPECT_EQ(zutDeleteDirectory(d.c_str()), 0u);
  EXPECT_FALSE(fs::exists(d));
  EXPECT_EQ(zutEmptyDirectory((kPrefix + "/none").c_str()), 0u) << "nothing to empty";
  EXPECT_EQ(zutDeleteDirectory((kPrefix + "/none").c_str()), 0u);
}

TEST_F(Directories, ANamedPathThatIsALinkIsNotFollowed) {
  std::string link = kPrefix + "/link";
  fs::create_directory_symlink(kOutside, link);
  // A link found inside a tree is removed, but one given as the path itself is refused, and its
  // target keeps its contents.
  EXPECT_EQ(zutEmptyDirectory(link.c_str()), zutRC_DELETE_FAILED);
  EXPECT_EQ(zutDeleteDirectory(link.c_str()), zutRC_DELETE_FAILED);
  expectOutsideWhole();
}

TEST_F(Directories, MangledNameReplacesDotsAndSlashes) {
  char used[zutDIR_NAME_MAX + 1] = {};
  ASSERT_EQ(zutCreateMangledDirs("A.B/C", kPrefix.c_str(), used), 0u);
  // used receives the directory name chosen, which the other calls take in place of the queue
  // manager name.
  EXPECT_STREQ(used, "A!B&C");
  EXPECT_EQ(zutCheckIfInstalled("A!B&C", kPrefix.c_str()), 0u);
  EXPECT_EQ(mode_of(root("A!B&C") + "/ssem"), 0770u);
  EXPECT_EQ(mode_of(root("A!B&C") + "/errors"), 0770u);
  EXPECT_EQ(mode_of(root("A!B&C") + "/@ipcc/ssem"), 0770u);
  EXPECT_EQ(mode_of(root("A!B&C") + "/auth/qmanager/@MANGLED"), 0775u);
}

TEST_F(Directories, NameInUseIsCutThenNumbered) {
  char used[zutDIR_NAME_MAX + 1] = {};
  for (const char* taken : {"LONGQMGRNAME", "LONGQMGR", "LONGQMGR.000"}) {
    fs::create_directories(root(taken));
    // The file makes the directory count as in use; an empty one would be accepted.
    std::ofstream(root(taken) + "/busy") << "x";
  }
  ASSERT_EQ(zutCreateMangledDirs("LONGQMGRNAME", kPrefix.c_str(), used), 0u);
  // The full name is taken, so it is cut to 8 characters, LONGQMGR. That is taken too, and so is
  // .000, which leaves .001.
  EXPECT_STREQ(used, "LONGQMGR.001");
  ASSERT_EQ(zutCreateMangledDirs("QM1", kPrefix.c_str(), used), 0u);
  EXPECT_STREQ(used, "QM1");
  ASSERT_EQ(zutCreateMangledDirs("QM1", kPrefix.c_str(), used), 0u);
  // A short name needs no cut, so the second request for QM1 goes straight to the first number.
  EXPECT_STREQ(used, "QM1.000");
}

TEST_F(Directories, AllNumberedNamesInUseFails) {
  char used[zutDIR_NAME_MAX + 1] = {};
  fs::create_directories(root("Q"));
  std::ofstream(root("Q") + "/busy") << "x";
  // Takes .000 to .063 besides the plain name. The call must then fail and not go on to .064.
  for (int n = 0; n < 64; ++n) {
    char name[16];
    snprintf(name, sizeof name, "Q.%03d", n);
    fs::create_directories(root(name));
    std::ofstream(root(name) + "/busy") << "x";
  }
  EXPECT_EQ(zutCreateMangledDirs("Q", kPrefix.c_str(), used), zutRC_CREATE_FAILED);
}

TEST_F(Directories, NamesAreCheckedBeforeMangling) {
  char used[zutDIR_NAME_MAX + 1] = {};
  const std::string tooLong(49, 'Q');
  // A hyphen is refused, although a dot or a slash is accepted and replaced. The last entry has 49
  // characters, one more than a 48-character name field holds.
  for (const char* bad : {"", " QM", "A B", "A*", "A\\B", "A-B", tooLong.c_str()})
    EXPECT_EQ(zutCreateMangledDirs(bad, kPrefix.c_str(), used), 0x10805202u) << bad;
}

TEST_F(Directories, DirectoryNamesFromOutsideStayInsideQmgrs) {
  // Joined to qmgrs unchecked, ".." would name the whole prefix, and "." or an empty name all of
  // qmgrs, which is why @SYSTEM is looked for at the end.
  for (const char* bad : {"..", ".", "../x", "a/b", ""}) {
    EXPECT_EQ(zutCreateQMDirs(bad, kPrefix.c_str()), zutRC_CREATE_FAILED) << bad;
    EXPECT_NE(zutCheckIfInstalled(bad, kPrefix.c_str()), 0u) << bad;
    EXPECT_NE(zutDeleteQMDirs(bad, kPrefix.c_str(), nullptr), 0u) << bad;
  }
  EXPECT_TRUE(fs::is_directory(kPrefix + "/qmgrs/@SYSTEM"));
}

TEST_F(Directories, CheckFindsEachMissingPart) {
  ASSERT_EQ(zutCreateQMDirs("QM1", kPrefix.c_str()), 0u);
  EXPECT_EQ(zutCheckIfInstalled("QM2", kPrefix.c_str()), zutRC_NO_QM_DIR);
  fs::remove(root("QM1") + "/auth/procdef/@MANGLED");
  EXPECT_EQ(zutCheckIfInstalled("QM1", kPrefix.c_str()), zutRC_NOT_INSTALLED_DIR);
  // Adding the mangled directories puts back the missing one in an existing tree, where
  // zutCreateQMDirs would refuse.
  ASSERT_EQ(zutAddMangledQMDirs("QM1", kPrefix.c_str()), 0u);
  EXPECT_EQ(zutCheckIfInstalled("QM1", kPrefix.c_str()), 0u);
  fs::remove(root("QM1") + "/@ipcc/shmem/PerQUEUE");
  EXPECT_EQ(zutCheckIPCCDirs("QM1", kPrefix.c_str()), zutRC_NOT_INSTALLED_DIR);
  // The two checks cover separate parts: the loss below @ipcc fails its own check but not this
  // one.
  EXPECT_EQ(zutCheckQMDirs("QM1", kPrefix.c_str()), 0u);
}

TEST_F(Directories, CreateInCreateModeRefusesATreeInUse) {
  ASSERT_EQ(zutCreateQMDirs("QM1", kPrefix.c_str()), 0u);
  // Under a fixed directory name there is no move to a numbered one, as zutCreateMangledDirs
  // makes.
  EXPECT_EQ(zutCreateQMDirs("QM1", kPrefix.c_str()), zutRC_IN_USE);
  EXPECT_EQ(zutCheckIfInstalled("QM1", kPrefix.c_str()), 0u) << "the tree in use is left alone";
}

TEST_F(Directories, DeleteRemovesTheTreesAndLeavesPlantedLinksTargets) {
  ASSERT_EQ(zutCreateQMDirs("QM1", kPrefix.c_str()), 0u);
  fs::create_directory_symlink(kOutside, root("QM1") + "/shmem/planted");
  fs::create_directory_symlink(kOutside, root("QM1") + "/@ipcc/isem/planted");
  fs::create_directories(kPrefix + "/extra/x");
  // The extra path ends in a slash and still goes as a whole, the directory itself included.
  EXPECT_EQ(zutDeleteQMDirs("QM1", kPrefix.c_str(), (kPrefix + "/extra/").c_str()), 0u);
  EXPECT_FALSE(fs::exists(root("QM1")));
  EXPECT_FALSE(fs::exists(kPrefix + "/extra"));
  expectOutsideWhole();
}

TEST_F(Directories, SetGroupIdNeedsTheOwnerUser) {
  ASSERT_EQ(zutCreateQMDirs("QM1", kPrefix.c_str()), 0u);
  // The result is kept for later because it depends on whether this machine has the owner user.
  uint32_t rc = zutSetGroupId(root("QM1").c_str(), "root");
  EXPECT_EQ(mode_of(root("QM1") + "/ssem"), 0770u);
  if (getpwnam(XK_ADMIN_USER) == nullptr) {
    EXPECT_EQ(rc, 2195u);
  } else {
    EXPECT_EQ(rc, 0u);
    // The leading 2 is the set-group-ID bit, which makes new entries take the directory's group.
    // It is expected below @ipcc, while the queue manager's own ssem stays at 0770.
    EXPECT_EQ(mode_of(root("QM1") + "/@ipcc/ssem"), 02770u);
  }
  // An unknown group and a missing queue manager tree give the same code as a missing owner user,
  // so the code alone does not tell them apart.
  EXPECT_EQ(zutSetGroupId(root("QM1").c_str(), "no-such-group-here"), 2195u);
  EXPECT_EQ(zutSetGroupId(root("QM9").c_str(), "root"), 2195u);
}

}  // namespace
