// Matching dead-letter messages against rule lines: patterns, integers and RETRY sums.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rules_table.h"

namespace xk::dlq {
namespace {

// Checks which rule line a dead-letter message gets. The pattern cases call matchString directly
// on one field, while the rule tests read a table from text with readTable and let
// Message::ruleLine ask matchMessage for the line at a given number of attempts. Both build their
// fields with setField, which pads with blanks and cuts at the field's size, so no field relies on
// a closing null. The attempts are passed in by the test, so calls do not depend on each other.
template <size_t N>
void setField(char (&field)[N], const char* value) {
  std::memset(field, ' ', N);
  std::memcpy(field, value, std::min(N, std::strlen(value)));
}

struct PatternCase {
  const char* pattern;
  const char* field;
  bool matches;
};

class PatternTest : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, MatchesBlankPaddedField) {
  // Twelve characters, so that ABCDEFGHIJKL fills the field and leaves no blank at its end.
  char field[12];
  setField(field, GetParam().field);
  EXPECT_EQ(matchString(GetParam().pattern, field, sizeof field), GetParam().matches)
      << GetParam().pattern << " against '" << GetParam().field << "'";
}

// Blanks at the end are padding and not part of the value, so "A?" does not match "A". Blanks
// before or inside it count: "A?C" matches "A C". A star may stand for nothing, as in "A*B"
// against "AB".
const PatternCase kPatternCases[] = {
    {"A*B", "AXXB", true},       {"A*B", "AXXBC", false},   {"A*B", "AB", true},
    {"*", "", true},             {"*", "ANYTHING", true},   {"PAY*", "PAY", true},
    {"PAY*", "PAYROLL", true},   {"PAY*", "PA", false},     {"*B", "AAB", true},
    {"*B", "ABA", false},        {"A**B", "AB", true},      {"ABC", "ABC", true},
    {"ABC", "ABCD", false},      {"ABC", "AB", false},      {"abc", "ABC", false},
    {"", "", true},              {"", "A", false},          {"A?C", "ABC", true},
    {"A?", "A", false},          {"??X", "  X", true}, {"?", " ", false},        {"A?C", "A C", true},
    {"A*", "ABCDEFGHIJKL", true}, {"ABCDEFGHIJKLM", "ABCDEFGHIJKL", false},
    {"ABCDEFGHIJKL*", "ABCDEFGHIJKL", true}, {"*L", "ABCDEFGHIJKL", true},
};

INSTANTIATE_TEST_SUITE_P(Patterns, PatternTest, testing::ValuesIn(kPatternCases));

// Drops every report, since these tables are meant to be read without errors; readTable checks the
// return code instead.
class NoEvents : public RulesEvents {
  void message(int, int32_t, int32_t, const std::string&) override {}
  void syntaxError(int, const std::string&) override {}
  void connect(const std::string&) override {}
};

RulesTable readTable(const char* text) {
  NoEvents events;
  RulesTable table;
  EXPECT_EQ(readRules(text, events, table), 0) << text;
  return table;
}

struct Message {
  XKDLH header{};
  XKMD descriptor{};
  Message(const char* destination, int32_t reason) {
    std::memcpy(header.eyeCatcher, "DLH ", 4);
    header.version = 1;
    header.reason = reason;
    setField(header.destinationQueueName, destination);
    setField(header.destinationQueueManagerName, "QM1");
    setField(header.format, "XKSTR");
    setField(descriptor.userId, "alice");
    setField(descriptor.replyToQueueName, "REPLY");
    setField(descriptor.replyToQueueManagerName, "");
    setField(descriptor.putApplicationName, "app");
    setField(descriptor.applicationIdData, "");
    descriptor.persistence = 1;
    descriptor.messageType = 8;
  }
  // Gives 0 when no rule applies, which cannot be mistaken for a rule because lines count from 1.
  int ruleLine(const RulesTable& table, int32_t attempts) const {
    const RuleLine* rule = matchMessage(table, header, descriptor, attempts);
    return rule == nullptr ? 0 : rule->line;
  }
};

TEST(RulesMatch, RetryLinesTakeTheirAttemptsThenTheNextLineApplies) {
  const RulesTable table = readTable(
      "REASON(XKRC_Q_FULL) ACTION(RETRY) RETRY(5)\n"
      "ACTION(FWD) FWDQ(HOLD)\n");
  const Message full("PAY.IN", 2053);
  // RETRY(5) covers the counts 0 to 4. At 5 the forward line takes over with its single attempt,
  // and at 6, which is 5 + 1, nothing is left.
  for (int attempts = 0; attempts < 5; ++attempts) EXPECT_EQ(full.ruleLine(table, attempts), 1);
  EXPECT_EQ(full.ruleLine(table, 5), 2);
  EXPECT_EQ(full.ruleLine(table, 6), 0);  // the forward line's one attempt is used up
  // Reason 2035 does not fit the first line, so that line's five attempts are not added and the
  // forward line applies from count 0.
  const Message other("PAY.IN", 2035);
  EXPECT_EQ(other.ruleLine(table, 0), 2);
  EXPECT_EQ(other.ruleLine(table, 1), 0);
}

TEST(RulesMatch, IgnoreIsChosenWhateverTheCount) {
  const RulesTable table = readTable("ACTION(RETRY) RETRY(2)\nACTION(IGNORE)\nACTION(DISCARD)\n");
  const Message m("Q", 2053);
  // The retry line is used up at 2. IGNORE has no limit of attempts, so it still applies at 1000
  // and the DISCARD below it is never reached.
  EXPECT_EQ(m.ruleLine(table, 1), 1);
  EXPECT_EQ(m.ruleLine(table, 2), 2);
  EXPECT_EQ(m.ruleLine(table, 1000), 2);
}

TEST(RulesMatch, EveryGivenPatternMustMatch) {
  const RulesTable table = readTable(
      "DESTQ(PAY*) USERID('alice') PERSIST(1) MSGTYPE(XKMT_DATAGRAM) ACTION(DISCARD)\n"
      "DESTQ('pay.in') ACTION(DISCARD)\n"
      "FORMAT(XKSTR) REPLYQ(R*) APPLNAME('app') REASON(*) ACTION(DISCARD)\n");
  EXPECT_EQ(Message("PAY.IN", 1).ruleLine(table, 0), 1);
  // An unquoted PAY* is upper case and does not fit this name; the quoted 'pay.in' keeps its lower
  // case and does.
  EXPECT_EQ(Message("pay.in", 1).ruleLine(table, 0), 2);
  EXPECT_EQ(Message("OTHER", 1).ruleLine(table, 0), 3);
  Message bob("PAY.IN", 1);
  setField(bob.descriptor.userId, "bob");
  // Only USERID fails on the first line, and the third line does not ask for a user.
  EXPECT_EQ(bob.ruleLine(table, 0), 3);
  bob.descriptor.persistence = 0;
  // The changed format now rules out the third line too, so no rule is left.
  setField(bob.header.format, "XKDLH");
  EXPECT_EQ(bob.ruleLine(table, 0), 0);
}

TEST(RulesMatch, LowerCaseRuleIsTheSameRule) {
  const RulesTable table = readTable("destq(pay*) action(fwd) fwdq(pay.backout)\n");
  EXPECT_EQ(Message("PAYROLL", 1).ruleLine(table, 0), 1);
  // The unquoted pattern was turned into PAY*, but the message's own field is compared as it
  // stands.
  EXPECT_EQ(Message("payroll", 1).ruleLine(table, 0), 0);
}

}  // namespace
}  // namespace xk::dlq
