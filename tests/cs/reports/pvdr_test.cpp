// First-failure reports: the boxed text, the report file's name and slot, the dumps, the
// function stack and history, the system-log line, and running out of descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cs/child_process.h"
#include "pvdr.h"
#include "pvdr_report.h"
#include "report_limiter.h"
#include "return_codes.h"
#include "startup.h"
#include "system_call_report.h"
#include "thread_block.h"
#include "trace.h"
#include "xk_config.h"

#ifndef XK_TEST_FIXTURES
#error "XK_TEST_FIXTURES names the fixture directory"
#endif

namespace {

using xktest::exitedWith;
using xktest::inChild;

// The default pid is evaluated at each call, so inside a child this names the child's own report
// file, not the parent's.
std::string reportPath(int slot, pid_t pid = getpid()) {
  char name[64];
  snprintf(name, sizeof name, "/errors/VDX%05d.%d.FDC", int(pid % 100000), slot);
  return XK_DATA_ROOT + std::string(name);
}

// A file that cannot be opened gives an empty string, so a missing report shows up as a failed
// search and not as an error here.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character after a match, so overlapping matches are counted as well.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The lines of a text.
std::vector<std::string> lines(const std::string& text) {
  // getline drops the line ends, and a final line end adds no empty line: "a\nb\n" gives two
  // lines.
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// A reporting sink into a file, read back as text.
class SinkFile {
 public:
  // The counter gives each object in this process a file of its own. path_ is declared before fd_
  // and so is ready when the body opens it.
  SinkFile() : path_(XK_DATA_ROOT "/sink." + std::to_string(n_++)) {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  }
  xk::ReportSink sink() { return xk::ReportSink(fd_, -1); }
  // Opens the file again by its path, so it reads from the beginning wherever the writing
  // descriptor stands.
  std::string text() const { return readFile(path_); }
  ~SinkFile() { close(fd_); }

 private:
  static inline int n_ = 0;
  std::string path_;
  int fd_;
};

// Fixture that prepares the data root and then starts the services, so the reports and logs of a
// test go under that root. No handle is asked for at the start, because TearDown names the subpool
// by its constant.
class Pvdr : public ::testing::Test {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    ASSERT_EQ(xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr, nullptr), 0u);
  }
  void TearDown() override { xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI); }
};

// Masks what changes from run to run: date, host, build date, ids.
std::string maskedBox(const std::string& report) {
  std::string out;
  for (const std::string& l : lines(report)) {
    static const char* const varying[] = {"| Date/Time", "| Host Name", "| Build Date", "| UserID",
                                          "| Process  ", "| Thread   ", "| Program Name"};
    bool masked = false;
    for (const char* v : varying)
      if (l.rfind(v, 0) == 0) {
        // Keeps "| ", the 18-column label and ":-", which are 22 characters together, and replaces
        // the value after them.
        out += l.substr(0, 22) + "(masked)\n";
        masked = true;
      }
    if (!masked) out += l + "\n";
    // The top border matches as well, but at that point out holds only about 80 characters. By the
    // bottom border it is well past 100, so only that one ends the loop.
    if (l.rfind("+---", 0) == 0 && out.size() > 100) break;  // the bottom border
  }
  return out;
}

TEST_F(Pvdr, BoxTextMatchesTheGoldenReport) {
  XMSA inserts = xk::emptyInserts();
  inserts.arith1 = 2;
  inserts.comment1 = "'No such file or directory' from open.";
  // A hundred characters without a blank cannot fit on one box line, so the golden text covers a
  // forced break too.
  std::string comment2(100, 'c');
  inserts.comment2 = comment2.c_str();
  EXPECT_EQ(xcsPVDR(23, 2, 3, xecF_E_UNEXPECTED_SYSTEM_RC, inserts, nullptr, 0), 0u);
  std::string report = readFile(reportPath(0));
  std::string golden = readFile(XK_TEST_FIXTURES "/pvdr_box.golden");
  // readFile gives an empty string for a missing file, so this tells a missing golden file apart
  // from a differing report.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(maskedBox(report), golden) << maskedBox(report);
  // Only the part before the function stack is boxed, so the widths are checked up to there.
  for (const std::string& l : lines(report.substr(0, report.find("GZR Function Stack")))) {
    if (!l.empty()) {
      // Both widths occur: a first line ends in " |" and is 79 long, while a continuation line
      // ends in " | " and is 80.
      EXPECT_TRUE(l.size() == 79 || l.size() == 80) << "[" << l << "]";
    }
  }
}

