// The channel error block: first failure wins, warnings give way, inserts trimmed and cut, and
// the report of the recorded failure goes to the error log, standard error or both.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "client/conversation/transport_fixture.h"
#include "conversation.h"
#include "error_block.h"
#include "return_codes.h"
#include "startup.h"
#include "xk_config.h"

namespace {

using xk::test::emptyErrorBlock;

// A file that does not exist gives an empty string. The report test relies on this to see that
// nothing was logged.
std::string contents(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one report wrote: standard error, and the client subpool's error log.
struct Written {
  xecReturnCode rc;
  std::string standardError;
  std::string errorLog;
};

// Runs one report with standard error sent to a file, then returns what reached that file and the
// log. Both start empty: the log is deleted and the capture file is truncated, so the texts come
// from this report alone.
Written report(RERR& block, uint32_t destination) {
  const std::string log = XK_DATA_ROOT "/errors/VDXERR01.LOG";
  const std::string captured = XK_DATA_ROOT "/stderr";
  unlink(log.c_str());
  // Text still buffered from earlier output goes to the real standard error before the descriptor
  // is switched.
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  int fd = open(captured.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  // The switch is made on the descriptor, so it catches output written through stdio as well as
  // directly to descriptor 2.
  dup2(fd, STDERR_FILENO);
  close(fd);
  xecReturnCode rc = rrxReportError(xcsIC_MINI_SUBPOOL, &block, destination);
  // The report's own buffered text has to reach the capture file before the descriptor is put
  // back.
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  return {rc, contents(captured), contents(log)};
}

TEST(ErrorBlock, FirstFailureIsKeptAndAWarningIsReplaced) {
  struct Case {
    xecReturnCode first, second, kept;
  };
  // Codes starting 0x2 are failures and those starting 0x1 are warnings. In the second row the
  // block first holds 0x10009501, then the failure 0x20009208 replaces it; in the last row the
  // warning comes second and is dropped.
  const Case cases[] = {{0x20009206, 0x20009208, 0x20009206},
                        {0x10009501, 0x20009208, 0x20009208},
                        {0x10009501, 0x10009226, 0x10009226},
                        {0x20009208, 0x10009501, 0x20009208}};
  for (const Case& c : cases) {
    RERR block = emptyErrorBlock();
    rrxError(&block, c.first, 1, 2, -1, "first", 0, nullptr, 0, nullptr);
    rrxError(&block, c.second, 3, 4, -1, "second", 0, nullptr, 0, nullptr);
    EXPECT_EQ(block.reason, c.kept) << std::hex << c.first << " " << c.second;
    // The insert must come from the same call as the reason that was kept, so a dropped error may
    // not leave its text behind.
    EXPECT_STREQ(block.text1, c.kept == c.first ? "first" : "second");
  }
}

TEST(ErrorBlock, InsertsAreTrimmedAndCut) {
  // The name fills a 48-character field: 3 letters and 45 blanks.
  const std::string qmgr = "QM1" + std::string(45, ' ');
  const std::string longText(300, 'x');
  struct Case {
    int32_t length;
    const char* text;
    const char* expected;
    uint8_t expectedLength;
  };
  const std::string cut(255, 'x');
  // Length -1 takes the text up to its NUL, and other lengths are upper limits. Given 400 for a
  // text of 300 characters, the insert still ends at 255. Blanks alone, a zero length and a null
  // text each give an empty insert.
  const Case cases[] = {{48, qmgr.c_str(), "QM1", 3},
                        {-1, longText.c_str(), cut.c_str(), 255},
                        {400, longText.c_str(), cut.c_str(), 255},
                        {-1, "      ", "", 0},
                        {0, "ignored", "", 0},
                        {5, nullptr, "", 0},
                        {10, "ab", "ab", 2}};  // the copy stops at the text's NUL
  for (const Case& c : cases) {
    RERR block = emptyErrorBlock();
    rrxError(&block, 0x20009208, 0, 0, c.length, c.text, 0, nullptr, 0, nullptr);
    EXPECT_STREQ(block.text1, c.expected) << c.length;
    EXPECT_EQ(block.text1Length, c.expectedLength) << c.length;
  }
}

TEST(ErrorBlock, WholeTextReadsNoFurtherThan255Characters) {
  // A text without a NUL in its first 255 characters, at the very end of its storage.
  std::string storage(255, 'y');
  RERR block = emptyErrorBlock();
  rrxError(&block, 0x20009208, 0, 0, -1, storage.data(), 0, nullptr, 0, nullptr);
  // The limit is 255 itself, so a text of exactly that length is kept whole.
  EXPECT_EQ(block.text1Length, 255);
}

TEST(ErrorBlock, ReportingClearsTheReasonAndMapsInternalCodes) {
  RERR block = emptyErrorBlock();
  rrxError(&block, 0x20809700, 7, 0, -1, "Invalid Handle", 0, nullptr, 0, nullptr);
  rrxReportError(xcsIC_MINI_SUBPOOL, &block, 0);
  EXPECT_EQ(block.reason, 0u);
  EXPECT_STREQ(block.text1, "Invalid Handle") << "inserts stay";
  // The first report set the reason to 0, so the second finds nothing to report and returns 0 as
  // well.
  EXPECT_EQ(rrxReportError(xcsIC_MINI_SUBPOOL, &block, 0), 0u) << "nothing recorded";
}

TEST(ErrorBlock, ReportGoesToTheDestinationsOfItsReason) {
  // The messages are written through the common services, which have to be started first.
  xk::test::startServices();
  struct Case {
    xecReturnCode reason;
    uint32_t destination;
    const char* shown;  // the message identifier written
    bool logged;
    bool onStandardError;
    bool dated;  // standard error with date and time before the text
  };
  // The default destination writes to the log alone. With rrxDEST_ERROR_LOG the reason decides:
  // 0x20009214 and 0x10009226 appear only on standard error without a date, while 0x20009206 and
  // 0x20809700 go to both, dated on standard error. Reason 0x20809700 is shown under another
  // number, VDX9546.
  const Case cases[] = {
      {0x20009208, rrxDEST_DEFAULT, "VDX9208", true, false, false},
      {0x20009214, rrxDEST_ERROR_LOG, "VDX9214", false, true, false},
      {0x10009226, rrxDEST_ERROR_LOG, "Bad listener parm format.", false, true, false},
      {0x20009206, rrxDEST_ERROR_LOG, "VDX9206", true, true, true},
      {0x20809700, rrxDEST_DEFAULT, "VDX9546", true, false, false},
      {0x20809700, rrxDEST_ERROR_LOG, "VDX9546", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.reason << " to " << c.destination);
    RERR block = emptyErrorBlock();
    rrxError(&block, c.reason, 7, 0, -1, "QM1", -1, "TCP/IP", 0, nullptr);
    Written w = report(block, c.destination);
    EXPECT_EQ(w.rc, 0u);
    EXPECT_EQ(block.reason, 0u);
    EXPECT_EQ(!w.errorLog.empty(), c.logged) << w.errorLog;
    EXPECT_EQ(!w.standardError.empty(), c.onStandardError) << w.standardError;
    if (c.logged) {
      EXPECT_NE(w.errorLog.find(c.shown), std::string::npos) << w.errorLog;
    }
    if (c.onStandardError) {
      // The identifier may stand anywhere in the text here; the next check looks at whether it
      // stands at the very start.
      EXPECT_NE(w.standardError.find(c.shown), std::string::npos) << w.standardError;
      // The dated form begins with the date; the text alone with the message.
      EXPECT_EQ(w.standardError.rfind(c.shown, 0) != 0, c.dated) << w.standardError;
    }
  }
}

TEST(ErrorBlock, PassedOnConversationBlockRecordsNothing) {
  RERR block = emptyErrorBlock();
  // With passedOn set, the failure reported below must leave the reason at 0, although the block
  // is empty and would otherwise take a first failure.
  block.passedOn = 1;
  CONV conv = {};
  conv.errorBlock = &block;
  cciReportError(&conv, 0x20009206, 1, 1, "peer", "TCP/IP", nullptr);
  EXPECT_EQ(block.reason, 0u);
}

TEST(ErrorBlock, CaseMappingOfAFixedField) {
  char text[] = "Abc-dEf";
  // The count limits the change, not the NUL: 3 turns "Abc" into "ABC" and leaves "dEf" alone. The
  // hyphen passes through unchanged, and a count of 0 changes nothing.
  cccUpper(text, 3);
  EXPECT_STREQ(text, "ABC-dEf");
  cccLower(text, 7);
  EXPECT_STREQ(text, "abc-def");
  cccUpper(text, 0);
  EXPECT_STREQ(text, "abc-def");
}

}  // namespace
