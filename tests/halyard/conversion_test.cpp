// Code-set conversion: the CCSID table, the system CCSID from the environment, single-byte and
// mixed data both ways, cut characters, the table cache under threads, and damaged tables.
#include <locale.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pjt_ccsid_table.h"
#include "pjt_locale.h"
#include "pjt_table_cache.h"
#include "pjt_translate.h"
#include "services_fixture.h"

namespace wzntest {
namespace {

// Three entries survive: 850, 939 and 12. The second 850 line replaces the first, so the
// single-byte part is 437, or 01b5 in hexadecimal. The 939 line is read despite its leading
// blanks, tab and carriage return, and its absent last field reads as 0. The 77 line is dropped
// because 70000 is above 65535, and 12x still yields the number 12.
TEST(CcsidTable, LinesCommentsMissingFieldsAndReplacement) {
  const std::string text =
      "# comment 1 2 3\n"
      "850 0 850 1 2 0\n"
      "\n"
      "  939\t300  1027 3 1\r\n"
      "850 0 437 1 2 0\n"
      "77 70000 1 1 1 1\n"
      "12x 0 7\n";
  pjt::CcsidTable t;
  t.parse(text.data(), text.size());
  EXPECT_EQ(t.size(), 3u);
  const pjt::CcsidNode* n = t.find(850);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->singlePart, 437u);
  EXPECT_STREQ(n->singleHex, "01b5");
  n = t.find(939);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->doublePart, 300u);
  EXPECT_STREQ(n->doubleHex, "012c");
  EXPECT_EQ(n->doubleByteScheme, 0);
  EXPECT_EQ(t.find(77), nullptr);  // a code page beyond four hexadecimal digits
  ASSERT_NE(t.find(12), nullptr);
  EXPECT_EQ(t.find(12)->singlePart, 7u);
}

class SystemCcsid : public ServicesTest {};

// LC_ALL wins over LC_CTYPE, which wins over LANG, and an empty value counts as unset: with both
// of the first two empty, tr_TR in LANG still gives 920. With none of them set the result is 819.
TEST_F(SystemCcsid, EnvironmentNamesTheCodeSetWithoutSettingTheLocale) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    int32_t ccsid;
  } cases[] = {
      {nullptr, nullptr, "en_US.ISO8859-1", 819}, {nullptr, nullptr, "ja_JP", 819},
      {nullptr, nullptr, "pl_PL", 912},           {nullptr, nullptr, "ru", 915},
      {nullptr, nullptr, "roman8", 1051},         {nullptr, nullptr, "iw", 916},
      {"POSIX", nullptr, "pl_PL", 819},           {nullptr, "POSIX", "pl_PL", 819},
      {"", "", "tr_TR", 920},                      {nullptr, nullptr, nullptr, 819},
  };
  for (const Case& c : cases) {
    auto set = [](const char* name, const char* value) {
      // A null unsets the variable, so that a value from the previous case or from the caller's
      // environment cannot decide this one.
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    };
    set("LC_ALL", c.lcAll);
    set("LC_CTYPE", c.lcCtype);
    set("LANG", c.lang);
    setenv("LC_MESSAGES", "POSIX", 1);  // another category does not count
    EXPECT_EQ(pjt::ObtainSystemCP(), c.ccsid) << (c.lang ? c.lang : "-");
  }
  // Passing null only queries the locale, so "C" here shows that the lookups left the process
  // locale as it was.
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
}

class ConversionTest : public ServicesTest {
 protected:
  // Kept apart from SetUp so that a case can first write its tables and point WZN_XLAT_PATH at
  // them.
  void start() { ASSERT_EQ(InitCommonServices("WZN"), 0); }
  // A table directory of the case's own: the CCSID table and table files given.
  void ownTables(const std::string& ccsidTable) {
    tables_ = dir_ + "/tables";
    mkdir(tables_.c_str(), 0700);
    writeFile(tables_ + "/WZNCCSID.TBL", ccsidTable);
    setenv("WZN_XLAT_PATH", tables_.c_str(), 1);
  }
  // Needs ownTables first, which sets tables_ and creates the directory.
  void table(const std::string& name, const std::vector<uint8_t>& bytes) {
    writeFile(tables_ + "/" + name, std::string(bytes.begin(), bytes.end()));
  }
  // The length passed to xcsConvertString is the room on entry and the number of bytes written on
  // return. The output is taken whatever the return code is, so cases can also check what a failed
  // conversion left behind.
  pjtRC convert(int32_t from, int32_t to, const std::string& in, std::string& out, int32_t room = 100) {
    std::vector<char> buffer(size_t(room) + 1, '#');
    int32_t length = room;
    pjtRC rc = xcsConvertString(from, to, in.data(), int32_t(in.size()), buffer.data(), &length);
    out.assign(buffer.data(), size_t(length));
    return rc;
  }