TEST_F(Pvdr, ReportsOfOneProcessAreAppendedToItsSlotZeroFile) {
  xcsPVDR(23, 1, 1, xecF_E_UNEXPECTED_RC, xk::emptyInserts(), nullptr, 0);
  // Uses another probe number than the call before. The same probe again within a minute would
  // only be counted, and the file would hold one report.
  xcsPVDR(23, 1, 2, 0, xk::emptyInserts(), nullptr, 0);
  std::string report = readFile(reportPath(0));
  EXPECT_EQ(count(report, "Telvaran First Failure Symptom Report"), 2u);
  EXPECT_NE(report.find("Probe Type        :- INCORROUT   "), std::string::npos);
  EXPECT_NE(report.find("Probe Severity    :- 4"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(reportPath(0).c_str(), &st), 0);
  // The owner may read and write, the group may read, and others get nothing.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Pvdr, SlotThatCannotBeWrittenMovesTheReportToTheNext) {
  // A directory cannot be opened for writing by any user, root included, whereas permission bits
  // alone would not stop root.
  mkdir(reportPath(0).c_str(), 0700);  // not a file this process can append to
  xcsPVDR(23, 1, 1, xecSTOP, xk::emptyInserts(), nullptr, 0);
  std::string report = readFile(reportPath(1));
  EXPECT_NE(report.find("Probe Type        :- HALT6109    "), std::string::npos);
  EXPECT_NE(report.find("Probe Severity    :- 1"), std::string::npos);
}

TEST_F(Pvdr, ReportLogsItsMessagesToTheErrorLog) {
  xcsPVDR(23, 1, 1, xecF_E_UNEXPECTED_SYSTEM_RC, xk::emptyInserts(), nullptr, 0);
  std::string log = readFile(XK_DATA_ROOT "/errors/VDXERR01.LOG");
  EXPECT_NE(log.find("VDX6119: "), std::string::npos);
  // 6119 is the message of the reason code passed in; 6183 is logged for the report itself, once
  // for each one written.
  EXPECT_NE(log.find("VDX6183: "), std::string::npos);
}

// The first of the 1021 calls writes a report and the other 1020 are counted. Probe 8 is tracked
// separately and writes its own, which makes two. The loop has to finish within a minute of its
// first call.
TEST_F(Pvdr, RepeatsOfAProbeWithinAMinuteAreCountedNotWritten) {
  for (int i = 0; i < 1021; ++i) xcsPVDR(23, 1, 7, xecF_E_UNEXPECTED_RC, xk::emptyInserts(), nullptr, 0);
  xcsPVDR(23, 1, 8, xecF_E_UNEXPECTED_RC, xk::emptyInserts(), nullptr, 0);
  std::string report = readFile(reportPath(0));
  EXPECT_EQ(count(report, "Telvaran First Failure Symptom Report"), 2u)
      << "the first report of each probe, no repeat";
  EXPECT_LT(report.size(), 20000u);
  std::string log = readFile(XK_DATA_ROOT "/errors/VDXERR01.LOG");
  EXPECT_EQ(count(log, "VDX6183: "), 2u);
}

// One call to the limiter. The counted value is compared only where the report is to be written in
// full.
struct LimiterCase {
  uint32_t probe;
  time_t when;
  bool full;
  uint32_t counted;
};

// The rows share one limiter, so their order matters. The minute runs from the last full report:
// 1059 is 59 seconds after 1000 and is counted, 1060 is 60 seconds after and is written with the
// two from 1001 and 1059. That starts a new minute, so 1061 is counted and handed over at 1200.
TEST(PvdrLimiter, FirstReportOfAProbeIsFullAndRepeatsWithinAMinuteAreCounted) {
  const LimiterCase cases[] = {
      {1, 1000, true, 0},   // first of probe 1
      {1, 1001, false, 0},  // counted
      {2, 1001, true, 0},   // another probe is its own
      {1, 1059, false, 0},  // counted: still within the minute
      {1, 1060, true, 2},   // a minute on: in full, with the two counted
      {1, 1061, false, 0},
      {1, 1200, true, 1},
      {1, 1300, true, 0},   // nothing counted in between
      {1, 900, true, 0},    // a clock set back ends the window
  };
  xk::ReportLimiter limiter;
  for (const LimiterCase& c : cases) {
    // Starts at 99, so a row expecting 0 fails if admit() leaves the value untouched on a full
    // report.
    uint32_t counted = 99;
    EXPECT_EQ(limiter.admit(23, 1, c.probe, c.when, counted), c.full) << c.probe << " at " << c.when;
    if (c.full) {
      EXPECT_EQ(counted, c.counted) << c.probe << " at " << c.when;
    }
  }
}

TEST(PvdrLimiter, ProbesBeyondTheTableAreReportedInFull) {
  xk::ReportLimiter limiter;
  uint32_t counted = 0;
  for (uint32_t p = 0; p < xk::ReportLimiter::kProbes; ++p) {
    EXPECT_TRUE(limiter.admit(23, 1, p, 1000, counted));
    // The refusal one second later proves that the probe really took an entry, so the loop leaves
    // the table full.
    EXPECT_FALSE(limiter.admit(23, 1, p, 1001, counted));
  }
  // Probe 1000 has to lie outside the numbers used in the loop, so kProbes must not exceed 1000.
  // At 1002 the other entries are still within their minute, so none can be taken over.
  EXPECT_TRUE(limiter.admit(23, 1, 1000, 1002, counted));
  EXPECT_TRUE(limiter.admit(23, 1, 1000, 1003, counted)) << "no entry was free to count it in";
}

// Only the component and the count are set; the other facts keep their defaults. 1020 is what 1021
// calls of one probe leave behind: one written, the rest counted.
TEST(PvdrBox, CountedRepeatsAreWrittenWithTheNextReport) {
  SinkFile file;
  xk::ReportSink sink = file.sink();
  xk::ReportFacts facts;
  facts.component = 23;
  facts.counted = 1020;
  xk::write_report(sink, facts);
  EXPECT_NE(file.text().find("| Repeats Counted   :- 1020 since the last report of this probe"),
            std::string::npos)
      << file.text();
}

// 123456789 % 100000 is 56789. A short pid is padded instead, so 1234 becomes 01234 and the name
// keeps its width.
TEST(PvdrNames, FileNameTakesTheLastFiveDigitsOfTheProcessId) {
  char path[64];
  snprintf(path, sizeof path, "%05d", 123456789 % 100000);
  EXPECT_STREQ(path, "56789");
  EXPECT_EQ(reportPath(0, 1234), XK_DATA_ROOT "/errors/VDX01234.0.FDC");
}

TEST(PvdrNames, ProbeIdIsTheComponentCodeAndThreeDigitsEach) {
  // Two letters for the component, three digits for each of the two numbers, and the terminator
  // make nine bytes.
  char id[9];
  xk::probe_id(id, 23, 2, 3);
  EXPECT_STREQ(id, "XC002003");
  xk::probe_id(id, 41, 130, 6);
  EXPECT_STREQ(id, "UN130006");
}

TEST(PvdrBox, TextWithoutBlanksWrapsAfterSeventyFiveCharacters) {
  SinkFile f;
  auto sink = f.sink();
  xk::box_text(sink, std::string(100, 'x').c_str());
  auto l = lines(f.text());
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "| " + std::string(75, 'x') + " |");
  // A continuation line is indented by two more blanks, which leaves room for 73 characters: the
  // remaining 25 and 48 blanks.
  EXPECT_EQ(l[1], "|   " + std::string(25, 'x') + std::string(48, ' ') + " | ");
}

