// First-failure reports: the 79-column box, the reporting thread's stack, one file per process,
// where the file goes, and reports raised by many threads at once.
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "pjt_report_box.h"
#include "pjt_trace.h"
#include "services_fixture.h"

namespace wzntest {
namespace {

class ReportTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // Reports go to the case's own directory, where reportFile() looks for them.
    setenv("WZN_PATH", dir_.c_str(), 1);
    ASSERT_EQ(InitCommonServices("WZN"), 0);
  }
};

// A full box line: 75 columns of text and two at each side make 79.
std::string boxLine(const std::string& text) {
  std::string padded = text;
  padded.resize(75, ' ');
  return "| " + padded + " |\n";
}
// The continuation line is indented by five more columns, so it holds 70 characters and is still
// 79 wide.
std::string secondLine(const std::string& text) {
  std::string padded = text;
  padded.resize(70, ' ');
  return "|      " + padded + " |\n";
}
// The value is cut or padded to exactly 63 characters, so the field takes two lines even when it
// is empty. A 21-character head makes 84 characters in all: 75 on the first line and 9 on the
// second.
std::string padded63(const std::string& head, const std::string& value) {
  std::string v = value.substr(0, 63);
  v.resize(63, ' ');
  const std::string all = head + v;
  return boxLine(all.substr(0, 75)) + secondLine(all.substr(75));
}

// The stack lists the functions entered and not yet left, outermost first, and ends with the
// reporting function itself. The first number of the inserts becomes the major code, shown by
// name, the second the minor code, and the three texts the comments.
TEST_F(ReportTest, ReportIsTheGoldenBoxWithTheCallersStack) {
  pjttr_entry("Outer::first");
  pjttr_entry("Middle::second");
  pjttr_entry("Inner::third");
  pjt_xcsPVDR("Inner::third", 1, inserts(0x20806130, 2, "Unable to open trace file", "/no/such", " "));
  pjttr_exit("Inner::third", 0);
  pjttr_exit("Middle::second", 0);
  pjttr_exit("Outer::first", 0);
  const std::string border = "+" + std::string(77, '-') + "+\n";
  const std::string blank = "|" + std::string(77, ' ') + "|\n";
  // The date and build values change from run to run, so they are masked before the comparison.
  EXPECT_EQ(masked(readFile(reportFile())),
            border + blank + boxLine("  QEL First Failure Symptom Report") +
                boxLine("====================================") + blank +
                boxLine("Date/Time         :- Www Mmm dd hh:mm:ss yyyy") +
                padded63("Code Level           :- ", "@(!)      ***** Code Level is 1.2.0 *****") +
                padded63("Function Name     :- ", "Inner::third") + boxLine("Probe Id          :- QEL1") +
                boxLine("Build Date        :- Mmm dd yyyy") +
                boxLine("Major Errorcode   :- xecE_E_MSG_FILE_NOT_LOADED ") + boxLine("Minor Errorcode   :- 2 ") +
                padded63("Comment1          :- ", "Unable to open trace file") +
                padded63("Comment2          :- ", "/no/such") + padded63("Comment3          :- ", " ") + blank +
                border +
                "\n  Stored Function Stack\n  =====================\n\n"
                "Outer::first\nMiddle::second\nInner::third\npjt_xcsPVDR\n\n");
}

TEST(ReportBox, EveryLineIs79Columns) {
  char line[pjt::kBoxTextSize];
  // The sizes lie around the limits: 75 characters fill one line, 76 need a second, 145 (75 and
  // 70) fill both, and of 200 the last 55 are dropped.
  for (size_t n : {0u, 10u, 75u, 76u, 145u, 200u}) {
    const std::string text(n, 'x');
    std::string box = pjt::FormatString(line, text.c_str());
    size_t lines = 0;
    for (size_t at = 0; at < box.size(); at = box.find('\n', at) + 1, ++lines)
      EXPECT_EQ(box.find('\n', at) - at, 79u) << n;
    EXPECT_EQ(lines, n > 75 ? 2u : 1u) << n;
    EXPECT_EQ(size_t(std::count(box.begin(), box.end(), 'x')), n < 145 ? n : 145u);
  }
}

TEST_F(ReportTest, LongCommentShowsItsFirst63Characters) {
  const std::string comment(100, 'c');
  // Of the 100 characters, 54 follow the head on the first line and 9 go on the second.
  pjt_xcsPVDR("f", 1, inserts(0, 0, comment.c_str()));
  const std::string r = readFile(reportFile());
  EXPECT_NE(r.find(padded63("Comment1          :- ", comment)), std::string::npos);
  EXPECT_EQ(r.find(std::string(64, 'c')), std::string::npos);
}

TEST_F(ReportTest, NullCommentsPrintEmpty) {
  pjt_xcsPVDR("f", 7, noInserts());
  const std::string r = readFile(reportFile());
  EXPECT_NE(r.find(padded63("Comment2          :- ", "")), std::string::npos);
  EXPECT_NE(r.find("Probe Id          :- QEL7"), std::string::npos);
  // With no inserts the major code is 0, which is shown as OK.
  EXPECT_NE(r.find("Major Errorcode   :- OK "), std::string::npos);
}

