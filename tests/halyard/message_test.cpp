// Catalogue messages: the names tried, the message number and header, inserts, the three
// parts, cutting and wrapping, and the fall-back texts and codes.
#include <sys/mount.h>

#include <cstring>
#include <string>

#include "pjt_trace.h"
#include "services_fixture.h"

namespace wzntest {
namespace {

// Size passed for each of the three buffers; with the terminating zero, 1999 characters fit.
constexpr uint32_t kSize = 2000;

class MessageTest : public ServicesTest {
 protected:
  // Tracing starts before each case because namesTried and the message number check read their
  // answers from the trace.
  void SetUp() override {
    ServicesTest::SetUp();
    startTracing();
  }
  // The test catalogue, reached as the second name ("WZN") through NLSPATH.
  void useTestCatalogue() {
    // Under the plain locale the installed catalogue is tried first and would hide the test one.
    // With de_DE the name "WZN" comes before it, and NLSPATH leads that name to the test file.
    setenv("LANG", "de_DE", 1);
    setenv("NLSPATH", WZN_TEST_CATALOGUE_DIR "/wzn.cat", 1);
  }
  pjtRC get(uint32_t id, uint32_t options, const pjtInserts& ins = noInserts()) {
    // The X fill lets a case tell bytes that were set to zero from bytes that were never written.
    memset(b1_, 'X', sizeof b1_);
    memset(b2_, 'X', sizeof b2_);
    memset(b3_, 'X', sizeof b3_);
    return pjtGetMessage(id, options, ins, 850, b1_, kSize, b2_, kSize, b3_, kSize);
  }
  // The names the trace shows as tried, in order.
  std::vector<std::string> namesTried() {
    std::vector<std::string> names;
    const std::string t = traceAfterStart();
    size_t at = t.find("   ! Attempting to open the message catalog:\n");
    // Each step moves to the line after the next newline and goes on while it has the
    // five-character trace prefix. The line starting with "..." tells the outcome; it is kept as
    // the last element and ends the list.
    for (at = t.find('\n', at) + 1; t.compare(at, 5, "   ! ") == 0; at = t.find('\n', at) + 1) {
      names.push_back(t.substr(at + 5, t.find('\n', at) - at - 5));
      if (names.back().rfind("...", 0) == 0) break;
    }
    return names;
  }