// The first 75 characters would end after four of the b's, so the break goes back to the blank at
// position 70. That blank is dropped, the first line is padded with five blanks, and all the b's
// move to the next line.
TEST(PvdrBox, TextWrapsAtItsLastBlank) {
  SinkFile f;
  auto sink = f.sink();
  std::string text = std::string(70, 'a') + " " + std::string(20, 'b');
  xk::box_text(sink, text.c_str());
  auto l = lines(f.text());
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "| " + std::string(70, 'a') + std::string(5, ' ') + " |");
  EXPECT_EQ(l[1].substr(0, 24), "|   " + std::string(20, 'b'));
}

std::vector<std::string> dumpLines(const void* area, uint32_t length) {
  SinkFile f;
  auto sink = f.sink();
  xk::write_hex_dump(sink, area, length);
  return lines(f.text());
}

TEST(PvdrDump, IdenticalLinesAreWrittenOnceAndASingleRepeatInFull) {
  // Aligned to 16 bytes, which is also the number of bytes on one dump line.
  alignas(16) uint8_t area[64];
  std::memset(area, 'Z', sizeof area);
  // 40 bytes make lines of 16, 16 and 8. The second line is a single repeat and is still written
  // out, so there are three lines.
  auto l = dumpLines(area, 40);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_NE(l[0].find("  5A5A5A5A  5A5A5A5A  5A5A5A5A  5A5A5A5A    ZZZZZZZZZZZZZZZZ"), std::string::npos);
  // Compared from the first blank on, which leaves the leading column out of the comparison.
  EXPECT_EQ(l[0].substr(l[0].find(' ')), l[1].substr(l[1].find(' ')));
  // The two missing groups are filled with blanks, so the character column stays in the same place
  // on a short line.
  EXPECT_NE(l[2].find("  5A5A5A5A  5A5A5A5A                        ZZZZZZZZ        "), std::string::npos);
}

