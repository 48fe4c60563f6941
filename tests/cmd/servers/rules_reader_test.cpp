// The rules table's text: every accepted and rejected form with its messages and line numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules_table.h"

namespace xk::dlq {
namespace {

// Writes each event as one string: "83 2 0 ACTION", "syntax 3 FOO", "connect QM1".
class RecordedEvents : public RulesEvents {
 public:
  // Joins all four parts with blanks, so an empty text leaves a blank at the end, as in "88 1 0 ".
  void message(int number, int32_t insert1, int32_t insert2, const std::string& text) override {
    seen.push_back(std::to_string(number) + " " + std::to_string(insert1) + " " +
                   std::to_string(insert2) + " " + text);
  }
  void syntaxError(int line, const std::string& token) override {
    seen.push_back("syntax " + std::to_string(line) + " " + token);
  }
  void connect(const std::string& queueManager) override { seen.push_back("connect " + queueManager); }
  // Holds the reports in the order they came, and the tests compare the whole list, so a change of
  // order in the reader fails a case too.
  std::vector<std::string> seen;
};

struct TextCase {
  const char* name;
  // Each line has to end with a newline: in NoFinalNewline the last line is reported as a syntax
  // error although the rule itself is well formed.
  const char* text;
  // 0 for a table without errors, 80 for one without any rule, such as comments only, and 88 when
  // errors were found.
  int rc;
  std::vector<std::string> events;
};

class RulesTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(RulesTextTest, ReportsWhatTheTableHolds) {
  RecordedEvents events;
  RulesTable table;
  // The code and the reports are checked separately, so a case that fails shows whether the
  // result, the messages or both have changed.
  EXPECT_EQ(readRules(GetParam().text, events, table), GetParam().rc);
  EXPECT_EQ(events.seen, GetParam().events);
}

const TextCase kTextCases[] = {
    {"ForwardRule", "DESTQ(PAY*) ACTION(FWD) FWDQ(PAY.BACKOUT)\n", 0, {"connect "}},
    {"LowerCaseRule", "destq(pay*) action(fwd) fwdq(pay.backout)\n", 0, {"connect "}},
    {"ControlLineThenRule",
     "INPUTQ(DLQ) INPUTQM(QM1) RETRYINT(5) WAIT(NO)\nACTION(DISCARD)\n", 0,
     {"connect QM1"}},
    {"CommentsAndEmptyLines", "* a comment\n\n* another\nACTION(IGNORE)\n", 0, {"connect "}},
    {"OnlyComments", "* nothing\n\n*\n", 80, {"80 0 0 "}},
    {"EmptyTable", "", 80, {"80 0 0 "}},
    {"BlanksAroundParenthesesAndCommas", "ACTION ( DISCARD ) ,REASON( 2053 ),\tPERSIST(*)\n", 0,
     {"connect "}},
    {"QuotedPattern", "DESTQ('pay.in') USERID('a b') ACTION(DISCARD)\n", 0, {"connect "}},
    {"SymbolValues", "REASON(xkrc_q_full) FEEDBACK(XKFB_COA) APPLTYPE(XKAT_UNIX) ACTION(IGNORE)\n",
     0, {"connect "}},
    {"ForwardToFields", "ACTION(FWD) FWDQ(&REPLYQ) FWDQM(&replyqm)\nACTION(FWD) FWDQ(&DESTQ) FWDQM(&DESTQM)\n",
     0, {"connect "}},
    {"WaitYes", "WAIT(YES)\nACTION(DISCARD)\n", 0, {"connect "}},
    {"WaitSeconds", "WAIT(999999)\nACTION(DISCARD)\n", 0, {"connect "}},
    {"PlusDropsLeadingBlanks", "ACTION(FWD) FWDQ(PAY.+\n    BACKOUT)\n", 0, {"connect "}},
    {"MinusKeepsLeadingBlanks", "ACTION(FWD) FWDQ(PAY.-\n    BACKOUT)\n", 88,
     {"connect ", "syntax 2 B", "88 1 0 "}},
    {"QuotedIntegerAny", "PERSIST('*') ACTION(DISCARD)\n", 0, {"connect "}},

    {"DiscardWithHeader", "ACTION(DISCARD) HEADER(YES)\n", 88, {"connect ", "89 1 0 ", "88 1 0 "}},
    {"NoAction", "DESTQ(A)\n", 88, {"connect ", "89 1 0 ", "88 1 0 "}},
    {"ForwardWithoutQueue", "ACTION(FWD)\n", 88, {"connect ", "89 1 0 ", "88 1 0 "}},
    {"RetryWithForwardManager", "\nACTION(RETRY) FWDQM(QM2)\n", 88,
     {"connect ", "89 2 0 ", "88 1 0 "}},
    {"ControlAfterRule", "ACTION(DISCARD)\nWAIT(NO)\n", 88,
     {"connect ", "syntax 2 WAIT", "88 1 0 "}},
    {"SecondControlLine", "WAIT(NO)\nRETRYINT(5)\nACTION(DISCARD)\n", 88,
     {"syntax 2 RETRYINT", "connect ", "88 1 0 "}},
    {"ControlAndRuleOnOneLine", "WAIT(NO) ACTION(DISCARD)\n", 88, {"syntax 1 ACTION", "88 1 0 "}},
    {"WaitBelowMinusOne", "WAIT(-2)\nACTION(DISCARD)\n", 88, {"71 1 -2 WAIT", "connect ", "88 1 0 "}},
    {"WaitAboveLimit", "WAIT(1000000)\nACTION(DISCARD)\n", 88,
     {"71 1 1000000 WAIT", "connect ", "88 1 0 "}},
    {"RetryZero", "ACTION(RETRY) RETRY(0)\n", 88, {"connect ", "71 1 0 RETRY", "88 1 0 "}},
    {"NoFinalNewline", "ACTION(DISCARD)\nACTION(IGNORE)", 88,
     {"connect ", "syntax 2 ACTION(IGNORE)", "88 1 0 "}},
    {"KeywordTwice", "ACTION(DISCARD) DESTQ(A) DESTQ(*)\n", 88,
     {"connect ", "83 1 0 DESTQ", "88 1 0 "}},
    {"PatternTooLong", "* 9 characters of a format\nFORMAT(ABCDEFGHI) ACTION(DISCARD)\n", 88,
     {"connect ", "82 2 0 FORMAT", "88 1 0 "}},
    {"StarsDoNotCount", "FORMAT(A*B*C*D*E*F*G*H*) ACTION(DISCARD)\n", 0, {"connect "}},
    {"NameTooLong",
     "ACTION(FWD) FWDQ(A23456789012345678901234567890123456789012345678X)\n", 88,
     {"connect ", "82 1 0 FWDQ", "88 1 0 "}},
    {"NumberTooLarge", "REASON(1000000000) ACTION(DISCARD)\n", 88,
     {"connect ", "87 1 0 1000000000", "88 1 0 "}},
    {"UnknownKeyword", "ACTION(DISCARD) COLOUR(RED)\nACTION(IGNORE)\n", 88,
     {"connect ", "syntax 1 COLOUR", "88 1 0 "}},
    {"UnknownSymbol", "REASON(XKRC_NO_SUCH) ACTION(DISCARD)\n", 88,
     {"connect ", "syntax 1 XKRC_NO_SUCH", "88 1 0 "}},
    {"BadCharacterInPattern", "DESTQ(A-B) ACTION(DISCARD)\n", 88,
     {"connect ", "syntax 1 A-B", "88 1 0 "}},
    {"MissingParenthesis", "ACTION(DISCARD\n", 88, {"connect ", "syntax 1 ", "88 1 0 "}},
    {"WrongValueWord", "ACTION(YES)\n", 88, {"connect ", "syntax 1 YES", "88 1 0 "}},
    {"StarForRetry", "ACTION(RETRY) RETRY(*)\n", 88, {"connect ", "syntax 1 *", "88 1 0 "}},
    {"UnclosedQuote", "DESTQ('abc) ACTION(DISCARD)\n", 88,
     {"connect ", "syntax 1 'abc) ACTION(DISCARD)", "88 1 0 "}},
    {"LineNumbersCountContinuations", "* one\nACTION(FWD) +\nFWDQ(A)\nACTION(RETRY) RETRY(0)\n", 88,
     {"connect ", "71 4 0 RETRY", "88 1 0 "}},
    {"ErrorsAreCounted", "ACTION(RETRY) RETRY(0)\nACTION(DISCARD) HEADER(NO)\nFOO(1)\n", 88,
     {"connect ", "71 1 0 RETRY", "89 2 0 ", "syntax 3 FOO", "88 3 0 "}},
};

// Uses each case's name as the end of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, RulesTextTest, testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RulesReader, StoresControlValuesAndDefaults) {
  RecordedEvents events;
  RulesTable table;
  ASSERT_EQ(readRules("INPUTQ('dlq') INPUTQM(qm1) RETRYINT(5) WAIT(30)\n"
                      "DESTQ(pay*) ACTION(FWD) FWDQ(hold) PERSIST(*)\n"
                      "ACTION(RETRY) RETRY(3) PUTAUT(CTX)\n",
                      events, table),
            0);
  // The quoted 'dlq' keeps its lower case, while the unquoted qm1 becomes QM1.
  EXPECT_EQ(table.control.inputQ, "dlq");
  EXPECT_EQ(table.control.inputQm, "QM1");
  EXPECT_EQ(table.control.retryInterval, 5);
  EXPECT_EQ(table.control.wait, 30);
  // An ASSERT, because the lines below index both rules and must not run when one is missing.
  ASSERT_EQ(table.rules.size(), 2u);
  const RuleLine& forward = table.rules[0];
  EXPECT_EQ(forward.line, 2);
  EXPECT_EQ(forward.text[kDestQ], "PAY*");
  EXPECT_EQ(forward.text[kFwdQ], "HOLD");
  EXPECT_EQ(forward.number[kAction], kForward);
  // A star for a number is kept as its own state in given, so it cannot be mixed up with a value
  // that was written out.
  EXPECT_EQ(forward.given[kPersist], kGivenAny);
  // This rule names none of RETRY, HEADER and PUTAUT, so these are the defaults: one attempt,
  // header kept, and 0 for PUTAUT, where CTX gives 1.
  EXPECT_EQ(forward.number[kRetry], 1);
  EXPECT_EQ(forward.number[kHeader], 1);
  EXPECT_EQ(forward.number[kPutAut], 0);
  EXPECT_EQ(table.rules[1].number[kRetry], 3);
  EXPECT_EQ(table.rules[1].number[kPutAut], 1);
  EXPECT_EQ(table.rules[1].number[kHeader], 1);
}

TEST(RulesReader, RetryIntervalDefaultsToSixtyAndWaitToAbsent) {
  RecordedEvents events;
  RulesTable table;
  ASSERT_EQ(readRules("ACTION(DISCARD)\n", events, table), 0);
  EXPECT_EQ(table.control.retryInterval, 60);
  // No WAIT at all leaves the value empty, which is different from WAIT(NO) with 0 and WAIT(YES)
  // with -1.
  EXPECT_FALSE(table.control.wait.has_value());
}

TEST(RulesReader, WaitWordsMeanForeverAndNever) {
  RecordedEvents events;
  RulesTable table;
  // The words are taken in any mix of cases, here "yes" and "No".
  ASSERT_EQ(readRules("WAIT(yes)\nACTION(DISCARD)\n", events, table), 0);
  EXPECT_EQ(table.control.wait, -1);
  // Reads into the same table again, so the new 0 has to replace the -1 left by the first call.
  ASSERT_EQ(readRules("WAIT(No)\nACTION(DISCARD)\n", events, table), 0);
  EXPECT_EQ(table.control.wait, 0);
}

// When a name has several rows the last one counts, so changing the order of such rows can change
// these numbers. Different names may share a value, as the two that give 6 do, and an unknown name
// gives an empty result, not 0.
TEST(RulesReader, LastEqualSymbolRowWins) {
  EXPECT_EQ(symbolValue("XKRC_TRUNCATED"), 2120);
  EXPECT_EQ(symbolValue("XKAT_UNIX"), 6);
  EXPECT_EQ(symbolValue("XKAT_DEFAULT"), 6);
  EXPECT_EQ(symbolValue("XKPER_PERSISTENCE_AS_Q_DEF"), 2);
  EXPECT_FALSE(symbolValue("xkrc_q_full").has_value());  // the reader upper-cases first
}

}  // namespace
}  // namespace xk::dlq