  char b1_[kSize], b2_[kSize], b3_[kSize];
};

// The last four hex digits of the identifier are read as a decimal number: 0x40001022 gives
// message 1022, which the trace shows in hex as 03FE.
TEST_F(MessageTest, IdentifierGivesNumberAndHeader) {
  useTestCatalogue();
  EXPECT_EQ(get(0x40001022, PJT_MSG_HEADER, inserts(5, 6, "one", "two")), 0);
  EXPECT_STREQ(b1_, "XKP1022: Message one and two.");
  EXPECT_STREQ(b2_, "Explanation 5.");
  EXPECT_STREQ(b3_, "Response 6.");
  EXPECT_NE(traceAfterStart().find("   ! Extract message x'03FEx'\n"), std::string::npos);
  EXPECT_EQ(get(0x40001022, PJT_MSG_NO_HEADER, inserts(5, 6, "one", "two")), 0);
  EXPECT_STREQ(b1_, "Message one and two.");
}

// The number in the text is that of the general message itself: 24720 is 0x6090, whereas 0x6127
// would be 24871. Only the start of the text is compared.
TEST_F(MessageTest, DefaultTextBitShowsGeneralMessage) {
  EXPECT_EQ(get(0x20806127, PJT_MSG_HEADER), pjt::kDefaultTextSubstituted);
  EXPECT_EQ(std::string(b1_).rfind("XKP6090: The gateway could not show the message for code 24720.", 0), 0u) << b1_;
}

TEST_F(MessageTest, InstalledCatalogueIsFirstForThePlainLocale) {
  EXPECT_EQ(get(0x40001023, PJT_MSG_NO_HEADER), 0);
  EXPECT_STREQ(b1_, "The gateway accepts only POST requests.");
  EXPECT_EQ(namesTried(), std::vector<std::string>({XK_BIN_DIR "/wzn.cat", "...Message file now open"}));
}

// The system directory is tried before both the upper-case and the lower-case name, so it appears
// twice, and the installed catalogue comes last.
TEST_F(MessageTest, OtherLocaleTriesTheSystemCatalogueFirst) {
  setenv("LANG", "de_DE", 1);
  EXPECT_EQ(get(0x40001023, PJT_MSG_NO_HEADER), 0);
  EXPECT_EQ(namesTried(), std::vector<std::string>({"/usr/lib/locale/C/LC_MESSAGES/wzn.cat", "WZN",
                                                    "/usr/lib/locale/C/LC_MESSAGES/wzn.cat", "wzn",
                                                    XK_BIN_DIR "/wzn.cat", "...Message file now open"}));
}

TEST_F(MessageTest, NoCatalogueGivesTheFallBackTextAndCode) {
  setenv("LANG", "de_DE", 1);
  // The empty file system hides the installed wzn.cat, the last name left to try.
  ASSERT_EQ(mount("none", XK_BIN_DIR, "tmpfs", 0, nullptr), 0);  // this case's namespace only
  EXPECT_EQ(get(0x40001023, PJT_MSG_HEADER), pjt::kCatalogueMissing);
  // The fall-back text comes without a number even though the header was asked for.
  EXPECT_STREQ(b1_, "Telvaran Internet Gateway was unable to open a message catalog.");
  EXPECT_EQ(b2_[0], '\0');
  EXPECT_EQ(namesTried().back(), "...Message file not found");
  // Five names and the closing "not found" line.
  EXPECT_EQ(namesTried().size(), 6u);
}

// The return code is the same as when the general message is found; only the text tells the two
// cases apart.
TEST_F(MessageTest, MissingMessageAndMissingGeneralMessage) {
  useTestCatalogue();
  EXPECT_EQ(get(0x40001999, PJT_MSG_HEADER), pjt::kDefaultTextSubstituted);
  EXPECT_STREQ(b1_, "XKP6090: Telvaran Internet Gateway was unable to display an error message.");
}

TEST_F(MessageTest, TextWithoutSeparatorsLeavesTheOtherPartsZero) {
  useTestCatalogue();
  EXPECT_EQ(get(0x2000, PJT_MSG_NO_HEADER), 0);
  EXPECT_STREQ(b1_, "No separators here");
  // All 2000 bytes are compared, so the X fill must be gone from the whole buffer and not just
  // from its first byte.
  EXPECT_EQ(std::string(b2_, kSize), std::string(kSize, '\0'));
  EXPECT_EQ(std::string(b3_, kSize), std::string(kSize, '\0'));
}

TEST_F(MessageTest, LongMessageIsCutToItsBuffer) {
  useTestCatalogue();
  char small[50];
  memset(small, 'X', sizeof small);
  EXPECT_EQ(pjtGetMessage(0x2001, PJT_MSG_NO_HEADER, noInserts(), 850, small, 50, nullptr, 0, nullptr, 0),
            pjt::kTextTruncated);
  // The length includes the terminating zero: 50 bytes hold 49 characters, four runs of ten
  // letters and one of nine. Null second and third buffers are accepted with length 0.
  EXPECT_EQ(strlen(small), 49u);
  EXPECT_EQ(std::string(small), std::string("abcdefghij").append("abcdefghij").append("abcdefghij")
                                    .append("abcdefghij").append("abcdefghi"));
  char tiny[5];
  EXPECT_EQ(pjtGetMessage(0x2001, PJT_MSG_HEADER, noInserts(), 850, tiny, 5, nullptr, 0, nullptr, 0),
            pjt::kTextTruncated);
  // The header counts towards the length too, so five bytes end within the message number.
  EXPECT_STREQ(tiny, "XKP2");
}

TEST_F(MessageTest, WrappingBreaksAtTheLastBlankBeforeEach80Columns) {
  useTestCatalogue();
  EXPECT_EQ(get(0x2002, PJT_MSG_HEADER | PJT_MSG_WRAP), 0);
  const std::string text = b1_;
  // Wrapping turns blanks into newlines and adds nothing, so the size stays that of "XKP2002: "
  // plus 200 characters of text.
  EXPECT_EQ(text.size(), 9u + 200u);
  size_t lineStart = 0;
  int breaks = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1), ++breaks) {
    EXPECT_LE(nl - lineStart, 79u);
    lineStart = nl + 1;
  }
  EXPECT_EQ(breaks, 2);
  // The last line has no newline after it and may therefore fill all 80 columns.
  EXPECT_LE(text.size() - lineStart, 80u);
  std::string unwrapped = text;
  for (char& c : unwrapped)
    if (c == '\n') c = ' ';
  EXPECT_EQ(unwrapped.substr(9, 16), "word000 word001 ");
}

TEST_F(MessageTest, UnknownPercentStaysAndNullTextVanishes) {
  useTestCatalogue();
  EXPECT_EQ(get(0x2003, PJT_MSG_NO_HEADER), 0);
  // The two blanks after "stays," are those around the null text. Here an unknown insert, a double
  // percent and a percent at the end are copied as they stand, unlike in AddInserts, which
  // replaces an insert it does not know.
  EXPECT_STREQ(b1_, "Percent %9 stays,  vanishes, %% too, and the end %");
}

