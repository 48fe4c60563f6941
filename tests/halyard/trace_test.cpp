// The trace file: its name and place, the start's records, entry and exit records with their
// indents, texts, dumps, return-code names, many threads, fork and planted links.
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "pjt_trace.h"
#include "services_fixture.h"

namespace wzntest {
namespace {

using TraceTest = ServicesTest;

// The prefix is cut to four characters and the process id is padded with zeros. WZN leaves room
// for five digits, so 123456 becomes 23456. ABCD leaves room for four, so the same id becomes
// 3456.
TEST(TraceFileName, PidAndPrefixFormTheName) {
  struct Case {
    const char* prefix;
    int32_t pid;
    const char* name;
  } cases[] = {
      {"WZN", 4711, "WZN04711.TRC"},
      {"WZN", 123456 % 100000, "WZN23456.TRC"},
      {"ABCD", 123456 % 100000, "ABCD3456.TRC"},
      {"ABCDEFG", 4711, "ABCD4711.TRC"},
      {"AB", 12, "AB0012.TRC"},
  };
  for (const Case& c : cases) EXPECT_EQ(pjt::processFileName(c.prefix, c.pid, "TRC"), c.name) << c.prefix;
}

// Zero is shown as OK, and known codes by their names. Negative codes and small ones up to 99 stay
// plain numbers. From 100 on, a code without a name is shown in hexadecimal and decimal, so 100
// gives (64) (100).
TEST(TraceReturnCodes, CodesShowTheirNames) {
  struct Case {
    pjtRC rc;
    const char* text;
  } cases[] = {
      {0, "OK"},
      {42, "42"},
      {99, "99"},
      {-1, "-1"},
      {-15, "-15"},
      {2033, "XKRC_NO_MSG_AVAILABLE"},
      {2120, "XKRC_CONVERTED_MSG_TOO_BIG"},
      {2140, "XKRC_TELK_WAIT_FAILED"},
      {6122, "XKRC_CONTEXT_OPEN_ERROR"},
      {0x20806130, "xecE_E_MSG_FILE_NOT_LOADED"},
      {0x20006119, "xecF_E_UNEXPECTED_SYSTEM_RC"},
      {100, "Not found in retcode translation table (64) (100)"},
      {int32_t(0x7FFFFFFF), "Not found in retcode translation table (7FFFFFFF) (2147483647)"},
  };
  for (const Case& c : cases) {
    char out[kFormattedRcSize];
    pjt_xtrFormatRC(out, c.rc);
    EXPECT_STREQ(out, c.text) << c.rc;
  }
}

TEST_F(TraceTest, StartWritesBannerCodeLevelAndBuildDate) {
  startTracing();
  // ObtainSystemCP passes the code page itself as its return code. 819 is 333 in hexadecimal and
  // has no name, hence the text about the translation table in a start that went well.
  EXPECT_EQ(masked(readFile(traceFile())),
            "\nTrace for program  ---- Telvaran XKPNX ----  started at Www Mmm dd hh:mm:ss yyyy\n\r\n\r\n"
            "@(!)      ***** Code Level is 1.2.0 *****\n"
            "   ! BuildDate Mmm dd yyyy\n"
            "hh:mm:ss\n   -->ObtainSystemCP\n"
            "   ! Code page is 819\n"
            "hh:mm:ss\n   <--ObtainSystemCP (rc= Not found in retcode translation table (333) (819))\n");
}

TEST_F(TraceTest, EmptyTraceVariableWithoutPathTracesIntoTheCurrentDirectory) {
  // A variable that is set but empty still switches tracing on, without the user trace line. With
  // no path set, the file lands in the working directory, which is the case's own.
  setenv("WZN_TRACE", "", 1);
  ASSERT_EQ(InitCommonServices("WZN"), 0);
  const std::string t = readFile("WZN" + pidText() + ".TRC");
  EXPECT_NE(t.find("Code Level"), std::string::npos);
  EXPECT_EQ(t.find("User Tracing"), std::string::npos);
}

TEST_F(TraceTest, UserTraceWithPathCarriesTheUserTraceLine) {
  setenv("WZN_TRACE", "user", 1);
  setenv("WZN_PATH", (dir_ + "/").c_str(), 1);  // no double slash from the trailing one
  InitCommonServices("WZN");
  const std::string t = readFile(traceFile());
  EXPECT_NE(t.find("\n\n  !!! User Tracing is activated !!!\n"), std::string::npos);
  EXPECT_EQ(xtrUserTrace, 1);
  EXPECT_EQ(xtrTraceIsOn, 1);
}

TEST_F(TraceTest, WithoutTraceVariableNoFileIsWritten) {
  // A path alone is not enough: tracing depends on the trace variable being set.
  setenv("WZN_PATH", dir_.c_str(), 1);
  InitCommonServices("WZN");
  EXPECT_FALSE(exists(traceFile()));
}

TEST_F(TraceTest, EntryAndExitRecordsCarryMatchingIndents) {
  startTracing();
  pjttr_entry("Outer::method");
  pjttr_entry("Inner::method");
  pjttr_text("between");
  pjttr_exit("Inner::method", 2033);
  pjttr_exit("Outer::method", 1);
  // The start's own ObtainSystemCP records come first in this text, so the comparison begins at
  // Outer. Each level adds two dashes, and an exit has as many as its entry. Texts keep one fixed
  // indent at any depth.
  EXPECT_EQ(masked(traceAfterStart()).substr(masked(traceAfterStart()).find("hh:mm:ss\n   -->Outer")),
            "hh:mm:ss\n   -->Outer::method\n"
            "hh:mm:ss\n   ---->Inner::method\n"
            "   ! between\n"
            "hh:mm:ss\n   <----Inner::method (rc= XKRC_NO_MSG_AVAILABLE)\n"
            "hh:mm:ss\n   <--Outer::method (rc= 1)\n");
}

TEST_F(TraceTest, LongNameIsWrittenWholeButStoredCut) {
  startTracing();
  const std::string name(45, 'n');
  pjttr_entry(name.c_str());
  EXPECT_NE(readFile(traceFile()).find("-->" + name + "\n"), std::string::npos);
  // The stack is read while the function is still open. A stored name keeps 39 of the 45
  // characters, though the record in the file has them all.
  EXPECT_EQ(std::string(pjt::callingThreadStack().names[0]), std::string(39, 'n'));
  pjttr_exit(name.c_str(), 0);
}

TEST_F(TraceTest, DeepNestingStoresTwentyAndRestoresEveryIndent) {
  startTracing();
  for (int i = 0; i < 25; ++i) pjttr_entry(("f" + std::to_string(i)).c_str());
  const pjt::FunctionStack& st = pjt::callingThreadStack();
  // The depth goes on counting past the twenty names that are stored, so exits beyond the store
  // still find their indent. st is a reference, so the check after the exits sees the depth fall
  // back to zero.
  EXPECT_EQ(st.depth, 25);
  EXPECT_STREQ(st.names[19], "f19");
  for (int i = 24; i >= 0; --i) pjttr_exit(("f" + std::to_string(i)).c_str(), 0);
  EXPECT_EQ(st.depth, 0);
  const std::string t = traceAfterStart();
  for (int i = 0; i < 25; ++i) {
    // Level i has 2*i+2 dashes, so f0 has 2 and f24 has 50. The limit of 60 is not reached with
    // these 25 levels.
    const std::string dashes(size_t(2 * i + 2 > 60 ? 60 : 2 * i + 2), '-');
    const std::string f = "f" + std::to_string(i);
    EXPECT_NE(t.find("   " + dashes + ">" + f + "\n"), std::string::npos) << f;
    EXPECT_NE(t.find("   <" + dashes + f + " (rc= OK)\n"), std::string::npos) << f;
  }
}

TEST_F(TraceTest, DumpCountsIdenticalLines) {
  startTracing();
  const std::string zeros(40, '\0');
  // Forty bytes make two full lines and one of eight bytes. The second full line is only counted
  // as identical, while the short last one is written with its offset, 0020.
  pjttr_data(zeros.data(), 40);
  pjttr_data(nullptr, 3);
  // A length of zero with a valid pointer writes nothing, unlike the null pointer above, which
  // leaves a line of its own.
  pjttr_data("abc", 0);
  pjttr_data("Hello, gateway!\n", 16);
  const std::string zeroLine = "0000  " + [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "00 ";
    return s;
  }();
  EXPECT_EQ(traceAfterStart().substr(traceAfterStart().find("         0000")),
            "         " + zeroLine + " : ................\n"
            "         --- 1 lines identical to above ---\n"
            "         0020  00 00 00 00 00 00 00 00                          : ........        \n"
            "  has NULL pointer\n"
            "         0000  48 65 6C 6C 6F 2C 20 67 61 74 65 77 61 79 21 0A  : Hello, gateway!.\n");
}

TEST_F(TraceTest, LongDumpRestartsOffsetsEvery4000Bytes) {
  startTracing();
  // The first 4000 bytes fill 250 lines of 16, of which one is written and 249 are counted as
  // identical. The remaining 16 bytes start again at offset 0000.
  std::string data(4016, 'x');
  pjttr_data(data.data(), uint16_t(data.size()));
  const std::string t = traceAfterStart();
  EXPECT_NE(t.find("--- 249 lines identical to above ---\n"), std::string::npos);
  // The last line with offset 0000 must also be the first one after the count of identical lines,
  // so the offset restarts exactly once.
  EXPECT_EQ(t.rfind("         0000  78"), t.find("         0000  78", t.find("identical")));
}

TEST_F(TraceTest, TerminationWritesItsRecordsAndClosesTheFile) {
  startTracing();
  ASSERT_EQ(pjtTermCommonServices(), 0);
  const std::string bangs(38, '!');
  // The end traces itself until the file closes, so pjtTermCommonServices has an entry record but
  // no exit record.
  EXPECT_EQ(masked(traceAfterStart()).substr(masked(traceAfterStart()).find("hh:mm:ss\n   -->pjtTerm")),
            "hh:mm:ss\n   -->pjtTermCommonServices\n"
            "hh:mm:ss\n   ---->pjt_xtrTerminate\n"
            "hh:mm:ss\n   <----pjt_xtrTerminate (rc= OK)\n"
            "   ! " + bangs + "\n   ! Trace termination - closing trace file\n   ! " + bangs + "\n");
  EXPECT_EQ(xtrTraceIsOn, 0);
}

TEST_F(TraceTest, EightThreadsStartAndTraceIntoOneFileWithTheirOwnIndents) {
  setenv("WZN_TRACE", "", 1);
  setenv("WZN_PATH", dir_.c_str(), 1);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so each thread writes only its own
  // element and needs no lock.
  std::vector<pjt::ControlBlock*> blocks(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i, &blocks] {
      const std::string outer = "Thread" + std::to_string(i) + "::outer";
      const std::string inner = "Thread" + std::to_string(i) + "::inner";
      for (int round = 0; round < 50; ++round) {
        // Nothing has started the services yet, so the threads' first calls compete to do it. One
        // shared block and a single banner show that only one start took effect.
        wznxtr_entry(outer.c_str());
        wznxtr_entry(inner.c_str());
        wznxtr_exit(inner.c_str(), 0);
        wznxtr_exit(outer.c_str(), 0);
      }
      blocks[size_t(i)] = pjt::control();
    });
  for (auto& t : threads) t.join();
  for (pjt::ControlBlock* b : blocks) EXPECT_EQ(b, blocks[0]);
  const std::string t = readFile(traceFile());
  size_t banners = 0;
  for (size_t at = t.find("Trace for program"); at != std::string::npos; at = t.find("Trace for program", at + 1))
    ++banners;
  EXPECT_EQ(banners, 1u);
  for (int i = 0; i < 8; ++i) {
    const std::string n = "Thread" + std::to_string(i);
    EXPECT_NE(t.find("   -->" + n + "::outer\n"), std::string::npos);
    EXPECT_NE(t.find("   ---->" + n + "::inner\n"), std::string::npos);
    // A thread nests two levels deep at most, so three levels of dashes could come only from a
    // depth shared between threads.
    EXPECT_EQ(t.find("   ------>" + n), std::string::npos) << "another thread's depth leaked into " << n;
  }
}

TEST_F(TraceTest, ForkedChildTracesIntoItsOwnFile) {
  startTracing();
  // The name is kept before the fork because traceFile() builds it from the calling process's id
  // and gives another name in the child.
  const std::string parentFile = traceFile();
  pid_t child = fork();
  if (child == 0) {
    // The child inherits the parent's block, and the start has to notice the new process and open
    // a file under the child's id.
    wzn_InitCommonServices("WZN");
    wznxtr_text("from the child");
    // _exit ends the child without running the test program's own cleanup, and the exit code
    // carries the result to the parent.
    _exit(exists(traceFile()) && traceFile() != parentFile ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  char name[32];
  snprintf(name, sizeof name, "/WZN%5.5d.TRC", int(child % 100000));
  EXPECT_NE(readFile(dir_ + name).find("   ! from the child\n"), std::string::npos);
  EXPECT_EQ(readFile(parentFile).find("from the child"), std::string::npos);
}

TEST_F(TraceTest, LinkPlantedAtTheTraceNameIsNotFollowed) {
  const std::string victim = dir_ + "/victim";
  writeFile(victim, "precious\n");
  ASSERT_EQ(symlink(victim.c_str(), traceFile().c_str()), 0);
  startTracing();
  EXPECT_EQ(readFile(victim), "precious\n");
  // The start itself still succeeds: tracing stays off, the link's target keeps its text, and the
  // reason goes to the report file.
  EXPECT_EQ(xtrTraceIsOn, 0);
  EXPECT_NE(readFile(reportFile()).find("Unable to open trace file"), std::string::npos);
}

TEST_F(TraceTest, TraceFileOfAnotherUserIsNotUsed) {
  writeFile(traceFile(), "");
  // Giving a file to another user needs root rights, so the case stops here when run without them.
  ASSERT_EQ(chown(traceFile().c_str(), 12345, 12345), 0);
  startTracing();
  EXPECT_EQ(readFile(traceFile()), "");
  EXPECT_EQ(xtrTraceIsOn, 0);
}

TEST_F(TraceTest, NewTraceFileIsPrivateToItsUser) {
  startTracing();
  struct stat st;
  ASSERT_EQ(stat(traceFile().c_str(), &st), 0);
  // The mask keeps only the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceTest, TraceFileIsAppendedToNeverTruncated) {
  writeFile(traceFile(), "earlier run\n");
  startTracing();
  // A match at position 0 shows that the earlier text still begins the file and the new records
  // follow it.
  EXPECT_EQ(readFile(traceFile()).rfind("earlier run\n", 0), 0u);
}

}  // namespace
}  // namespace wzntest