  std::string tables_;
};

TEST_F(ConversionTest, NotStartedAndUnknownCcsids) {
  std::string out;
  EXPECT_EQ(convert(850, 37, "x", out), pjt::kNotStarted);
  uint32_t type[2];
  EXPECT_EQ(xcsQueryCCSIDType(850, type), pjt::kNotStarted);
  start();
  EXPECT_EQ(convert(4242, 37, "x", out), pjt::kUnknownSource);
  EXPECT_EQ(convert(850, 4242, "x", out), pjt::kUnknownTarget);
  EXPECT_EQ(xcsQueryCCSIDType(4242, type), pjt::kUnknownCcsid);
  ASSERT_EQ(xcsQueryCCSIDType(943, type), 0);
  EXPECT_EQ(type[0], 2u);
  EXPECT_EQ(type[1], 3u);
}

// After the failed start the services no longer answer kNotStarted; the empty table makes the
// source CCSID unknown instead. Equal CCSIDs are copied without a lookup, so 850 to 850 still
// succeeds.
TEST_F(ConversionTest, MissingCcsidTableFailsTheStartAndEveryConversion) {
  setenv("WZN_XLAT_PATH", (dir_ + "/none").c_str(), 1);
  EXPECT_EQ(InitCommonServices("WZN"), pjt::kNoCcsidTable);
  std::string out;
  EXPECT_EQ(convert(850, 37, "x", out), pjt::kUnknownSource);
  EXPECT_EQ(convert(850, 850, "same", out), 0);
  EXPECT_EQ(out, "same");
}

TEST_F(ConversionTest, SingleBytesBothWaysWithTheHostNewLine) {
  start();
  std::string host, back;
  ASSERT_EQ(convert(850, 37, "Hello\n", host), 0);
  EXPECT_EQ(host, "\xC8\x85\x93\x93\x96\x25");
  ASSERT_EQ(convert(37, 850, host + "\x15", back), 0);
  EXPECT_EQ(back, "Hello\n\n");  // the host NL (0x15) reads as a line feed
  ASSERT_EQ(convert(819, 850, "\xE9t\xE9", back), 0);  // upper-case names, found on the retry
  EXPECT_EQ(back, "\x82t\x82");
}

// CCSIDs 1 and 2 share the single-byte part 850, so their data is copied without a table file, and
// ten bytes into a room of nine leave the first nine. Going to CCSID 3 needs a table, and there
// the same shortage writes nothing at all. Both report kOutputTooSmall.
TEST_F(ConversionTest, EqualSingleBytePartsCopyAndCutWithTheRoom) {
  ownTables("1 0 850 1 2 0\n2 0 850 1 3 0\n3 0 37 1 1 0\n");
  start();
  std::string out;
  EXPECT_EQ(convert(1, 2, "0123456789", out), 0);
  EXPECT_EQ(out, "0123456789");
  EXPECT_EQ(convert(1, 2, "0123456789", out, 9), pjt::kOutputTooSmall);
  EXPECT_EQ(out, "012345678");
  // The file name joins the two single-byte parts as four hexadecimal digits each: 850 is 0352 and
  // 37 is 0025.
  table("03520025.tbl", std::vector<uint8_t>(256, 'E'));
  EXPECT_EQ(convert(1, 3, "0123456789", out, 9), pjt::kOutputTooSmall);
  EXPECT_EQ(out, "");
  EXPECT_EQ(convert(1, 3, "0123456789", out, 10), 0);
  EXPECT_EQ(out, "EEEEEEEEEE");
  EXPECT_EQ(convert(1, 3, "", out), 0);
  EXPECT_EQ(out, "");
}