TEST(PvdrDump, TwoOrMoreRepeatsAreOneSuppressedLine) {
  alignas(16) uint8_t area[80];
  std::memset(area, 0, sizeof area);
  // 80 bytes make five lines. The first four are all zero, so three repeats become one line of
  // notice; the changed last byte makes the fifth line differ, and it is written out.
  area[79] = 1;
  auto l = dumpLines(area, 80);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_NE(l[1].find("suppressed, lines same as above"), std::string::npos);
  EXPECT_NE(l[2].find("00000001    ................"), std::string::npos) << l[2];
}

TEST_F(Pvdr, DumpListTakesElevenAreasAndTheReportDumpsThem) {
  static char areas[12][16];
  xcsDumpList* list = nullptr;
  for (int i = 0; i < 12; ++i) {
    snprintf(areas[i], sizeof areas[i], "AREA%02d", i);
    xecReturnCode rc = xcsBuildDumpPtr(&list, i == 0 ? xcsDUMP_NEW : xcsDUMP_ADD, areas[i],
                                       areas[i], sizeof areas[i]);
    // The twelfth area is refused with a warning, and the eleven already in the list remain usable
    // for the report below.
    EXPECT_EQ(rc, i < 11 ? 0u : xecF_W_TOO_MANY_TRIPLETS) << i;
  }
  EXPECT_EQ(xcsBuildDumpPtr(&list, 7, nullptr, nullptr, 0), xecF_E_INVALID_PARAMETER);
  xcsPVDR(23, 1, 1, xecF_E_UNEXPECTED_RC, xk::emptyInserts(), list, 0);
  // Since the report has freed the list, the local pointer must not be used after this call.
  EXPECT_EQ(xihPeekThreadEntry()->xihDumpList, 0u) << "the report freed the list";
  std::string report = readFile(reportPath(0));
  // The line end in front limits the count to titles at the start of a line. The areas hold the
  // same text, so their character column would otherwise be counted as well.
  EXPECT_EQ(count(report, "\nAREA"), 11u);
  EXPECT_EQ(report.find("AREA11"), std::string::npos);
}

