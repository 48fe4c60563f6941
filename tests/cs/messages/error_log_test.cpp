// Error-log entries: destinations, the entry layout, rotation, and four processes logging and
// rotating at once without losing or doubling an entry.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cs/child_process.h"
#include "error_log.h"
#include "return_codes.h"
#include "startup.h"
#include "system_call_report.h"
#include "xk_config.h"

namespace {

// Must match the line that ends each log entry exactly, as entries() splits the files on it.
const std::string kSeparator(79, '-');

// File 1 is the newest and 3 the oldest that the tests look at; logFile(2) ends in "VDXERR02.LOG".
std::string logFile(int n) {
  return XK_DATA_ROOT "/errors/VDXERR0" + std::to_string(n) + ".LOG";
}

// A missing file reads as an empty string, which lets a test treat "never created" and "empty"
// alike.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The entries of a log file: the text before each separator line.
std::vector<std::string> entries(const std::string& text) {
  // Text after the last separator is kept under a marker instead of being dropped, so a torn entry
  // is visible. "A", separator, "B" gives "A" with its line end and then "INCOMPLETE:B".
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p = text.find(kSeparator + "\n"); p != std::string::npos;
       p = text.find(kSeparator + "\n", start)) {
    out.push_back(text.substr(start, p - start));
    start = p + kSeparator.size() + 1;
  }
  if (start < text.size()) out.push_back("INCOMPLETE:" + text.substr(start));
  return out;
}

class ErrorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    // The expected texts are those of this locale. The size limit is cleared because the rotation
    // tests set it in the same process and would otherwise pass it on.
    setenv("LANG", "C", 1);
    unsetenv("XKMAXERRORLOGSIZE");
    ASSERT_EQ(xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr, nullptr), 0u);
  }
  void TearDown() override { xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI); }
};

// The number becomes the process named in message 6183, which gives each entry a recognisable
// mark: processInsert(42) reads "written by process 42".
XMSA processInsert(uint32_t n) {
  XMSA m = xk::emptyInserts();
  m.arith1 = n;
  return m;
}

TEST_F(ErrorLog, UnknownDestinationWritesNothing) {
  EXPECT_EQ(xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, 0x10006183, processInsert(1), 0xF0000003),
            xecE_S_INVALID_MTYPE);
  EXPECT_TRUE(readFile(logFile(1)).empty());
}

TEST_F(ErrorLog, EntryHasDateMessageSectionsAndSeparator) {
  ASSERT_EQ(xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, 0x10006183, processInsert(42),
                                        xcsDEST_ERROR_LOG),
            0u);
  auto e = entries(readFile(logFile(1)));
  ASSERT_EQ(e.size(), 1u);
  std::stringstream lines(e[0]);
  std::string date, message, empty, heading;
  std::getline(lines, date);
  std::getline(lines, message);
  std::getline(lines, empty);
  std::getline(lines, heading);
  EXPECT_FALSE(date.empty());
  EXPECT_EQ(message, "VDX6183: A first-failure report was written by process 42.");
  EXPECT_EQ(empty, "");
  EXPECT_EQ(heading, "EXPLANATION:");
  EXPECT_NE(e[0].find("\nACTION:\n"), std::string::npos);
}

TEST_F(ErrorLog, InformationOnStandardErrorHasNoPrefixAndErrorsDo) {
  testing::internal::CaptureStderr();
  // The two ids differ in their top byte: 0x00 prints the bare text, while 0x20 puts "VDX6119: "
  // in front. The low digits select the message.
  xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, 0x00006183, processInsert(1), xcsDEST_STDERR);
  xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, 0x20006119, xk::emptyInserts(), xcsDEST_STDERR);
  std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 accepts a match only at the very start, so a stray prefix before the
  // first message would fail the test.
  EXPECT_EQ(err.rfind("A first-failure report was written by process 1.\nVDX6119: ", 0), 0u) << err;
}

TEST_F(ErrorLog, MissingCatalogueStillWritesAnEntry) {
  setenv("LANG", "xx", 1);
  setenv("NLSPATH", XK_DATA_ROOT "/nowhere/%N", 1);
  int status = xktest::inChild([] {
    // Without the installed catalogue too: a mount namespace of this child hides it.
    CHILD_CHECK(unshare(CLONE_NEWNS) == 0);
    CHILD_CHECK(mount("xk-empty", XK_INSTALL_ROOT "/lib/locale", "tmpfs", 0, nullptr) == 0);
    xecReturnCode rc = xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, 0x20006119,
                                                   xk::emptyInserts(), xcsDEST_ERROR_LOG);
    // The caller is told that the message text was not found, yet an entry that explains the
    // failure has to be in the log.
    CHILD_CHECK(rc == xecE_E_NO_DISP_MSG);
    CHILD_CHECK(readFile(logFile(1)).find("unable to open a message catalog") != std::string::npos);
    return 0;
  });
  EXPECT_TRUE(xktest::exitedWith(status, 0));
}