// A single-byte table needs 256 bytes, one for each input value. The refusal of the 255-byte file
// is not remembered: once the file is replaced, the next call reads it and succeeds without a new
// start.
TEST_F(ConversionTest, ShortTableIsRefusedThenRetried) {
  ownTables("1 0 256 1 2 0\n2 0 512 1 1 0\n");
  table("01000200.tbl", std::vector<uint8_t>(255, 'x'));
  start();
  std::string out;
  EXPECT_EQ(convert(1, 2, "ab", out), pjt::kTableUnusable);
  table("01000200.tbl", std::vector<uint8_t>(256, 'y'));
  EXPECT_EQ(convert(1, 2, "ab", out), 0);
  EXPECT_EQ(out, "yy");
  EXPECT_EQ(convert(2, 1, "ab", out), pjt::kTableUnusable);  // missing
}

// Host mixed 3 (single-byte page 0x100, double 0x300) and PC mixed 4 (0x200, 0x400): the
// single-byte tables add or take 1; a host pair (l, t) becomes the PC pair (0x81, t) and a PC
// pair (l, t) the host pair (0x42, t).
class MixedTest : public ConversionTest {
 protected:
  void SetUp() override {
    ConversionTest::SetUp();
    // CCSIDs 3 and 5 have the same parts under different numbers, which lets a case reach the copy
    // path with mixed data. CCSIDs 1 and 2 have no double-byte part.
    ownTables("1 0 256 1 1 0\n2 0 512 1 2 0\n3 768 256 3 1 0\n4 1024 512 3 2 1\n5 768 256 3 1 0\n");
    std::vector<uint8_t> up(256), down(256);
    for (int b = 0; b < 256; ++b) {
      up[size_t(b)] = uint8_t(b + 1);
      down[size_t(b)] = uint8_t(b - 1);
    }
    table("01000200.tbl", up);
    table("02000100.tbl", down);
    table("03000400.tbl", pairs(0x81));
    table("04000300.tbl", pairs(0x42));
    start();
  }
  // Every lead byte on row 1, whose pair for trail t is (first, t).
  static std::vector<uint8_t> pairs(uint8_t first) {
    // The byte at the offset of a lead byte names its row, and row 1 starts at kDoubleRow with two
    // bytes for each trail byte. For trail 0x82 the pair therefore lies 260 bytes into that row.
    std::vector<uint8_t> t(2 * pjt::kDoubleRow, 1);
    for (size_t trail = 0; trail < 256; ++trail) {
      t[pjt::kDoubleRow + 2 * trail] = first;
      t[pjt::kDoubleRow + 2 * trail + 1] = uint8_t(trail);
    }
    return t;
  }
};

// In the first case a and b each go up by one, the pair 44 82 becomes 81 82, and the shift codes
// around it vanish. In the third, two adjacent PC pairs share one SO and SI. A cut character keeps
// what was converted before it. In the fifth, one pair needs four bytes with its shifts, so a room
// of three receives nothing.
TEST_F(MixedTest, HostAndPcMixedDataBothWays) {
  struct Case {
    int32_t from, to;
    std::string in, out;
    pjtRC rc;
    int32_t room;
  } cases[] = {
      {3, 4, "a\x0E\x44\x82\x0F" "b", "b\x81\x82" "c", 0, 100},             // host to PC: no shifts
      {3, 4, "\x0E\x0F", "\x0F\x10", 0, 100},                                   // SO SI: single bytes
      {4, 3, "a\x82\xA0\x83\x41" "b", "`\x0E\x42\xA0\x42\x41\x0F" "a", 0, 100},  // PC to host: shifts
      {4, 3, "a\x82", "`", pjt::kPcInputCut, 100},
      {4, 3, "\x82\xA0", "", pjt::kPcOutputCut, 3},
      {3, 4, "\x0E\x44\x82\x44", "\x81\x82", pjt::kHostInputCut, 100},
      {3, 5, "\x0E\x44\x82\x0F", "\x0E\x44\x82\x0F", 0, 100},                   // same parts: a copy
      {1, 4, "ab", "bc", 0, 100},  // single-byte source: the mixed target drops its double part
      {4, 1, "bc", "ab", 0, 100},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(convert(c.from, c.to, c.in, out, c.room), c.rc) << c.from << "->" << c.to << " " << c.in;
    EXPECT_EQ(out, c.out) << c.from << "->" << c.to;
  }
}