TEST_F(Pvdr, HistoryShowsTheLatestTwoHundredCallsOldestFirst) {
  XIHT* t = xihPeekThreadEntry();
  // Starting the services may already have left calls in the history. Clearing it together with
  // its index puts the calls of this test first.
  std::memset(t->xihTraceHistory, 0, sizeof t->xihTraceHistory);
  t->xihHistoryIndex = 0;
  for (int i = 0; i < 5; ++i) {
    xtr_FNC_entry(XTR_FUNCTION_ID(23, 76), 0);
    // The fifth call gets no exit record, so the function is still on the stack when the report is
    // made. The first exit returns 0 and the others an error, which covers both ways of showing a
    // return code.
    if (i < 4) xtr_FNC_retcode(XTR_EXIT_ID(23, 76), i == 0 ? 0 : xecF_E_UNEXPECTED_SYSTEM_RC);
  }
  xcsPVDR(23, 76, 1, xecF_E_UNEXPECTED_RC, xk::emptyInserts(), nullptr, 0);
  std::string report = readFile(reportPath(0));
  std::string history = report.substr(report.find("GZR Trace History"));
  auto l = lines(history);
  // One heading, five entries and four exits make ten lines. l[0] is the heading, so the
  // unfinished fifth call is l[9].
  ASSERT_GE(l.size(), 10u);
  EXPECT_EQ(l[1], std::string(20, ' ') + " --> xcsGetMessage");
  EXPECT_EQ(l[2], std::string(20, ' ') + " <-- xcsGetMessage rc=OK");
  EXPECT_EQ(l[4], std::string(20, ' ') + " <-- xcsGetMessage rc=xecF_E_UNEXPECTED_SYSTEM_RC");
  EXPECT_EQ(l[9], std::string(20, ' ') + " --> xcsGetMessage");
  std::string stack = report.substr(report.find("GZR Function Stack"));
  // History lines carry an indent and an arrow, so a line holding nothing but the name can come
  // only from the stack.
  EXPECT_NE(stack.find("\nxcsGetMessage\n"), std::string::npos);
}