TEST_F(ErrorLog, FullNewestFileMovesDownAndTheOldestIsDropped) {
  setenv("XKMAXERRORLOGSIZE", "100", 1);
  for (uint32_t i = 1; i <= 4; ++i)
    xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, 0x10006183, processInsert(i), xcsDEST_ERROR_LOG);
  // Every entry is larger than 100 bytes, so each one after the first rotated.
  for (int n = 1; n <= 3; ++n) {
    // After four entries, file 1 holds number 4, file 2 number 3 and file 3 number 2, which is 5 -
    // n. Number 1 has been dropped.
    auto e = entries(readFile(logFile(n)));
    ASSERT_EQ(e.size(), 1u) << n;
    EXPECT_NE(e[0].find("by process " + std::to_string(5 - n) + "."), std::string::npos) << n;
  }
}

TEST_F(ErrorLog, FourProcessesRotatingAtOnceLoseAndDoubleNothing) {
  // The limit is small against 2000 entries, so the files rotate again and again while the other
  // processes are writing.
  setenv("XKMAXERRORLOGSIZE", "1000", 1);
  constexpr int kProcesses = 4, kEntries = 500;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    // The child leaves through _exit so that it does not go on into the parent's checks or run
    // TearDown. Its entry numbers carry the process in front: entry 37 of the second child is
    // 200037.
    if (pid == 0) {
      for (int i = 0; i < kEntries; ++i)
        xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, 0x10006183,
                                    processInsert(uint32_t((p + 1) * 100000 + i)), xcsDEST_ERROR_LOG);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t c : children) {
    int status = -1;
    // A wait interrupted by a signal is repeated; otherwise a child that is still running would be
    // taken for a failed one.
    while (waitpid(c, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(xktest::exitedWith(status, 0));
  }
  std::map<int, std::set<int>> seen;  // process -> entry numbers
  for (int n = 1; n <= 3; ++n) {
    std::string text = readFile(logFile(n));
    // A file may pass the limit by the entry that fills it, so the bound allows another 1000 bytes
    // on top.
    EXPECT_LE(text.size(), 1000u + 1000u) << "rotation keeps the files near their size";
    for (const std::string& e : entries(text)) {
      ASSERT_EQ(e.rfind("INCOMPLETE:", 0), std::string::npos) << e;
      const std::string prefix = "VDX6183: A first-failure report was written by process ";
      size_t at = e.find(prefix);
      ASSERT_NE(at, std::string::npos) << e;
      ASSERT_NE(e.find("\nACTION:\n"), std::string::npos) << e;
      // Reverses the numbering used by the children: 200037 gives process 2 and entry 37. This
      // works as long as kEntries stays below 100000.
      int value = std::atoi(e.c_str() + at + prefix.size());
      // The insert reports false for a number already present. The sets outlive the loop over the
      // files, so a copy in a different file is caught too.
      EXPECT_TRUE(seen[value / 100000].insert(value % 100000).second)
          << "entry twice: " << value << " in file " << n;
    }
  }
  // The files hold the newest entries: each process's survivors are its last ones, without a
  // gap (a dropped generation would leave one), and the very last entry of one survives.
  bool lastSurvives = false;
  for (int p = 1; p <= kProcesses; ++p) {
    const std::set<int>& s = seen[p];
    if (s.empty()) continue;  // all of its entries were rotated out by the others
    EXPECT_EQ(*s.rbegin(), kEntries - 1) << p;
    // Survivors 497, 498 and 499 give 499 - 497 + 1 = 3, which equals the size. If 498 were lost,
    // the size would be 2 and the test would fail.
    EXPECT_EQ(int(s.size()), *s.rbegin() - *s.begin() + 1) << "gap in process " << p;
    lastSurvives = lastSurvives || *s.rbegin() == kEntries - 1;
  }
  // Processes without survivors are skipped above, so this is what fails if the files hold no
  // entries at all.
  EXPECT_TRUE(lastSurvives);
}

}  // namespace
