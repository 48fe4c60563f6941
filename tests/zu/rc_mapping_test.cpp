// Return codes as exit codes and back, and the message that shows each code.
#include "rc_mapping.h"

#include <gtest/gtest.h>

#include <cstring>

#include "captured_stderr.h"
#include "subpool_handles.h"

namespace {

// Tables of code pairs drive the conversion to exit codes, the conversion back, and the choice of
// message for a code. The later tests capture standard error to check that the display functions
// print the message so chosen. The two conversions are not inverses: several codes share one exit
// code, and the way back picks a single code for it.
struct Mapping {
  uint32_t from, to;
};

// The mapping changes its argument in place, so the helper works on its own copy and returns it.
uint32_t to8bit(uint32_t c) {
  zutMapRCTo8bit(&c);
  return c;
}

uint32_t from8bit(uint32_t c) {
  zutMapRCFrom8bit(&c);
  return c;
}

TEST(ExitCodes, EachCodeMapsToItsExitCode) {
  // A reason code and its 0x2080 form share an exit code: 2035 is 0x7F3, so 0x208007F3 also gives
  // 119. Codes 0x7001 to 0x70FE keep their low byte, as 0x7048 gives 0x48, or 72. With the 0x2000
  // prefix just certain codes do so: 0x20007023 gives 35, but 0x20007024 falls to the general 71.
  const Mapping cases[] = {
      {0, 0},            {0x7001, 1},       {0x7048, 72},      {0x70FE, 0xFE},
      {0x70FF, 71},      {0x7000, 71},      {2035, 119},       {0x208007F3, 119},
      {2056, 70},        {0x20800808, 70},  {2058, 72},        {0x2080080A, 72},
      {2059, 40},        {0x2080080B, 40},  {2071, 69},        {0x20800817, 69},
      {2085, 133},       {0x20800825, 133}, {2162, 49},        {0x20800872, 49},
      {2195, 71},        {0x20800893, 71},  {0x10007020, 32},  {0x20007018, 24},
      {0x20007022, 34},  {0x20007023, 35},  {0x20007055, 85},  {0x20007069, 105},
      {0x20007087, 135}, {0x20007091, 145}, {0x20007094, 148}, {0x20007097, 151},
      {0x20007098, 71},  {0x20007207, 519}, {0x20807070, 112}, {0x40007072, 114},
      {0x5610, 71},      {0x20007024, 71},  {0x20005635, 71},
  };
  for (const Mapping& m : cases) EXPECT_EQ(to8bit(m.from), m.to) << std::hex << m.from;
}

// A process exit status keeps eight bits, and 519 is 0x207, so a parent sees 7. Mapping that 7
// back gives 0x8109, not 0x20007207.
TEST(ExitCodes, ExitCode519IsSeenAsSeven) { EXPECT_EQ(to8bit(0x20007207) & 0xFF, 7u); }

TEST(ExitCodes, EachExitCodeMapsBackToItsCode) {
  // Some exit codes have a code of their own, such as 0x47, which gives 0x20008101. The last rows
  // show the plain rule of adding 0x20007000, so 0x19 gives 0x20007019.
  const Mapping cases[] = {
      {0, 0},              {0x18, 0x20007018},  {0x03, 0x8106},      {0x05, 0x10008107},
      {0x07, 0x8109},      {0x08, 0x20008110},  {0x10, 0x20008118},  {0x20, 0x10007020},
      {0x22, 0x20007022},  {0x23, 0x20007023},  {0x28, 0x20008146},  {0x30, 0x7030},
      {0x31, 0x10008108},  {0x45, 0x20008103},  {0x46, 0x20008153},  {0x47, 0x20008101},
      {0x48, 0x20007048},  {0x49, 0x8001},      {0x50, 0x8002},      {0x51, 0x8003},
      {0x52, 0x8004},      {0x55, 0x20007055},  {0x69, 0x20007069},  {0x70, 0x20807070},
      {0x72, 0x40007072},  {0x9B, 0x20008070},  {0x9C, 0x20008071},  {0x9D, 0x20008069},
      {0x207, 0x20007207}, {0x19, 0x20007019},  {0x01, 0x20007001},  {0x17, 0x20007017},
      {0x40, 0x20007040},
  };
  for (const Mapping& m : cases) EXPECT_EQ(from8bit(m.from), m.to) << std::hex << m.from;
}

TEST(Messages, EachCodeShowsItsMessage) {
  // The decimal reason and its 0x2080 form lead to the same message. The last two rows have no
  // special message and come back unchanged.
  const Mapping cases[] = {
      {2035, 0x20007077},       {0x208007F3, 0x20007077}, {2063, 0x20007047},
      {0x2080080F, 0x20007047}, {0x20800893, 0x20007047}, {2085, 0x20007085},
      {0x20800825, 0x20007085}, {2292, 0x20007026},       {0x208008F4, 0x20007026},
      {0x208007FA, 0x20007088}, {0x2080080A, 0x20007048}, {0x2080080B, 0x20007028},
      {0x20800817, 0x20007045}, {0x20800835, 0x20007084}, {0x20800836, 0x20007083},
      {0x20800872, 0x20007031}, {0x20007024, 0x20007024}, {0x5610, 0x5610},
  };
  for (const Mapping& m : cases) EXPECT_EQ(zutMessageForCode(m.from), m.to) << std::hex << m.from;
}

TEST(Messages, DisplayOf2085ShowsMessage7085OnStandardError) {
  CapturedStderr err;
  oooDisplayMessage(2085, nullptr);
  EXPECT_NE(err.text().find("VDX7085"), std::string::npos);
}

TEST(Messages, ObjectMessageNamesTheObjectAndItsType) {
  zutObjectRecord object = {};
  object.objectType = 0x10001;
  // The name field is filled with blanks and gets no terminator. The expected text has the comma
  // right after Q.ONE, so the display must cut the padding.
  memset(object.objectName, ' ', sizeof object.objectName);
  memcpy(object.objectName, "Q.ONE", 5);
  CapturedStderr err;
  EXPECT_EQ(oooDisplayObjMessage(2085, &object), 0u);
  std::string text = err.text();
  EXPECT_NE(text.find("VDX7085"), std::string::npos);
  EXPECT_NE(text.find("Q.ONE, type qlocal"), std::string::npos) << text;
}

TEST(Messages, ObjectOfUnknownTypeGivesUnexpectedErrorWithoutMessage) {
  zutObjectRecord object = {};
  object.objectType = 3;
  CapturedStderr err;
  // An object type without a name stops the display before any output, even though 2085 alone has
  // a message.
  EXPECT_EQ(oooDisplayObjMessage(2085, &object), 0x20800893u);
  EXPECT_EQ(err.text(), "");
}

TEST(Messages, ExitCodeOfAProgramShowsTheMessageOfItsCode) {
  CapturedStderr err;
  // 0x48 maps back to 0x20007048, and its last four digits give the message number VDX7048.
  zutDisplayCSPError(xcsIC_MINI_SUBPOOL, 0x48, 0, nullptr);
  EXPECT_NE(err.text().find("VDX7048"), std::string::npos);
}

TEST(Messages, ExitCode71ShowsAMessageNumberReturnCodeAsItIs) {
  CapturedStderr err;
  // Many codes end as 71, so it cannot identify one message; the return code passed beside it
  // selects the text instead.
  zutDisplayCSPError(xcsIC_MINI_SUBPOOL, 71, 0x5611, nullptr);
  std::string text = err.text();
  EXPECT_NE(text.find("Usage: endxktrc"), std::string::npos) << text;
}

}  // namespace