// Host mixed data never grows, so only the translator itself meets a pair without room.
TEST(Translate, HostPairWithoutRoomIsCut) {
  const pjt::Translation t{pjt::kHostToPc, true, {}, 0};
  const uint8_t in[] = {0x0E, 0x44, 0x82, 0x44, 0x83, 0x0F};
  uint8_t out[3];
  size_t written = 0;
  // The first pair fills two of the three bytes; the second needs two more and is not split, so
  // written stays at 2.
  EXPECT_EQ(pjt::xxxCodeConv(t, in, sizeof in, out, sizeof out, &written), pjt::kHostOutputCut);
  EXPECT_EQ(written, 2u);
}

TEST_F(MixedTest, DoubleByteTableNamingARowBeyondItsEndIsUnusable) {
  std::vector<uint8_t> t = pairs(0x81);
  t[0x44] = 5;  // rows 0 and 1 only
  table("03000400.tbl", t);
  std::string out;
  EXPECT_EQ(convert(3, 4, "\x0E\x44\x82\x0F", out), pjt::kTableUnusable);
  table("03000400.tbl", pairs(0x81));
  EXPECT_EQ(convert(3, 4, "\x0E\x44\x82\x0F", out), 0);
}

TEST_F(ConversionTest, InPlaceAndOverlappingBuffers) {
  start();
  char buffer[16] = "Hello";
  int32_t length = sizeof buffer;
  ASSERT_EQ(xcsConvertString(850, 37, buffer, 5, buffer, &length), 0);
  EXPECT_EQ(std::string(buffer, size_t(length)), "\xC8\x85\x93\x93\x96");
  char shifted[16] = "abcdef";
  length = 10;
  // The output starts two bytes into the input, so a plain forward loop would overwrite c with the
  // converted a before reading it. The result must come from the original text.
  ASSERT_EQ(xcsConvertString(850, 37, shifted, 6, shifted + 2, &length), 0);
  EXPECT_EQ(std::string(shifted + 2, size_t(length)), "\x81\x82\x83\x84\x85\x86");
}

// Odd threads swap source and target, so the threads ask for the tables in differing orders while
// the cache is still filling. Each thread appends only to its own string in failures, which
// therefore needs no lock.
TEST_F(ConversionTest, SixteenThreadsLoadTablesAtOnce) {
  start();
  const int32_t ccsids[] = {37, 273, 500, 1047, 437, 850, 1252, 819};
  const std::string text = "The quick brown fox 0123456789";
  std::vector<std::thread> threads;
  std::vector<std::string> failures(16);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      for (int32_t from : ccsids)
        for (int32_t to : ccsids) {
          const int32_t a = (i % 2) ? to : from, b = (i % 2) ? from : to;
          char out[64], back[64];
          int32_t n = sizeof out, m = sizeof back;
          std::string src;
          // The first call sets n to the length written, which is the input length of the second.
          if (xcsConvertString(850, a, text.data(), int32_t(text.size()), out, &n) != 0 ||
              xcsConvertString(a, b, out, n, back, &m) != 0)
            failures[size_t(i)] += std::to_string(a) + "->" + std::to_string(b) + " ";
        }
    });
  for (auto& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  std::string out;
  ASSERT_EQ(convert(850, 1047, text, out), 0);
  std::string back;
  ASSERT_EQ(convert(1047, 850, out, back), 0);
  EXPECT_EQ(back, text);
}

// Each of the 999 target CCSIDs has its own single-byte part, so each conversion from CCSID 1
// needs a table of its own. The first 998 fill the cache and the last is refused with
// kNoTableStorage. A table already loaded stays usable: index 997 leaves 9 modulo 26, so its
// output is J.
TEST_F(ConversionTest, CacheHandsOutAtMost998Tables) {
  std::string ccsids = "1 0 4096 1 2 0\n";
  for (int i = 0; i < 999; ++i) ccsids += std::to_string(100 + i) + " 0 " + std::to_string(8192 + i) + " 1 1 0\n";
  ownTables(ccsids);
  char name[32];
  for (int i = 0; i < 999; ++i) {
    snprintf(name, sizeof name, "1000%04x.tbl", 8192 + i);
    table(name, std::vector<uint8_t>(256, uint8_t('A' + i % 26)));
  }
  start();
  std::string out;
  for (int i = 0; i < 998; ++i) ASSERT_EQ(convert(1, 100 + i, "z", out), 0) << i;
  EXPECT_EQ(convert(1, 100 + 998, "z", out), pjt::kNoTableStorage);
  EXPECT_EQ(convert(1, 100 + 997, "z", out), 0);
  EXPECT_EQ(out, std::string(1, char('A' + 997 % 26)));
}

}  // namespace
}  // namespace wzntest
