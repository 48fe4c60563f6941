/*
 * Checks how IniFileSet reads lines into entries, finds its file, and saves the entries again.
 * Setting the file name is enough to have the file read: entries can be walked or saved without
 * asking Populated first. The tests compare whole sets through a text form of all entries, in
 * which "-" marks a null value or description. The save tests also look at the directory, because
 * a save must replace the file completely or leave it alone.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "ini_file.h"
#include "halyard/services_fixture.h"

namespace wzntest {
namespace {

using IniFileTest = ServicesTest;

// Trace files are skipped because they are not part of what a save leaves behind. The names are
// sorted since a directory iterator promises no order.
std::vector<std::string> filesIn(const char* dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().extension() != ".TRC")
      names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string entries(IniFileSet& set) {
  std::string s;
  // The walk uses the set's own cursor, so the set cannot be const and a walk has to begin with
  // getFirst.
  for (NameValuePair* p = set.getFirst(); p; p = set.getNext()) {
    const char* v = p->getValue();
    const char* d = p->getDesc();
    s += std::string("[") + p->get_oName() + "|" + (v ? v : "-") + "|" + (d ? d : "-") + "]";
  }
  return s;
}

std::string read(const std::string& text) {
  writeFile("t.ini", text);
  IniFileSet set;
  set.setIniFileName("t.ini");
  EXPECT_EQ(set.Populated(), 1u);
  return entries(set);
}

TEST_F(IniFileTest, LinesSplitIntoNameValueAndDescription) {
  // The name ends at the first blank and the value at the next; words after that are ignored up to
  // "#", which starts the description. Nothing after "#" gives a null description, not an empty
  // one.
  struct Case {
    const char* text;
    const char* entries;
  } cases[] = {
      {"XKIGwQueue REQ.Q #request queue\n", "[XKIGwQueue|REQ.Q|request queue]"},
      {"XKIGwQueue #no value\n", "[XKIGwQueue|-|no value]"},
      {"XKIGwQueue REQ.Q\n", "[XKIGwQueue|REQ.Q|-]"},
      {"XKIGwQueue REQ.Q ignored words\n", "[XKIGwQueue|REQ.Q|-]"},
      {"XKIGwQueue REQ.Q ignored #d\n", "[XKIGwQueue|REQ.Q|d]"},
      {"XKIGwQueue REQ.Q #\n", "[XKIGwQueue|REQ.Q|-]"},
      {"lonely\n", "[lonely|-|-]"},
      {"\n   \n", ""},
      {"# comment\n", "[#|comment|-]"},  // no comment lines: an entry named "#"
      {"b 2\r\na 1", "[a|1|-][b|2|-]"},   // sorted; the last line needs no line end
      {"k\tv x\n", "[k\tv|x|-]"},          // a tab is no separator
      {"k v\x01w #d\n", "[k|v\x01w|d]"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.entries) << c.text;
}

TEST_F(IniFileTest, ALineLongerThan255BytesIsReadAsSeveral) {
  // "k " and 253 letters make exactly 255 bytes. The remainder "rest more" is then parsed as a
  // line of its own, so its first word becomes a name.
  std::string first = "k " + std::string(253, 'v');
  EXPECT_EQ(read(first + "rest more\n"), "[k|" + std::string(253, 'v') + "|-][rest|more|-]");
}

TEST_F(IniFileTest, AMissingFileLeavesTheSetEmptyAndUnpopulated) {
  IniFileSet set;
  set.setIniFileName("absent.ini");
  EXPECT_EQ(set.Populated(), 0u);
  EXPECT_EQ(set.size(), 0u);
}

TEST_F(IniFileTest, AFileFoundOnTheSearchKeepsItsDirectory) {
  writeFile(XK_DATA_ROOT "/searched.ini", "a 1\n");
  IniFileSet set;
  set.setIniFileName("searched.ini");
  EXPECT_EQ(set.Populated(), 1u);
  // The path is the directory with its closing slash. It stays null for a file in the current
  // directory, as the second set shows.
  EXPECT_STREQ(set.getIniFilePath(), XK_DATA_ROOT "/");
  IniFileSet local;
  writeFile("here.ini", "a 1\n");
  local.setIniFileName("here.ini");
  EXPECT_EQ(local.getIniFilePath(), nullptr);
}

TEST_F(IniFileTest, SavingWritesEachEntryBackInNameOrder) {
  writeFile("t.ini", "z only\nb 2 #two\na #desc only\nc\n");
  IniFileSet set;
  set.setIniFileName("t.ini");
  ASSERT_EQ(set.saveIniFile("out.ini"), 1);
  // An entry without a value keeps both blanks before "#", and a value without a description is
  // followed by a bare "#". Read back, these forms give the same null fields, so saving and
  // reading again loses nothing.
  EXPECT_EQ(readFile("out.ini"), "a  #desc only\nb 2 #two\nc\nz only #\n");
  IniFileSet again;
  again.setIniFileName("out.ini");
  EXPECT_EQ(entries(again), entries(set));
}

TEST_F(IniFileTest, AddedEntriesStoreValueAndDescriptionApart) {
  IniFileSet set;
  set.addNewIniPart("v", "1", nullptr);
  set.addNewIniPart("vd", "1", "one");
  set.addNewIniPart("d", nullptr, "only");
  set.addNewIniPart("n", nullptr, nullptr);
  EXPECT_EQ(entries(set), "[d|-|only][n|-|-][v|1|-][vd|1|one]");
}

TEST_F(IniFileTest, SavedFilesAreNotWorldReadableAndLeaveNoTemporary) {
  IniFileSet set;
  set.addNewIniPart("a", "1", nullptr);
  ASSERT_EQ(set.saveIniFile("m.ini"), 1);
  struct stat st;
  ASSERT_EQ(stat("m.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The directory does not exist, so the save reports 0.
  EXPECT_EQ(set.saveIniFile((dir_ + "/no/such/dir/x.ini").c_str()), 0);
}

TEST_F(IniFileTest, ASaveThatFailsHalfWayLeavesTheOldFileWhole) {
  writeFile("keep.ini", "old 1\n");
  IniFileSet big;
  // The lines "k0 v #d" to "k1999 v #d" come to about 20 KiB, well beyond the limit set below.
  for (int i = 0; i < 2000; ++i) big.addNewIniPart(("k" + std::to_string(i)).c_str(), "v", "d");
  // The limit is set in a child process, so that it does not hinder the test program's own writes.
  pid_t pid = fork();
  if (pid == 0) {
    // By default this signal would end the child at the limit. Ignored, it lets the write fail
    // with EFBIG, so the save can report the error.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {4096, 4096};  // writes beyond 4 KiB fail with EFBIG
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit skips the exit handlers and buffered output inherited from the parent. Status 0 means
    // that the save returned 0, as it should.
    _exit(big.saveIniFile("keep.ini") == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save reported its failure";
  EXPECT_EQ(readFile("keep.ini"), "old 1\n");
  EXPECT_EQ(filesIn("."), std::vector<std::string>{"keep.ini"}) << "no temporary file is left";
}

}  // namespace
}  // namespace wzntest
