// The channel error block: first failure wins, warnings give way, inserts trimmed and cut.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conversation.h"
#include "error_block.h"
#include "startup.h"
#include "return_codes.h"
#include "transport_fixture.h"

namespace {

using xk::test::emptyErrorBlock;

// Feeds error codes and inserts into a zero-state block and checks what stays recorded. Every test
// takes its own block from emptyErrorBlock(), because what one report leaves in a block decides
// how the next is treated. Codes starting with 0x2 act as failures and those starting with 0x1 as
// warnings: a recorded failure stays, while a recorded warning gives way even to another warning.
TEST(ErrorBlock, FirstFailureIsKeptAndAWarningIsReplaced) {
  struct Case {
    xecReturnCode first, second, kept;
  };
  const Case cases[] = {{0x20009206, 0x20009208, 0x20009206},
                        {0x10009501, 0x20009208, 0x20009208},
                        {0x10009501, 0x10009226, 0x10009226},
                        {0x20009208, 0x10009501, 0x20009208}};
  for (const Case& c : cases) {
    RERR block = emptyErrorBlock();
    rrxError(&block, c.first, 1, 2, -1, "first", 0, nullptr, 0, nullptr);
    rrxError(&block, c.second, 3, 4, -1, "second", 0, nullptr, 0, nullptr);
    EXPECT_EQ(block.reason, c.kept) << std::hex << c.first << " " << c.second;
    // The insert must come from the same report as the kept code, so a refused second report may
    // not overwrite the text either.
    EXPECT_STREQ(block.text1, c.kept == c.first ? "first" : "second");
  }
}

TEST(ErrorBlock, InsertsAreTrimmedAndCut) {
  const std::string qmgr = "QM1" + std::string(45, ' ');
  const std::string longText(300, 'x');
  struct Case {
    int32_t length;
    const char* text;
    const char* expected;
    uint8_t expectedLength;
  };
  const std::string cut(255, 'x');
  // A length of -1 takes the text up to its NUL; other lengths are upper bounds. Trailing blanks
  // go, so 48 bytes of QM1 and padding count 3, and both 300 characters and a stated 400 end at
  // 255.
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
  EXPECT_EQ(block.text1Length, 255);
}

TEST(ErrorBlock, ReportingClearsTheReasonAndMapsInternalCodes) {
  RERR block = emptyErrorBlock();
  rrxError(&block, 0x20809700, 7, 0, -1, "Invalid Handle", 0, nullptr, 0, nullptr);
  rrxReportError(xcsIC_MINI_SUBPOOL, &block, 0);
  EXPECT_EQ(block.reason, 0u);
  EXPECT_STREQ(block.text1, "Invalid Handle") << "inserts stay";
  // This relies on the report above having cleared the reason; a second report of the same block
  // finds nothing and returns 0.
  EXPECT_EQ(rrxReportError(xcsIC_MINI_SUBPOOL, &block, 0), 0u) << "nothing recorded";
}

TEST(ErrorBlock, PassedOnConversationBlockRecordsNothing) {
  RERR block = emptyErrorBlock();
  // With this mark set, cciReportError leaves the block's reason at 0.
  block.passedOn = 1;
  CONV conv = {};
  conv.errorBlock = &block;
  cciReportError(&conv, 0x20009206, 1, 1, "peer", "TCP/IP", nullptr);
  EXPECT_EQ(block.reason, 0u);
}

TEST(ErrorBlock, CaseMappingOfAFixedField) {
  char text[] = "Abc-dEf";
  // The count limits the change: 3 reaches only "Abc", and the hyphen has no case to map.
  cccUpper(text, 3);
  EXPECT_STREQ(text, "ABC-dEf");
  cccLower(text, 7);
  EXPECT_STREQ(text, "abc-def");
  cccUpper(text, 0);
  EXPECT_STREQ(text, "abc-def");
}

}  // namespace
