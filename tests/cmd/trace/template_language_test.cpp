// The template language on hand-made records: each format code and variable, the items,
// expressions, macros, the reader's errors, and hostile templates and records that must stop a
// record without reading outside it.
#include <gtest/gtest.h>

#include "format_fixture.h"
#include "template_program.h"

namespace xktest {
namespace {

// Feeds small templates and hand-made records to the reader and the formatter in this process and
// compares the printed text. Most tests are tables run through formatOne(), which starts the items
// at byte 16, the payload, and strips the line's lead; those about levels, several records or the
// run's result use formatWith(), and those about reader errors call readTemplate() directly. The
// last groups use templates that read too far, recurse or loop almost without end, and expect the
// formatter to come back.
struct FieldCase {
  const char* items;
  Bytes payload;
  const char* printed;
};

// Several codes depend on the position the one before leaves. B1.4 prints twelve bits of FF 0F and
// stays on the second byte, so U1 reads it again as 15. D8 and U8 take only four bytes, while F8
// takes eight and prints them as a whole number turned into floating point. In "G4 U1 G16 U1 O1 U1
// R2 U1" the bytes read are 4, 16, 18 and 17, which gives 0576.
TEST(TemplateLanguage, EachFormatCodePrints) {
  const FieldCase cases[] = {
      {"A3", {'a', 'b', 'c'}, "abc"},
      {"A3.5 \"|\"", {'a', 'b', 'c'}, "abc  |"},
      {"A4", {'a', 'b', 0, 'd'}, "ab"},
      {"B0.3", {0xA0}, "101"},
      {"B0.3 B0.5 U1", {0xA0, 7}, "101000007"},
      {"B1.4 U1", {0xFF, 0x0F, 9}, "11111111000015"},
      {"D1", {0xFF}, "255"},
      {"D2", {0xFE, 0xFF}, "-2"},
      {"D4", {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
      {"D8 U1", {1, 0, 0, 0, 9}, "19"},
      {"U1", {0xFF}, "255"},
      {"U2", {0xFE, 0xFF}, "65534"},
      {"U4", {0xFE, 0xFF, 0xFF, 0xFF}, "4294967294"},
      {"U8 U1", {1, 0, 0, 0, 9}, "19"},
      {"X0 X0", {0xAB, 0x01}, "AB01"},
      {"X3 U1", {1, 2, 3, 9}, "010203 9"},
      {"S1", {3, 'a', 'b', 'c'}, "abc"},
      {"S2 U1", {2, 0, 'h', 'i', 7}, "hi7"},
      {"S4", {3, 0, 0, 0, 'a', 1, 'c'}, "a  "},
      {"S1", {3, 'a', '\n', 'c'}, "a\nc"},
      {"F4", {2, 0, 0, 0}, "2.0000"},
      {"F8 U1", {3, 0, 0, 0, 0, 0, 0, 0, 9}, "3.0000e+009"},
      {"HB", {}, "12"},
      {"HT", {}, "E"},
      {"G4 U1 G16 U1 O1 U1 R2 U1", {5, 6, 7}, "0576"},
      {"\"x\" \\t \"y\"", {}, "x\ty"},
      {"face 0x1F 017 -12", {}, "face1f17-12"},
      {"\"@hidden\" name", {}, "name"},
      {"\\` \"q\\\"\"", {}, "`q\""},
  };
  for (const FieldCase& c : cases) EXPECT_EQ(formatOne(c.items, c.payload), c.printed) << c.items;
}

// In an expression a code gives a number. Text codes such as A2 and S1 give 0 but still move past
// their bytes, whereas T8 and F4 give 0 and stay where they are. X6 only tells whether a byte is
// non-zero. HB gives the length field, 8 for an empty payload, although it prints 12, the size of
// the data.
TEST(TemplateLanguage, EachFormatCodeAsAValue) {
  const FieldCase cases[] = {
      {"{{ $v = A2 }} $v%D4 U1", {1, 2, 3}, "03"},
      {"{{ $v = B0.4 }} $v%D4", {0xA0}, "10"},
      {"{{ $v = B5 }} $v%X4", {1, 2, 3, 4, 5}, "02030405"},
      {"{{ $v = D1 }} $v%D4", {0xFF}, "-1"},
      {"{{ $v = D2 }} $v%D4", {0xFF, 0xFF}, "-1"},
      {"{{ $v = U2 }} $v%D4", {0xFF, 0xFF}, "65535"},
      {"{{ $v = X0 }} $v%D4", {0x10}, "16"},
      {"{{ $v = X2 }} $v%D4", {1, 1}, "257"},
      {"{{ $v = X3 }} $v%X4", {1, 2, 3}, "00010200"},
      {"{{ $v = X4 }} $v%X4", {1, 2, 3, 4}, "04030201"},
      {"{{ $v = X6 }} $v%D4", {0, 0, 0, 0, 0, 1}, "1"},
      {"{{ $v = X6 }} $v%D4", {0, 0, 0, 0, 0, 0}, "0"},
      {"{{ $v = S1 }} $v%D4 U1", {2, 'a', 'b', 7}, "07"},
      {"{{ $v = T8 }} $v%D4 U1", {9}, "09"},
      {"{{ $v = F4 }} $v%D4 U1", {9}, "09"},
      {"{{ $v = HB }} $v%D4", {}, "8"},
      {"{{ $v = HT }} $v%D4", {}, "14"},
  };
  for (const FieldCase& c : cases) EXPECT_EQ(formatOne(c.items, c.payload), c.printed) << c.items;
}

// A variable without a format prints as eight hexadecimal digits, and one never set is 0. With %S1
// its value is the length of a text taken from the record: 2 prints "hi" and leaves U1 at the 5.
// $DATAPOINTER counts from the hook word, so setting it to 17 selects the second payload byte.
TEST(TemplateLanguage, VariablesAndTheirFormats) {
  const FieldCase cases[] = {
      {"{{ $v = 10 }} $v", {}, "0000000A"},
      {"{{ $v = 5 }} $v%B0.4", {}, "0101"},
      {"{{ $v = -1 }} $v%D4 \" \" $v%U4", {}, "-1 4294967295"},
      {"{{ $v = 255 }} $v%X2", {}, "00FF"},
      {"{{ $v = 171 }} $v%A1", {}, "AB"},
      {"{{ $v = 2 }} $v%S1 U1", {'h', 'i', 5}, "hi5"},
      {"$fresh%D4", {}, "0"},
      {"{{ $fresh }} $fresh%D4", {}, "0"},
      {"$D1%X4", {}, "06000000"},
      {"$HD%D4", {}, "8"},
      {"$BASEPOINTER%D4 {{ $BASEPOINTER = 7 }} $BASEPOINTER%D4", {}, "07"},
      {"$DATAPOINTER%D4 {{ $DATAPOINTER = 17 }} U1", {1, 2}, "162"},
      {"$LOGIDX0%D4", {}, "16"},
      {"{{ $HD = 3 }} $HD%D4 {{ $D1 = 4 }} $D1%D4 {{ $LOGIDX0 = 5 }} $LOGIDX0%D4", {}, "345"},
  };
  for (const FieldCase& c : cases) EXPECT_EQ(formatOne(c.items, c.payload), c.printed) << c.items;
}

// Operators of equal rank group from the right: 10 - 4 - 3 is 10 - 1, or 9, and 100 / 10 / 5 is
// 100 / 2, or 50. Multiplication still binds tighter than addition, and dividing by zero gives 0.
TEST(TemplateLanguage, ExpressionsApplyFromTheRight) {
  const FieldCase cases[] = {
      {"{{ $v = 10 - 4 - 3 }} $v%D4", {}, "9"},
      {"{{ $v = 2 * 3 + 4 }} $v%D4", {}, "10"},
      {"{{ $v = 2 + 3 * 4 }} $v%D4", {}, "14"},
      {"{{ $v = 100 / 10 / 5 }} $v%D4", {}, "50"},
      {"{{ $v = 7 / 0 }} $v%D4", {}, "0"},
      {"{{ $v = 7 / 0 + 1 }} $v%D4", {}, "1"},
      {"{{ $v = -5 * 2 }} $v%D4", {}, "-10"},
      {"{{ $v = D1 + U1 }} $v%D4", {1, 2}, "3"},
  };
  for (const FieldCase& c : cases) EXPECT_EQ(formatOne(c.items, c.payload), c.printed) << c.items;
}

// The level decides where the text starts and where it goes on after a newline. No level behaves
// like KERN and INT, an unknown word goes furthest right, and a number sets the blanks of the
// continued line, 6 for L=6.
TEST(TemplateLanguage, IndentationOfAnEntry) {
  const std::pair<const char*, const char*> cases[] = {
      {"L=APPL", "30e     a\n        b"},
      {"L=SVC", "30e            a\n                b"},
      {"L=KERN", "30e                    a\n                        b"},
      {"L=INT", "30e                    a\n                        b"},
      {"", "30e                    a\n                        b"},
      {"L=OTHER", "30e                            a\n                                b"},
      {"L=2", "30e            a\n                b"},
      {"L=6", "30e           a\n      b"},
  };
  for (const auto& [level, printed] : cases) {
    Formatted f = formatWith(std::string("30e 1.0 ") + level + " \"a\\nb\"\n", eventRecord({}),
                             noHeader());
    EXPECT_EQ(f.text, std::string("\n") + printed + "\n") << level;
  }
}

TEST(TemplateLanguage, StringWithNewLinesIsIndentedBy8) {
  Formatted f = formatWith("30d 1.0 L=APPL \"one\\ntwo\"\n", record(0x30D, Bytes(28)), noHeader());
  EXPECT_EQ(f.text, "\n30d     one\n        two\n");
}

TEST(TemplateLanguage, BitFlags) {
  // The first flag tests a bit; the one with & masks first and then compares. For 03 the masked
  // value is 02 and B prints, for 07 it is 06 and B does not.
  const char* flags = "BITFLAGS D1 , 0x01 \"A\" , & 0x06 0x02 \"B\"";
  EXPECT_EQ(formatOne(flags, {0x03}), "AB");
  EXPECT_EQ(formatOne(flags, {0x07}), "A");
  EXPECT_EQ(formatOne("BITFLAGS U1 , 010 \"octal\"", {0x08}), "octal");
}

// Cases are tried in order, so a default placed first hides the later ones. A value that fits no
// case prints nothing, and a block may go on reading the record, as U1 does after D1 has matched
// -1.
TEST(TemplateLanguage, SwitchTakesTheFirstMatchingCase) {
  const char* oneFirst = "U1 , 1 \"one\" , \\* \"other\"";
  EXPECT_EQ(formatOne(oneFirst, {1}), "one");
  EXPECT_EQ(formatOne(oneFirst, {2}), "other");
  const char* defaultFirst = "U1 , \\* \"other\" , 1 \"one\"";
  EXPECT_EQ(formatOne(defaultFirst, {1}), "other");
  EXPECT_EQ(formatOne("D1 , -1 { \"minus\" U1 } , 0x10 word", {0xFF, 4}), "minus4");
  EXPECT_EQ(formatOne("U1 , 0x10 word , 2 { }", {0x10}), "word");
  EXPECT_EQ(formatOne("U1 , 1 \"one\"", {3}), "");
}

// D1 takes the 3 and the loop the next three bytes, leaving 0D unread. A count of zero or below
// runs the body not at all.
TEST(TemplateLanguage, LoopRunsAsOftenAsItsCountSays) {
  EXPECT_EQ(formatOne("{{ $n = D1 }} LOOP $n { X0 }", {3, 0xA, 0xB, 0xC, 0xD}), "0A0B0C");
  EXPECT_EQ(formatOne("LOOP U1 { \"x\" }", {0}), "");
  EXPECT_EQ(formatOne("LOOP D1 { \"x\" }", {0xFF}), "");
}

// The outer $a reads as 0 inside the macro, and $inner is 0 again outside it. Arguments may read
// the record, a surplus one is dropped and a missing one is 0, so show ( 1 ) prints 1/0/0.
TEST(TemplateLanguage, MacrosSeeOnlyTheirParameters) {
  const char* t =
      "{{ $a = 5 }} {{ show ( $x , $y ) $x%D4 \"/\" $y%D4 \"/\" $a%D4 {{ $inner = 9 }} }} "
      "show ( U1 , 2 + 3 , 7 ) \" \" $a%D4 $inner%D4 show ( 1 )";
  EXPECT_EQ(formatOne(t, {4}), "4/5/0 501/0/0");
}

TEST(TemplateLanguage, DefaultRunsEntry008ThenGoesOn) {
  Formatted f = formatWith("30e 1.0 L=APPL \"a\" $DEFAULT \"c\"\n008 1.0 L=APPL \"b\"\n",
                           eventRecord({}), noHeader());
  EXPECT_EQ(f.text, "\n30e     a30e     bc\n") << "008 starts with its own indentation";
  // Without an entry 008 there is nothing for $DEFAULT to run, and this ends the whole run, not
  // just the record.
  Formatted none = formatWith("30e 1.0 \"a\" $DEFAULT \"c\"\n", eventRecord({}) + eventRecord({}),
                              noHeader());
  EXPECT_EQ(none.result, xk::tfmt::RunResult::RunStopped);
}

// Macro names are looked up when the call runs, so the reader reports no error.
TEST(TemplateLanguage, UnknownMacroStopsTheRun) {
  Formatted f = formatWith("30e 1.0 \"a\" nothere ( )\n", eventRecord({}) + eventRecord({}),
                           noHeader());
  EXPECT_EQ(f.result, xk::tfmt::RunResult::RunStopped);
  EXPECT_EQ(f.errors, 0u);
}

TEST(TemplateLanguage, EntryTableHasNoFixedSizeAndTheFirstEntryWins) {
  std::string t;
  // The identifiers run from 100 to 4e7 hexadecimal. The two later 30e entries leave the count at
  // 1000, and the generated "entry 526" is the one printed.
  for (int i = 0; i < 1000; ++i) {
    char line[64];
    snprintf(line, sizeof line, "%03x 1.0 \"entry %d\"\n", 0x100 + i, i);
    t += line;
  }
  t += "30e 1.0 L=APPL \"first\"\n30e 1.0 L=APPL \"second\"\n";
  xk::tfmt::TemplateSet set = xk::tfmt::readTemplate(t);
  EXPECT_TRUE(set.errors.empty());
  EXPECT_EQ(set.entries.size(), 1000u);  // 30e is among them: 0x30e = 0x100 + 526
  Bytes flow = record(0x30D, Bytes(28));
  EXPECT_EQ(formatWith(t, flow, noHeader()).text, "\n30d                    entry 525\n");
  EXPECT_EQ(formatWith(t, eventRecord({}), noHeader()).text,
            "\n30e                    entry 526\n");
}

// A backslash at the end of a line joins the next one to it, while a newline inside quotes is kept
// and indented like one written as an item.
TEST(TemplateLanguage, CommentsJoinedLinesAndQuotes) {
  const char* t =
      "# a comment\n"
      "30e 1.0 L=APPL \"a\" \\\n"
      "  'b\\'c' \"multi\n"
      "line\" \\n\n"
      "   # an indented comment\n";
  Formatted f = formatWith(t, eventRecord({}), noHeader());
  EXPECT_EQ(f.errors, 0u);
  EXPECT_EQ(f.text, "\n30e     ab'cmulti\n        line\n        \n");
}

// A template with the line, counted from 1, that its first error must name.
struct BadTemplate {
  const char* text;
  int line;
};

TEST(TemplateLanguage, ReaderReportsEachErrorWithItsLine) {
  const BadTemplate cases[] = {
      {"30e \"no version\"\n", 1},
      {"30e 1.0\n", 2},
      {"30e 1.0 L=APPL\n  \"ok\"\n  `\n", 3},
      {"30e 1.0 U1 , \"no case\"\n", 1},
      {"30e 1.0 LOOP U1 \"no body\"\n", 1},
      {"30e 1.0 {{ $v = }}\n", 1},
      {"30e 1.0 {{ m ( ) \"x\" }}\n", 1},
      {"30e 1.0 BITFLAGS U1 , 1\n", 2},
      {"30e 1.0 $v%G1\n", 1},
      {"30e 1.0 \"unterminated\n", 1},
      {"30e 1.0 Z9 ( 1 , )\n", 1},
      {"30e 1.0 { \"a\" }\n", 1},
      {"  30e 1.0 \"indented identifier\"\n", 1},
      {"30e 1.0 12x\n", 1},
  };
  for (const BadTemplate& c : cases) {
    xk::tfmt::TemplateSet set = xk::tfmt::readTemplate(c.text);
    ASSERT_FALSE(set.errors.empty()) << c.text;
    EXPECT_EQ(set.errors[0].line, c.line) << c.text;
    EXPECT_LE(set.errors[0].text.size(), 20u);
  }
  xk::tfmt::TemplateSet two = xk::tfmt::readTemplate("30e 1.0 `\n30d 1.0 \"ok\"\n007 1.0 `\n");
  ASSERT_EQ(two.errors.size(), 2u) << "reading goes on at the next entry";
  EXPECT_EQ(two.errors[1].line, 3);
}

// Hostile templates and records: the record's program stops, the next record is formatted.
TEST(TemplateLanguage, ReadsOutsideTheRecordStopOnlyThatRecord) {
  // Each of these moves or reads past the record's bounds, by a length, a jump, a variable or a
  // value taken from the record.
  const char* cases[] = {
      "A100", "B100", "U4 U4 U4", "S4", "X9", "{{ $v = D4 }} G1000", "R18", "G16 R20",
      "{{ $DATAPOINTER = -1 }} U1", "{{ $DATAPOINTER = 100000 }}", "{{ $n = 99 }} $n%S1",
      "O5000 U1", "F8 F8", "T8 T8", "G0.99999999",
  };
  for (const char* items : cases) {
    // The first record's payload starts with 1 and enters the block under test; the second starts
    // with 2 and takes the default. "never" must therefore not appear, and "<fine>" shows that the
    // run went on.
    std::string t = std::string("30d 1.0 L=APPL G16 \"<\" U1 , 1 { ") + items +
                    " \"never\" } , \\* \"fine\" \">\"\n";
    Formatted f = formatWith(t, eventRecord({1, 2, 3}, 1, 1, 0x30D) + eventRecord({2}, 1, 1, 0x30D),
                             noHeader());
    EXPECT_EQ(f.errors, 0u) << items;
    EXPECT_EQ(f.result, xk::tfmt::RunResult::Done) << items;
    EXPECT_EQ(f.text.find("never"), std::string::npos) << items;
    EXPECT_NE(f.text.find("<fine>"), std::string::npos) << items << ": " << f.text;
  }
}

TEST(TemplateLanguage, DeepMacrosAndEndlessLoopsEnd) {
  // 7FFFFFFF is the largest signed 32-bit count. Bodies that are empty or step forward and back
  // never reach the record's end, so something other than the data has to end them.
  const char* cases[] = {
      "{{ deep ( $x ) \"d\" deep ( $x ) }} deep ( 1 )",
      "{{ $c = 0x7FFFFFFF }} LOOP $c { }",
      "{{ $c = 0x7FFFFFFF }} LOOP $c { O1 R1 }",
      "{{ $c = 0x7FFFFFFF }} LOOP $c { LOOP $c { } }",
      "{{ $c = 0x7FFFFFFF }} LOOP $c { B0.1 R0 }",
      "{{ again ( $x ) $DEFAULT again ( 1 ) }} again ( 1 )",
  };
  for (const char* items : cases) {
    std::string t = std::string("30e 1.0 L=APPL G16 ") + items + " \"end\"\n008 1.0 \"\"\n";
    Formatted f = formatWith(t, eventRecord({1, 2}), noHeader());
    EXPECT_EQ(f.errors, 0u) << items;
  }
  std::string deep = "{{ deep ( $x ) \"d\" deep ( $x ) }} deep ( 1 )";
  // formatOne() strips the leading "30d", whose own d would otherwise be counted.
  std::string printed = formatOne(deep, {});
  EXPECT_EQ(std::count(printed.begin(), printed.end(), 'd'), 64) << "calls nest 64 deep";
}

TEST(TemplateLanguage, DeeplyNestedTemplateIsAnError) {
  std::string t = "30e 1.0 ";
  // The blocks are opened 5000 deep and never closed; the reader has to return with an error.
  for (int i = 0; i < 5000; ++i) t += "LOOP U1 { ";
  xk::tfmt::TemplateSet set = xk::tfmt::readTemplate(t);
  EXPECT_FALSE(set.errors.empty());
}

// Five bytes are 40 bits, and the leading FF falls off the top.
TEST(TemplateLanguage, WideBitFieldGivesItsLow32Bits) {
  EXPECT_EQ(formatOne("{{ $v = B5 }} $v%X4", {0xFF, 1, 2, 3, 4}), "01020304");
}

TEST(TemplateLanguage, TimesElapsedAndDeltaOrSecondsWithZ) {
  // From 100 s 999999 to 102 s 1 is 1000002 microseconds. The third record is 10 later, so its
  // elapsed time is 1000012 and its delta 10.
  Bytes three = eventRecord({7}, 100, 999999, 0x30D) + eventRecord({7}, 102, 1, 0x30D) +
                eventRecord({7}, 102, 11, 0x30D);
  // The time stands at byte 8, after the hook word and the second word; T8 moves past its eight
  // bytes, so U1 reads the payload.
  const char* t = "30d 1.0 L=APPL G8 T8 \"|\" U1\n";
  std::string expected;
  for (auto [elapsed, delta] : {std::pair{0, 0}, {1000002, 1000002}, {1000012, 10}}) {
    char line[64];
    snprintf(line, sizeof line, "\n30d     %-10d       %-10d|7", elapsed, delta);
    expected += line;
  }
  EXPECT_EQ(formatWith(t, three, noHeader()).text, expected + "\n");
  xk::tfmt::FormatOptions z = noHeader();
  z.secondsAndMicroseconds = true;
  Formatted fz = formatWith(t, eventRecord({7}, 100, 5, 0x30D), z);
  EXPECT_EQ(fz.text, "\n30d     100                    5|7\n") << "T8 advances 8 with -z too";
  // The second time less the first, with a borrow: 2 seconds less 5 microseconds.
  uint32_t a[2] = {5, 10}, b[2] = {7, 5};
  EXPECT_EQ(xk::tfmt::xpaTimeDiff(a, b), 1999995u);
}

TEST(TemplateLanguage, T4PrintsTheTimeAsCtimeDoes) {
  // ctime uses the local time zone, so it is fixed first; the setting stays for the rest of the
  // process.
  setenv("TZ", "UTC", 1);
  tzset();
  // The newline that ctime appends must not be printed, since formatOne() removes only the final
  // one.
  EXPECT_EQ(formatOne("T4", {0, 0, 0, 0}), "Thu Jan  1 00:00:00 1970");
}

}  // namespace
}  // namespace xktest
