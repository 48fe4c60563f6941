// The name tables and their look-ups: the texts that reports and trace lines show for return
// codes, functions and components, the stated sizes of every exported table, and look-ups with
// numbers taken from damaged identifiers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "name_tables.h"
#include "return_codes.h"
#include "xk_config.h"
#include "xkrc.h"

namespace {

// Runs both look-ups for one code and insists on the same text, so every test that uses this
// helper covers both. The result is copied into a string because the returned pointer may refer to
// the local buffer.
std::string format_rc(uint32_t code) {
  char buffer[XTR_RC_NAME_SIZE];
  std::string viaFormat = xtrFormatRC(buffer, code);
  char other[XTR_RC_NAME_SIZE];
  EXPECT_EQ(viaFormat, xtr_rname(code, other)) << "the two argument orders disagree";
  return viaFormat;
}

// The copy into a string is needed here as well: an unknown name may be built in the local buffer,
// which ends with the call.
std::string fname(uint16_t component, uint16_t function) {
  char buffer[XTR_UNKNOWN_NAME_SIZE];
  return xtr_fname(component, function, buffer);
}

std::string cname(uint16_t component) {
  char buffer[XTR_UNKNOWN_NAME_SIZE];
  return xtr_cname(component, buffer);
}

TEST(ReturnCodeNames, NameKnownCodesAndShowUnknownOnesInHex) {
  // Unknown codes appear in upper-case hex without leading zeros, so 0x00000ABC becomes "ABC".
  // Where a code has several names, the expected one is that of the earliest row.
  const struct {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0, "OK"},
      {0x40406109, "STOP"},
      {0x40406110, "STOP_ALL"},
      {0x12345678, "Unknown(12345678)"},
      {0x00000ABC, "Unknown(ABC)"},
      {xecT_E_INVALID_FUNCTION, "xecT_E_INVALID_FUNCTION"},
      {0x20006119, "xecF_E_UNEXPECTED_SYSTEM_RC"},
      {0x20009999, "rrcE_ABNORMAL_CHANNEL_END"},
      {0x20008304, "zrc_CSPRC_TOO_MANY_TRACES"},
      {XKRC_ALREADY_CONNECTED, "XKRC_ALREADY_CONNECTED"},
      {XKRCCF_COMMAND_FAILED, "XKRCCF_COMMAND_FAILED"},
      {0x10806085, "xecS_E_ALREADY_CONNECTED"},  // before xecS_W_ALREADY_CONNECTED
      {2120, "XKRC_CONVERTED_MSG_TOO_BIG"},      // before XKRC_TRUNCATED
      {arcT_FATAL_ERROR, "arcT_FATAL_ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, format_rc(c.code)) << std::hex << c.code;
}

TEST(ReturnCodeNames, TheFirstRowOfACodeWithSeveralNamesNamesIt) {
  std::map<uint32_t, std::string> first;
  std::map<uint32_t, int> names;
  // The bound leaves out the closing row, which stands for unknown codes and has no name of its
  // own to look up.
  for (size_t i = 0; i + 1 < XTR_RETLIST_ROWS; ++i) {
    // emplace does nothing when the key exists, so the map keeps the first row of each code, while
    // the counter below sees all of them.
    first.emplace(xtrRetList[i].code, xtrRetList[i].name);
    ++names[xtrRetList[i].code];
  }
  EXPECT_GE(names[0], 2);           // "OK", XKRC_NONE
  EXPECT_EQ(2, names[0x40406109]);  // "STOP", xecSTOP
  for (const auto& [code, name] : first) EXPECT_EQ(name, format_rc(code)) << std::hex << code;
}

TEST(ReturnCodeNames, TableHoldsEveryNamedRowAndEndsWithTheUnknownRow) {
  // The size is written as a number and not taken from XTR_RETLIST_ROWS, so adding or removing a
  // row has to be confirmed here: 2116 named rows plus the closing one at index 2116.
  ASSERT_EQ(2117u, sizeof xtrRetList / sizeof xtrRetList[0]);
  const xtrRetListRow& end = xtrRetList[2116];
  EXPECT_EQ(0xFFFFFFFFu, end.code);
  EXPECT_STREQ("Unknown", end.name);
  // The closing row's code must not occur earlier, or a search that stops at it would miss the
  // rows behind.
  for (size_t i = 0; i < 2116; ++i) EXPECT_NE(0xFFFFFFFFu, xtrRetList[i].code) << i;
  EXPECT_STREQ("OK", xtrRetList[0].name);
  EXPECT_STREQ("frcCSP_MIGXKBRK_USAGE", xtrRetList[2115].name);
}

TEST(ReturnCodeNames, AssignedCodesKeepTheSystemsLayout) {
  // Severity from the family, no catalogue message, message number of decimal digits.
  const struct {
    uint32_t code;
    uint32_t severity;
  } cases[] = {{arcE_ALLOC_STORAGE, 0x20}, {arcW_EOF_REACHED, 0x10}, {arcI_DEF_LSN, 0x00},
               {arcT_FATAL_ERROR, 0x40},   {zrcM_W_ROLLBACK_ONLY, 0x10},
               {zrcCSP_STRXKM_USAGE, 0x00}, {zrcC_E_TIMEOUT, 0x20}};
  for (const auto& c : cases) {
    // The top byte carries the severity: 0x40, 0x20, 0x10 or 0x00 in these rows. The byte below it
    // must be 0x80.
    EXPECT_EQ(c.severity, c.code >> 24) << std::hex << c.code;
    EXPECT_EQ(0x80u, (c.code >> 16) & 0xFF) << std::hex << c.code;
    // Checks the low 16 bits one hex digit at a time. A number such as 0x8304 passes because it
    // reads the same as decimal digits; 0x83A4 would fail on the A.
    for (int shift = 0; shift < 16; shift += 4) EXPECT_LE((c.code >> shift) & 0xF, 9u);
  }
}

// Measures the table with sizeof, which works only because the real array declaration is visible
// here; a pointer would give wrong numbers. The stringized name serves the failure messages and
// also the symbol look-up in the export test.
#define TABLE(name, component, rows, width) \
  {#name, component, sizeof name / sizeof name[0], sizeof name[0], rows, width}

// Every function-name table with its component and its stated rows and row width.
const struct StatedTable {
  const char* name;
  // Index of the table's entry in xtrComponents.
  int component;
  // rows and width are measured from the array, the other two are the literals given in the list.
  // The order must match the initializer that TABLE builds.
  size_t rows, width, statedRows, statedWidth;
} kTables[] = {
    TABLE(adzt_funcs, 1, 58, 40),   TABLE(alzt_funcs, 2, 122, 40),
    TABLE(aozt_funcs, 3, 173, 40),  TABLE(aqzt_funcs, 4, 166, 40),
    TABLE(atzt_funcs, 5, 85, 40),   TABLE(mfiT_funcs, 6, 247, 40),
    TABLE(mxfiT_funcs, 7, 57, 40),  TABLE(cfiT_funcs, 8, 170, 40),
    TABLE(exe_funcs, 9, 30, 40),    TABLE(gazt_funcs, 10, 25, 40),
    TABLE(hhzt_funcs, 11, 166, 40), TABLE(kkzt_funcs, 13, 186, 40),
    TABLE(mext_funcs, 15, 400, 40), TABLE(mxext_funcs, 16, 251, 40),
    TABLE(oext_funcs, 18, 34, 40),  TABLE(pcmt_funcs, 19, 93, 40),
    TABLE(rfiT_funcs, 20, 402, 40), TABLE(tmzt_funcs, 21, 96, 40),
    TABLE(vzzt_funcs, 22, 33, 40),  TABLE(xext_funcs, 23, 301, 40),
    TABLE(yext_funcs, 24, 333, 40), TABLE(zuzt_funcs, 25, 196, 40),
    TABLE(zczt_funcs, 26, 29, 40),  TABLE(zdzt_funcs, 27, 1, 40),
    TABLE(zfzt_funcs, 28, 82, 40),  TABLE(zlzt_funcs, 29, 76, 40),
    TABLE(zmzt_funcs, 30, 19, 40),  TABLE(zpzt_funcs, 31, 53, 40),
    TABLE(zszt_funcs, 32, 299, 40), TABLE(ztzt_funcs, 33, 88, 40),
    TABLE(zxzt_funcs, 34, 49, 40),  TABLE(zi0t_funcs, 35, 142, 40),
    TABLE(serv_funcs, 36, 20, 40),  TABLE(ftr_funcs, 37, 592, 40),
    TABLE(msnt_funcs, 38, 321, 40), TABLE(wad_funcs, 39, 593, 80),
    TABLE(mknt_funcs, 40, 42, 40),
};

TEST(FunctionNameTables, EveryTableHasItsStatedSize) {
  for (const StatedTable& t : kTables) {
    EXPECT_EQ(t.statedRows, t.rows) << t.name;
    EXPECT_EQ(t.statedWidth, t.width) << t.name;
    // The row count kept in xtrComponents must agree with the array as well, because a count that
    // is too large would let a look-up run past the table.
    EXPECT_EQ(t.statedRows, xtrComponents[t.component].rowCount) << t.name;
  }
  // These three component numbers have no table, so their row pointer has to be null.
  for (int none : {12, 14, 17}) EXPECT_EQ(nullptr, xtrComponents[none].rows) << none;
}

// The function number is the row index. 300 and 332 are the last rows of their tables, which shows
// that no row was lost or shifted on the way. Gaps hold empty strings, so the rows behind them
// keep their numbers.
TEST(FunctionNameTables, ListedRowsKeepTheirTextAndGapsStayEmpty) {
  EXPECT_STREQ("xcsTerminate", xext_funcs[0]);
  EXPECT_STREQ("xcsGetNTQualifiedUserName", xext_funcs[300]);
  EXPECT_STREQ("xllInitProcess Vars", yext_funcs[332]);
  EXPECT_STREQ("", yext_funcs[187]);
  EXPECT_STREQ("not used", rfiT_funcs[15]);
  EXPECT_STREQ("ccxHandleSIGPIPE", cfiT_funcs[163]);
  EXPECT_STREQ("", cfiT_funcs[164]);
  EXPECT_STREQ("", zszt_funcs[19]);
  EXPECT_STREQ("", adzt_funcs[0]);
}

struct Lookup {
  // Wider than the 16 bits that xtr_fname takes, so that 0xFFFFFFFF can be passed.
  uint32_t component;
  uint16_t function;
  const char* row;  // null: xecT_E_INVALID_FUNCTION
};

// The largest accepted number is not always the last row. Component 23 has 301 rows and accepts up
// to 300, but component 11 has 166 rows and stops at 164, component 37 has 592 and stops at 590,
// and component 27 accepts nothing although it has one row.
TEST(GetFunction, AcceptsNumbersUpToEachComponentsLargest) {
  const Lookup cases[] = {
      {23, 300, xext_funcs[300]}, {23, 301, nullptr},        {12, 0, nullptr},
      {14, 0, nullptr},           {17, 0, nullptr},          {27, 0, nullptr},
      {0, 0, nullptr},            {41, 0, nullptr},          {11, 164, hhzt_funcs[164]},
      {11, 165, nullptr},         {37, 590, ftr_funcs[590]}, {37, 591, nullptr},
      {39, 1, wad_funcs[1]},      {39, 592, wad_funcs[592]}, {39, 593, nullptr},
      {9, 0, exe_funcs[0]},       {18, 33, oext_funcs[33]},  {0xFFFFFFFF, 0, nullptr},
      {0xFFFF, 0xFFFF, nullptr},  {23, 0xFFFF, nullptr},
  };
  for (const Lookup& c : cases) {
    char untouched = 0;
    // Points at a local variable so that a refused look-up can be shown to leave the caller's
    // pointer unchanged.
    char* name = &untouched;
    xecReturnCode rc = xtrGetFunction(c.component, c.function, &name);
    if (c.row == nullptr) {
      EXPECT_EQ(0x20806074u, rc) << c.component << "," << c.function;
      EXPECT_EQ(&untouched, name) << c.component << "," << c.function;
    } else {
      EXPECT_EQ(0u, rc) << c.component << "," << c.function;
      // Both sides are pointers, so this compares addresses: the look-up returns the table row
      // itself, not a copy of its text.
      EXPECT_EQ(c.row, name) << c.component << "," << c.function;
    }
  }
}

// This table has rows of 80 characters where the others have 40. Stepping by 40 would land in the
// middle of row 0.
TEST(GetFunction, RowsOfComponent39AreEightyCharactersApart) {
  char* first = nullptr;
  char* second = nullptr;
  ASSERT_EQ(0u, xtrGetFunction(39, 0, &first));
  ASSERT_EQ(0u, xtrGetFunction(39, 1, &second));
  EXPECT_EQ(80, second - first);
}

// xtr_fname does not follow the limits of xtrGetFunction. It shows row 165 of component 11, which
// xtrGetFunction refuses, and reports function 0 of component 9 as unknown, which xtrGetFunction
// accepts.
TEST(FunctionNames, ShowRowsOrUnknownWithBothNumbers) {
  const struct {
    uint16_t component, function;
    const char* text;
  } cases[] = {
      {9, 0, "Unknown(9,0)"},
      {23, 0, "xcsTerminate"},
      {20, 15, "not used"},
      {27, 0, ""},  // its single row is empty
      {27, 1, "Unknown(27,1)"},
      {11, 165, ""},  // a row past the accepted numbers is still a row
      {11, 166, "Unknown(11,166)"},
      {12, 0, "Unknown(12,0)"},
      {0, 5, "Unknown(0,5)"},
      {41, 0, "Unknown(41,0)"},
      {0xFFFF, 0xFFFF, "Unknown(65535,65535)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, fname(c.component, c.function));
  char buffer[XTR_UNKNOWN_NAME_SIZE];
  char* name = nullptr;
  ASSERT_EQ(0u, xtrGetFunction(9, 0, &name));
  // For the same pair one look-up gives the table row and the other a text of its own, so the
  // addresses differ.
  EXPECT_NE(name, xtr_fname(9, 0, buffer));
}

TEST(FunctionNames, DamagedFunctionNumbersGiveUnknownForEveryComponent) {
  for (uint16_t component = 1; component <= XTR_MAX_COMPONENT; ++component) {
    // The row count used as a function number is the first index behind the table, the place where
    // an off-by-one error would show.
    uint16_t pastEnd = xtrComponents[component].rowCount;
    // 1023 lies beyond the longest table, which has 593 rows, and 0xFFFF is the largest value the
    // parameter can hold.
    for (uint16_t function : {pastEnd, static_cast<uint16_t>(1023), static_cast<uint16_t>(0xFFFF)}) {
      std::string expected =
          "Unknown(" + std::to_string(component) + "," + std::to_string(function) + ")";
      EXPECT_EQ(expected, fname(component, function));
    }
  }
}

// A component can have a function table and still no name: 9 and 18 are listed in kTables but show
// as unknown here.
TEST(ComponentNames, NamedComponentsAndUnknownOnes) {
  const struct {
    uint16_t component;
    const char* text;
  } cases[] = {
      {18, "Unknown(18)"},        {9, "Unknown(9)"},
      {12, "Unknown(12)"},        {0, "Unknown(0)"},
      {41, "Unknown(41)"},        {0xFFFF, "Unknown(65535)"},
      {1, "Data hardening"},      {13, "LQM Kernal"},
      {23, "Common Services"},    {24, "Common Services (overflow)"},
      {39, "Web Administration"}, {40, "Services"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, cname(c.component));
}

// The library that applications load exports the tables and look-ups under their own names
// and keeps its helpers to itself.
TEST(NameTableExports, TablesAndLookupsAreExportedAndHelpersAreNot) {
  // RTLD_NOW makes an unresolved symbol fail at this call, and RTLD_LOCAL keeps the library's
  // symbols from serving other look-ups in the process. The checks below ask through this handle
  // because the test program has xtrComponents of its own to use.
  void* library = dlopen(XK_LIB_DIR "/libxkmcs.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  for (const char* name : {"xtrFormatRC", "xtr_rname", "xtrGetFunction", "xtr_fname", "xtr_cname",
                           "xtrRetList"})
    EXPECT_NE(nullptr, dlsym(library, name)) << name;
  for (const StatedTable& t : kTables) EXPECT_NE(nullptr, dlsym(library, t.name)) << t.name;
  EXPECT_EQ(nullptr, dlsym(library, "xtrComponents"));
  dlclose(library);
}

}  // namespace