TEST_F(MessageTest, LongAndNegativeInsertsFitTheirBuffer) {
  useTestCatalogue();
  const std::string long1(1500, 'a'), long2(1500, 'b'), long3(1500, 'c');
  char* out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(pjtConvertInserts(0x80000001, "%1|%2|%3|%4|%5|%6|%7|%8|%1%1%1%6%6%6",
                              inserts(INT32_MIN, -1, long1.c_str(), long2.c_str(), long3.c_str()), 850, &out,
                              &length),
            0);
  // %1 and %2 are the numbers, %3 to %5 the texts, %6 the identifier as a signed number
  // (0x80000001 gives -2147483647), and %7 and %8 the two numbers again in hex. INT32_MIN is the
  // longest decimal form, at 11 characters.
  const std::string expected = "-2147483648|-1|" + long1 + "|" + long2 + "|" + long3 +
                               "|-2147483647|80000000|FFFFFFFF|-2147483648-2147483648-2147483648"
                               "-2147483647-2147483647-2147483647";
  EXPECT_EQ(std::string(out, length), expected);
  // The converted text is allocated for the caller, who frees it.
  free(out);
  EXPECT_EQ(get(0x2004, PJT_MSG_NO_HEADER, inserts(INT32_MIN, -1, long1.c_str(), long2.c_str(), long3.c_str())),
            pjt::kTextTruncated);
  EXPECT_EQ(strlen(b1_), kSize - 1);
}

TEST_F(MessageTest, BadOptionsAndBuffersLeaveTheBuffersUntouched) {
  // The value 2 passes the options check, as the last two rows get as far as the buffer check; 1,
  // 4 and 2 with 0x100 added do not. A null buffer with a length and a buffer of length 0 give the
  // same code.
  struct Case {
    uint32_t options;
    bool nullFirst;
    uint32_t l1, l2, l3;
    pjtRC rc;
  } cases[] = {
      {1, false, 10, 0, 0, pjt::kBadControl},
      {4, false, 10, 0, 0, pjt::kBadControl},
      {0x100 | 2, false, 10, 0, 0, pjt::kBadControl},
      {2, true, 10, 0, 0, pjt::kBadBufferLength},
      {2, false, 0, 0, 0, pjt::kBadBufferLength},
  };
  for (const Case& c : cases) {
    char b[10];
    memset(b, 'X', sizeof b);
    EXPECT_EQ(pjtGetMessage(0x40001022, c.options, noInserts(), 850, c.nullFirst ? nullptr : b, c.l1, nullptr, c.l2,
                            nullptr, c.l3),
              c.rc);
    EXPECT_EQ(std::string(b, 10), std::string(10, 'X'));
  }
}

TEST_F(MessageTest, GatewayFormStartsTheServicesAndOmitsTheHeader) {
  // Ending the services first makes the call start them itself.
  pjtTermCommonServices();
  char b[kSize];
  EXPECT_EQ(wznxGetMessage(0x40001001, 0, noInserts(), 0, b, kSize, nullptr, 0, nullptr, 0), 0);
  EXPECT_STREQ(b, "Your request was sent. No reply was requested.");
}

TEST(AddInserts, CopiesWithNumbersAndTexts) {
  // The last argument, 5, comes back as the result when the text fits, and truncation replaces it.
  // Room counts the terminating zero: 4 leaves "abc" of "abcdef". Only %1 to %5 are known here;
  // %6, %x and a lone percent each become "Bad insert!" and a newline, and the null %4 adds
  // nothing.
  struct Case {
    const char* text;
    uint32_t room;
    const char* out;
    pjtRC rc;
  } cases[] = {
      {"a%1b%2c%3d%4e%5f", 100, "a-7b8cxydezf", 5},
      {"%6 and %x", 100, "Bad insert!\n and Bad insert!\n", 5},
      {"abcdef", 4, "abc", pjt::kTextTruncated},
      {"%3%3%3", 5, "xyxy", pjt::kTextTruncated},
      {"end %", 100, "end Bad insert!\n", 5},
      {"", 1, "", 5},
  };
  for (const Case& c : cases) {
    char out[100];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(AddInserts(c.text, out, c.room, inserts(-7, 8, "xy", nullptr, "z"), 5), c.rc) << c.text;
    EXPECT_STREQ(out, c.out) << c.text;
  }
}

TEST(ConvertInserts, EightStringsInOneAllocation) {
  char** strings = nullptr;
  int32_t count = 0;
  ASSERT_EQ(xcsConvertInserts(0x40001022, inserts(-1, 255, "t1", nullptr, "t3"), &strings, &count), 0);
  ASSERT_EQ(count, 8);
  // In order: two numbers, three texts with null as an empty string, the identifier in decimal
  // (0x40001022 is 1073745954), then the two numbers in hex.
  const char* expected[] = {"-1", "255", "t1", "", "t3", "1073745954", "FFFFFFFF", "FF"};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(strings[i], expected[i]) << i;
  // One free releases the pointers and the strings together.
  free(strings);
}

}  // namespace
}  // namespace wzntest
