// The CCSID table: line rules, the P and E tables, defaults and mappings, the code set of the
// locale, and the CCSID queries.
#include "ccsid_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "code_conversion.h"
#include "cs_control.h"
#include "return_codes.h"
#include "xk_config.h"

namespace {

using xk::readCcsidTable;

// The last field is the code set name by which start-up finds its line. The fifth and sixth fields
// are the two numbers that xcsQueryCCSIDType returns, in reverse order.
const char* const kCompatTable =
    "37 37 0 37 1 1 0 CP037\n"
    "500 500 0 500 1 1 0 CP500\n"
    "290 290 0 290 1 1 0 CP290\n"
    "930 930 300 290 3 1 0 CP930\n"
    "1390 1390 300 290 3 1 0 CP1390\n"
    "819 819 0 819 1 3 0 ISO8859-1\n"
    "1208 1200 1200 0 3 5 0 UTF-8\n"
    "13488 13488 13488 0 2 4 0 UCS-2\n";

TEST(CcsidTable, LinesThatBreakTheirRulesAreLeftOut) {
  // The second argument is a code set name; `namedCcsid` becomes the CCSID of the line that
  // carries it, here 819.
  xk::CcsidTable t = readCcsidTable(
      "  # a comment\n"
      "\n"
      "819 819 0 819 1 3 0 ISO8859-1\n"
      "850 850 300 850 1 2 0 CP850\n"        // single-byte with a double-byte page
      "943 943 941 1041 3 2 21 VYR-943\n"       // P index out of range
      "943 943 941 1041 3 2 7 VYR-943\n"        // P index naming no entry
      "954 954 0 0 3 6 11 eucJP\n"             // E index naming no entry
      "70000 1 0 1 1 1 0 BIG\n"                 // CCSID too large
      "37 37 0 37 1 1\n"                        // too few fields
      "x7 37 0 37 1 1 0 CP037\n",             // not a number
      "ISO8859-1");
  EXPECT_NE(nullptr, t.find(819));
  EXPECT_EQ(nullptr, t.find(850));
  EXPECT_EQ(nullptr, t.find(943));
  EXPECT_EQ(nullptr, t.find(954));
  ASSERT_EQ(7u, t.bad.size());
  // Line numbers start at 1 and include comments and empty lines, so the line for 850, the second
  // CCSID line, is number 4. Its text is kept without the newline.
  EXPECT_EQ(4u, t.bad[0].number);
  EXPECT_EQ("850 850 300 850 1 2 0 CP850", t.bad[0].text);
  EXPECT_EQ(819, t.namedCcsid);
}

TEST(CcsidTable, SectionsFillTheLeadRangesWidthsDefaultsAndMappings) {
  xk::CcsidTable t = readCcsidTable(
      "##MSC\n"
      "1208 819\n"                          // applies although the CCSID line comes later
      "##P\n"
      "20 1 A1 FE\n"
      "3 2 81 9F E0 FC\n"
      "0 1 00 7F\n"                         // may not replace the built-in entry
      "##EUC\n"
      "2 3 1 2 2\n"
      "##TCP\n"
      "anything at all\n"
      "default 0 500 0 1 0\n"
      "default 0 850 0 2 0\n"
      "default 0 1 0 9 0\n"
      "##P\n"
      "5 4 00 10 20 30 40 50 60 70\n"        // too many ranges
      "#comment keeps the section\n"
      "6 1 90 80\n",                        // low above high
      "UTF-8");
  // The table reaches up to the highest index accepted, 20, which makes 21 entries. Indexes in P
  // lines are decimal and the range bounds are hexadecimal.
  ASSERT_EQ(21u, t.p.size());
  EXPECT_EQ(1u, t.p[20].count);
  EXPECT_EQ(0xA1, t.p[20].low[0]);
  EXPECT_EQ(0x00, t.p[0].low[0]);
  EXPECT_EQ(0xFF, t.p[0].high[0]);
  // Entry 3 has two ranges, 81-9F and E0-FC, so low[1] is the start of the second.
  EXPECT_EQ(0xE0, t.p[3].low[1]);
  ASSERT_NE(nullptr, t.euc(2));
  // In "2 3 1 2 2" the index is 2, the count is 3 and the widths are 1, 2, 2. Index 1 was never
  // given, so asking for it yields null.
  EXPECT_EQ(2, t.euc(2)->width[2]);
  EXPECT_EQ(nullptr, t.euc(1));
  // The fourth number behind `default` chooses the target: 1 sets the EBCDIC default to 500 and 2
  // sets the ASCII default to 850. The line with 9 changes neither.
  EXPECT_EQ(500u, t.defaultEbcdic);
  EXPECT_EQ(850u, t.defaultAscii);
  EXPECT_EQ(1u, t.notes.size());
  EXPECT_EQ(3u, t.bad.size());

  t = readCcsidTable("##MSC\n1208 819\n##X\n1208 1200 1200 0 3 5 0 UTF-8\n", "UTF-8");
  EXPECT_EQ(-1, t.namedCcsid);  // "##X" is a comment: the CCSID line stays in the mapping section
  // The code set name finds 1208 first, and the mapping then turns it into 819.
  t = readCcsidTable("1208 1200 1200 0 3 5 0 UTF-8\n##MSC\n1208 819\n", "UTF-8");
  EXPECT_EQ(819, t.namedCcsid);
}

TEST(CcsidTable, LaterLineReplacesAnEarlierOneAndLongLinesAreReadInPieces) {
  std::string long_line(3000, ' ');
  // The two lines for 37 have another CCSID between them, so the replacement must work for entries
  // that are not neighbours and leave 1047 findable. The 3000 blanks do not fit the line rules of
  // a CCSID entry, yet no piece of them may count as a bad line.
  xk::CcsidTable t = readCcsidTable(
      "500 500 0 500 1 1 0 A\n37 37 0 37 1 1 0 B\n1047 1047 0 1047 1 1 0 C\n37 273 0 273 1 1 0 D\n" +
          long_line + "\n",
      "D");
  ASSERT_NE(nullptr, t.find(37));
  EXPECT_EQ(273, t.find(37)->base);
  EXPECT_NE(nullptr, t.find(1047));
  EXPECT_EQ(37, t.namedCcsid);
  EXPECT_TRUE(t.bad.empty());
}

// Conversion started against a table written for the test, under a chosen LANG.
class CcsidStartup : public ::testing::Test {
 protected:
  void TearDown() override {
    // Conversion ends while the control block still exists, because start-up keeps the process
    // CCSID in it. The pointer is cleared so that start() allocates a new block for the next test.
    xxxTerminate();
    free(CSCtrl);
    CSCtrl = nullptr;
  }
  // Start-up does not end an earlier one here, so a test that starts twice calls xxxTerminate in
  // between. The control block is then used again. A result of ~0u means that the directory could
  // not be made.
  xecReturnCode start(const std::string& table, const char* lang) {
    std::string dir = XK_DATA_ROOT "/conv/table";
    if (system(("mkdir -p " + dir).c_str()) != 0) return ~0u;
    std::ofstream(dir + "/ccsid.tbl", std::ios::trunc) << table;
    setenv("LANG", lang, 1);
    // A locale set earlier in the process would otherwise take part in the choice; with "C" in
    // force the outcome turns on LANG.
    setlocale(LC_ALL, "C");
    if (!CSCtrl) CSCtrl = static_cast<CSCtrlBlock*>(calloc(1, sizeof(CSCtrlBlock)));
    return xxxInitialize();
  }
};

// An unknown locale and an empty LANG both fall back to ISO8859-1. The spelling "utf8" is brought
// to "UTF-8", the form that the table lists.
TEST_F(CcsidStartup, CodeSetOfTheLocale) {
  struct Case {
    const char* lang;
    const char* codeset;
  } cases[] = {
      {"ja_JP.eucJP", "VYR-943"}, {"ja", "eucJP"},       {"de_DE.ISO8859-15", "ISO8859-15"},
      {"en_US.UTF-8", "UTF-8"},   {"C.utf8", "UTF-8"},   {"", "ISO8859-1"},
      {"xx_YY", "ISO8859-1"},     {"zh_TW.BIG5", "VYR-950"}, {"ru_RU", "ISO8859-5"},
  };
  for (const Case& c : cases) {
    setenv("LANG", c.lang, 1);
    setlocale(LC_ALL, "C");
    char codeset[64];
    xxxGetCodeset(codeset);
    EXPECT_STREQ(c.codeset, codeset) << c.lang;
  }
}

TEST_F(CcsidStartup, ProcessCcsidComesFromTheCodeSetThroughTheMappings) {
  ASSERT_EQ(0u, start(kCompatTable, "en_US.UTF-8"));
  EXPECT_EQ(1208u, CSCtrl->xihProcessCCSID);
  uint32_t ccsid = 0;
  EXPECT_EQ(0u, xcsGetQMCCSID(&ccsid));
  EXPECT_EQ(1208u, ccsid);
  xxxTerminate();
  ASSERT_EQ(0u, start(std::string(kCompatTable) + "##MSC\n1208 819\n", "C.utf8"));
  EXPECT_EQ(819u, CSCtrl->xihProcessCCSID);
  xxxTerminate();
  EXPECT_EQ(xecX_S_REQUEST_FAILED, start(kCompatTable, "ko_KR"));  // eucKR is not listed
  // An empty table lists no code set at all, so even the plain C locale cannot start.
  EXPECT_EQ(xecX_S_REQUEST_FAILED, start("", "C"));
}

// A thread that started its queries under one start-up goes on reading while conversion is
// ended and started again: it gets an answer of either start-up, never freed storage.
TEST_F(CcsidStartup, QueriesOfAnotherThreadSurviveARestart) {
  ASSERT_EQ(0u, start(kCompatTable, "en_US.UTF-8"));
  std::atomic<bool> stop{false};
  std::atomic<unsigned> wrong{0};
  std::thread reader([&] {
    while (!stop.load()) {
      uint32_t type[2];
      xecReturnCode rc = xcsQueryCCSIDType(1208, type);
      // Between xxxTerminate and xxxInitialize the query may find conversion down, so
      // xecC_E_NOT_INIT is a valid answer. 1208 is in the table throughout, so any other error
      // counts as wrong.
      if (rc != 0 && rc != xecC_E_NOT_INIT) ++wrong;
    }
  });
  for (int round = 0; round < 50; ++round) {
    xxxTerminate();
    // The table file and LANG are still those set by start(), so a direct call is enough.
    ASSERT_EQ(0u, xxxInitialize());
  }
  stop = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0u);
}