// The first report settles the file for the process, so a later change of WZN_PATH moves nothing
// and the new directory stays empty.
TEST_F(ReportTest, SecondReportAppendsToTheFirstFileEvenAfterThePathChanged) {
  pjt_xcsPVDR("first", 1, noInserts());
  const std::string other = dir_ + "/other";
  mkdir(other.c_str(), 0700);
  setenv("WZN_PATH", other.c_str(), 1);
  pjt_xcsPVDR("second", 1, noInserts());
  const std::string r = readFile(reportFile());
  EXPECT_LT(r.find("first"), r.find("second"));
  EXPECT_FALSE(exists(other + "/WZN" + pidText() + ".FDC"));
}

TEST_F(ReportTest, MissingPathDirectoryPutsTheReportInTheCurrentDirectory) {
  // The path changes after the services were started and still counts, as the directory is looked
  // up when the first report is made.
  setenv("WZN_PATH", (dir_ + "/absent").c_str(), 1);
  pjt_xcsPVDR("f", 1, noInserts());
  EXPECT_NE(readFile("WZN" + pidText() + ".FDC").find("Function Name     :- f"), std::string::npos);
}

// Entries are kept for each thread, so a new thread starts with none and its stack shows just the
// reporting function.
TEST_F(ReportTest, ThreadWithoutEntriesHasNoStoredStack) {
  std::thread([] { pjt_xcsPVDR("f", 1, noInserts()); }).join();
  EXPECT_NE(readFile(reportFile()).find("\n  Stored Function Stack\n  =====================\n\npjt_xcsPVDR\n\n"),
            std::string::npos);
}

TEST_F(ReportTest, GatewayReportNamesFunctionZero) {
  // This form takes numbers where pjt_xcsPVDR takes a function name; the second one, 0, is looked
  // up as the name in the report.
  EXPECT_EQ(wzn_xcsPVDR(12, 0, 3, inserts(0, 0, "from the failure page")), 0);
  const std::string r = readFile(reportFile());
  EXPECT_NE(r.find("Function Name     :- first_function!!!"), std::string::npos);
  EXPECT_NE(r.find("Comment1          :- from the failure page"), std::string::npos);
}

// Eight threads with five rounds make 40 reports in one file. Finding each thread's own name right
// under its stack heading shows that reports neither mix their lines nor borrow another thread's
// stack.
TEST_F(ReportTest, EightThreadsEachReportWithTheirOwnStackAndNoneIsDropped) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      const std::string name = "Thread" + std::to_string(i) + "::work";
      for (int round = 0; round < 5; ++round) {
        pjttr_entry(name.c_str());
        pjt_xcsPVDR(name.c_str(), round, noInserts());
        pjttr_exit(name.c_str(), 0);
      }
    });
  for (auto& t : threads) t.join();
  const std::string r = readFile(reportFile());
  size_t reports = 0;
  for (size_t at = r.find("Function Name"); at != std::string::npos; at = r.find("Function Name", at + 1)) {
    ++reports;
    const size_t nameAt = at + strlen("Function Name     :- ");
    const std::string name = r.substr(nameAt, r.find(' ', nameAt) - nameAt);
    // The row of equals signs in the box title is followed by blanks, so this pattern matches the
    // stack heading alone. It is 23 characters long, 21 signs and two newlines; the 13 added to
    // the name's length cover "pjt_xcsPVDR" and the newlines around it.
    const size_t stack = r.find("=====================\n\n", at);
    EXPECT_EQ(r.substr(stack + 23, name.size() + 13), name + "\npjt_xcsPVDR\n") << "stack of " << name;
  }
  EXPECT_EQ(reports, 40u);
}

TEST_F(ReportTest, LinkPlantedAtTheReportNameIsNotFollowed) {
  const std::string victim = dir_ + "/victim";
  writeFile(victim, "precious\n");
  ASSERT_EQ(symlink(victim.c_str(), reportFile().c_str()), 0);
  pjt_xcsPVDR("f", 1, noInserts());
  EXPECT_EQ(readFile(victim), "precious\n");
  // The fall-back in the current directory is the same name, refused the same way.
  struct stat st;
  // lstat looks at the link itself, where stat would follow it to the victim; the link must still
  // be there, not replaced by a report.
  ASSERT_EQ(lstat(reportFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ReportTest, ForkedChildReportsIntoItsOwnFile) {
  // The parent reports first, so the child inherits a process that already has its report file and
  // must still choose a new one.
  pjt_xcsPVDR("parent", 1, noInserts());
  pid_t child = fork();
  if (child == 0) {
    pjt_xcsPVDR("child", 1, noInserts());
    // _exit keeps the child from going on with the test program's remaining cases and clean-up.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  char name[32];
  // The name has five digits of the process number: 42 gives 00042 and 123456 gives 23456.
  snprintf(name, sizeof name, "/WZN%5.5d.FDC", int(child % 100000));
  EXPECT_NE(readFile(dir_ + name).find("Function Name     :- child"), std::string::npos);
  EXPECT_EQ(readFile(reportFile()).find("child"), std::string::npos);
}

}  // namespace
}  // namespace wzntest