TEST_F(Pvdr, SystemLogNamesTheReportFile) {
  int status = inChild([] {
    // A private /dev with a log socket of our own, in a mount namespace of this child.
    CHILD_CHECK(unshare(CLONE_NEWNS) == 0);
    // syslog() sends to /dev/log, and an empty tmpfs over /dev leaves that name free for the
    // socket bound below. The bind has to come before the report, or the line would have no
    // receiver.
    CHILD_CHECK(mount("xk-dev", "/dev", "tmpfs", 0, nullptr) == 0);
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    CHILD_CHECK(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    xcsPVDR(23, 1, 1, xecF_E_UNEXPECTED_RC, xk::emptyInserts(), nullptr, 0);
    char line[512] = "";
    // The call does not wait: the line must already be queued when xcsPVDR returns, and a missing
    // one fails the check below instead of hanging the child.
    ssize_t n = recv(s, line, sizeof line - 1, MSG_DONTWAIT);
    CHILD_CHECK(n > 0);
    line[n] = '\0';
    // reportPath runs in the child here, so the expected name carries the child's pid.
    std::string expected = "PVDR record created in " + reportPath(0);
    CHILD_CHECK(std::strstr(line, expected.c_str()) != nullptr);
    CHILD_CHECK(std::strstr(line, "Telvaran") != nullptr);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

// Runs body in a child whose descriptor fd goes to a pipe; what the child wrote there.
template <class Body>
std::string childOutput(int fd, int& status, Body body) {
  int ends[2];
  if (pipe(ends) != 0) return "(no pipe)";
  status = inChild([&] {
    // The copy on fd keeps the pipe open in the child, so both original ends can be closed.
    dup2(ends[1], fd);
    close(ends[0]);
    close(ends[1]);
    return body();
  });
  // The parent's write end has to be closed before the loop, or read would never see end of input.
  // The child has already ended by then, so its output must be short enough to fit in the pipe.
  close(ends[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
  close(ends[0]);
  return text;
}

TEST_F(Pvdr, RunningOutOfDescriptorsLeavesStandardOutputWorking) {
  int status = 0;
  std::string text = childOutput(1, status, [] {
    rlimit limit{64, 64};
    CHILD_CHECK(setrlimit(RLIMIT_NOFILE, &limit) == 0);
    // Takes up the free descriptors until open fails. The check below makes sure that the process
    // limit was the cause and not some other error.
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    CHILD_CHECK(errno == EMFILE);
    xcsPVDR(23, 1, 1, xecF_E_UNEXPECTED_RC, xk::emptyInserts(), nullptr, 0);
    CHILD_CHECK(write(1, "still here", 10) == 10);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
  // An exact comparison: descriptor 1 still leads to the pipe after the report, and the report
  // itself has written nothing there.
  EXPECT_EQ(text, "still here");
  // The child's own report file exists: its pid is not ours, so look for any report file.
  bool found = false;
  DIR* d = opendir(XK_DATA_ROOT "/errors");
  // Suffix ".0.FDC" is slot 0 of whichever process wrote it. If the directory cannot be opened,
  // the loop ends at once and found stays false.
  while (dirent* e = d ? readdir(d) : nullptr)
    found = found || std::strstr(e->d_name, ".0.FDC") != nullptr;
  if (d) closedir(d);
  EXPECT_TRUE(found);
}

TEST_F(Pvdr, NothingWritableIsOneLineOnStandardError) {
  int status = 0;
  std::string text = childOutput(2, status, [] {
    // The errors directory is a plain file: neither the error log nor a report opens.
    CHILD_CHECK(rmdir(XK_DATA_ROOT "/errors") == 0 || errno == ENOENT);
    // With a plain file in place of the directory, opening a name below it fails with ENOTDIR,
    // which is where "Not a directory" in the expected line comes from.
    CHILD_CHECK(close(open(XK_DATA_ROOT "/errors", O_CREAT | O_WRONLY, 0640)) == 0);
    xcsPVDR(23, 1, 1, xecF_E_UNEXPECTED_RC, xk::emptyInserts(), nullptr, 0);
    // A different probe number, so this call is not held back as a repeat. The expected text still
    // has one line, so the notice is given only once for the two failures.
    xcsPVDR(23, 1, 2, xecF_E_UNEXPECTED_RC, xk::emptyInserts(), nullptr, 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
  EXPECT_EQ(text, "Telvaran: neither the error log nor a first-failure report can be written in "
                  XK_DATA_ROOT "/errors: Not a directory\n");
}

TEST_F(Pvdr, SignalPathWritesTheBoxAndTheDumpsWithoutTheCatalogue) {
  int status = inChild([] {
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    XMSA inserts = xk::emptyInserts();
    inserts.arith1 = SIGSEGV;
    // The areas are passed as a plain array with its count, so this path needs no list from
    // xcsBuildDumpPtr.
    xcsDumpArea areas[1] = {{"Code (siginfo_t) structure", &info, sizeof info}};
    xcsPVDRFromSignal(23, 130, 6, xecSTOP, inserts, areas, 1);
    std::string report = readFile(reportPath(0));
    CHILD_CHECK(report.find("Probe Id          :- XC130006") != std::string::npos);
    // The number is shown in decimal and then in hexadecimal: SIGSEGV is 11, which is b.
    CHILD_CHECK(report.find("Arith1            :- 11 b") != std::string::npos);
    CHILD_CHECK(report.find("\nCode (siginfo_t) structure\n") != std::string::npos);
    CHILD_CHECK(report.find("GZR Function Stack") != std::string::npos);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

}  // namespace