TEST_F(CcsidStartup, MissingTableFailsAndNothingAnswersWithoutConversion) {
  ASSERT_EQ(0, system("rm -f " XK_DATA_ROOT "/conv/table/ccsid.tbl"));
  // start() would write a table, so the control block is made by hand.
  CSCtrl = static_cast<CSCtrlBlock*>(calloc(1, sizeof(CSCtrlBlock)));
  EXPECT_EQ(xecX_S_REQUEST_FAILED, xxxInitialize());
  uint32_t type[2];
  EXPECT_EQ(xecC_E_NOT_INIT, xcsQueryCCSIDType(819, type));
  EXPECT_EQ(xecC_E_NOT_INIT, xcsCCSIDCompatible(819, 37));
  uint32_t length = 4;
  char out[4];
  EXPECT_EQ(xecC_E_NOT_INIT, xcsConvertString(819, 37, "A", 1, out, &length, 0));
}

// An unknown CCSID is an error that names its side: 4711 as the first argument gives the FROM
// code, as the second the TO code. A known but unsuitable pair gives a warning instead.
TEST_F(CcsidStartup, CompatibleCcsids) {
  ASSERT_EQ(0u, start(kCompatTable, "C"));
  struct Case {
    uint32_t a, b;
    xecReturnCode rc;
  } cases[] = {
      {37, 500, 0}, {37, 290, xecX_W_INCOMPATIBLE_CCSIDS}, {930, 1390, 0}, {819, 1208, 0},
      {819, 13488, xecX_W_INCOMPATIBLE_CCSIDS}, {37, 37, 0}, {4711, 37, xecX_E_FROM_CCSID},
      {37, 4711, xecX_E_TO_CCSID},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, xcsCCSIDCompatible(c.a, c.b)) << c.a << "," << c.b;
  uint32_t type[2];
  EXPECT_EQ(0u, xcsQueryCCSIDType(930, type));
  EXPECT_EQ(1u, type[0]);
  EXPECT_EQ(3u, type[1]);
  EXPECT_EQ(xecX_E_INVALID_CCSID, xcsQueryCCSIDType(4711, type));
}

}  // namespace
