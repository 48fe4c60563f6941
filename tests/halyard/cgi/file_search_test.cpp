/*
 * Checks how the gateway finds its files: the template directory for a language, the walk along a
 * colon-separated path, and the environment that initializeenv prepares. Tests that change PATH in
 * this process rely on the fixture to put it back. The initializeenv cases run through inChild, so
 * their environment changes end with the child and each starts with the function not yet called.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "file_search.h"
#include "halyard/services_fixture.h"

namespace wzntest {
namespace {

class FileSearchTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    const char* path = getenv("PATH");
    savedPath_ = path ? path : "";
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    ServicesTest::TearDown();
  }
  std::string savedPath_;
};

// initializeenv works once per process, so each case runs in a child of its own; the child's
// exit status is the check's result.
int inChild(const std::function<bool()>& check) {
  pid_t pid = fork();
  if (pid == 0) _exit(check() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // 2 stands for a child ended by a signal, for instance when strcmp is given the null of an unset
  // variable, so a crash there is just a failed check here.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

TEST_F(FileSearchTest, LanguageTemplateDirectoryFollowsLang) {
  const std::string root = XK_INSTALL_ROOT "/html/wzngate/";
  struct Case {
    // A language without a directory of its own falls back to its main one: fr_CA to fr_FR,
    // de_AT.UTF-8 to de_DE. zh_TW keeps its own, while bare zh means zh_CN.
    const char* lang;
    const char* dir;
  } cases[] = {{nullptr, "en_US"}, {"en_GB", "en_US"}, {"C", "en_US"},    {"POSIX", "en_US"},
               {"fr_CA", "fr_FR"}, {"de_DE", "de_DE"}, {"es", "es"},       {"ja_JP", "ja_JP"},
               {"pt_BR", "pt_BR"}, {"zh", "zh_CN"},    {"zh_TW", "zh_TW"}, {"de_AT.UTF-8", "de_DE"}};
  for (const Case& c : cases) {
    if (c.lang)
      setenv("LANG", c.lang, 1);
    else
      unsetenv("LANG");
    EXPECT_EQ(languageTemplateDirectory(), root + c.dir) << (c.lang ? c.lang : "(unset)");
  }
}

TEST_F(FileSearchTest, SearchEnvEndsAnEntryAtItsColonRun) {
  // Has to be a writable array, since SearchEnv ends the entry in place. In a::b:c the first colon
  // becomes the terminator and the second, at index 2, is returned, so the next entry starts one
  // past the result.
  char list[] = "a::b:c";
  char* end = SearchEnv(list);
  EXPECT_EQ(end, list + 2);
  EXPECT_STREQ(list, "a");
  EXPECT_EQ(*end, ':');
  EXPECT_EQ(SearchEnv(end + 1), list + 4);
  char last[] = "tail";
  EXPECT_EQ(*SearchEnv(last), '\0');
}

TEST_F(FileSearchTest, FindsAFileAlongThePathThenTheGatewayDirectories) {
  mkdir("sub", 0700);
  writeFile("sub/t.htm", "x");
  std::string sub = dir_ + "/sub";
  setenv("PATH", ("/nowhere::" + sub).c_str(), 1);
  char out[255] = "t.htm";
  ASSERT_EQ(findfileinpath("PATH", "t.htm", out, 255), 1);
  EXPECT_EQ(std::string(out), sub + "/t.htm");
  // This file is in no PATH entry, so it can only be found in the gateway's own directories,
  // searched after the path.
  writeFile(XK_DATA_ROOT "/data-only.ini", "x");
  ASSERT_EQ(findfileinpath("PATH", "data-only.ini", out, 255), 1);
  EXPECT_EQ(std::string(out), XK_DATA_ROOT "/data-only.ini");
  EXPECT_EQ(findfileinpath("PATH", "missing.htm", out, 255), 0);
  EXPECT_EQ(findfileinpath("WZN_NO_SUCH_VARIABLE", "t.htm", out, 255), 0);
}

TEST_F(FileSearchTest, AnEntryTooLongForTheBufferTriesTheBareName) {
  writeFile("bare.htm", "x");  // in the current directory
  // The 301-character entry cannot fit in the 255-byte buffer with the name, so the bare name is
  // tried and resolves in the current directory.
  setenv("PATH", ("/" + std::string(300, 'd')).c_str(), 1);
  char out[255];
  ASSERT_EQ(findfileinpath("PATH", "bare.htm", out, 255), 1);
  EXPECT_STREQ(out, "bare.htm");
}

TEST_F(FileSearchTest, InitializeEnvSetsTheFixedValuesAndReadsWznEnv) {
  struct Case {
    const char* env;
    bool trace;
    // True when the file mentions WZN_PATH. The result is then non-null and WZN_PATH becomes /tmp,
    // whatever directory the file gives. In the second case WZN_TRACE comes after WZN_PATH and has
    // no effect.
    bool tmp;
  } cases[] = {{"WZN_TRACE=ON\nWZN_PATH=/var/log\n", true, true},
               {"WZN_PATH=/var/log\nWZN_TRACE=ON\n", false, true},
               {"something WZN_TRACE else", true, false},
               {nullptr, false, false}};
  for (const Case& c : cases) {
    unlink(XK_DATA_ROOT "/wzn.env");
    if (c.env) writeFile(XK_DATA_ROOT "/wzn.env", c.env);
    EXPECT_EQ(inChild([&] {
      unsetenv("WZN_TRACE");
      unsetenv("WZN_PATH");
      setenv("PATH", "/usr/bin", 1);
      char* result = initializeenv();
      bool ok = (result != nullptr) == c.tmp && (!result || strcmp(result, "WZN_PATH=") == 0);
      ok = ok && (getenv("WZN_TRACE") != nullptr) == c.trace;
      ok = ok && (!c.tmp || strcmp(getenv("WZN_PATH"), "/tmp") == 0);
      ok = ok && strcmp(getenv("PATH"), "/usr/bin:" XK_DATA_ROOT ":" XK_BIN_DIR ":") == 0;
      ok = ok && strcmp(getenv("XKCHLLIB"), XK_DATA_ROOT) == 0;
      ok = ok && strcmp(getenv("XKCHLTAB"), "VDXCLCHL.TAB") == 0;
      ok = ok && strcmp(getenv("WZN_XLAT_PATH"), XK_DATA_ROOT "/conv/table") == 0;
      return ok;
    }), 0) << (c.env ? c.env : "(no wzn.env)");
  }
}

TEST_F(FileSearchTest, InitializeEnvRunsOncePerProcess) {
  writeFile(XK_DATA_ROOT "/wzn.env", "WZN_PATH\n");
  EXPECT_EQ(inChild([] {
    setenv("PATH", "/bin:" XK_DATA_ROOT, 1);
    char* first = initializeenv();
    setenv("PATH", "/changed", 1);
    unlink(XK_DATA_ROOT "/wzn.env");
    char* second = initializeenv();
    // The same pointer although wzn.env is gone, and PATH left as /changed, show that the second
    // call does no work.
    return first && second == first && strcmp(getenv("PATH"), "/changed") == 0;
  }), 0);
  EXPECT_EQ(inChild([] {
    setenv("PATH", "/bin:" XK_DATA_ROOT "/x", 1);
    initializeenv();
    // The root counts as present even as the start of a longer entry, so PATH is not extended.
    return strcmp(getenv("PATH"), "/bin:" XK_DATA_ROOT "/x") == 0;  // already holds the root
  }), 0);
}

}  // namespace
}  // namespace wzntest
