// Reading the rules table: physical lines joined into logical lines, each a row of
// KEYWORD(value) items checked as they are read.
#include <cctype>
#include <cstdlib>
#include <utility>

#include "rules_table.h"

namespace xk::dlq {
namespace {

// Turns rules text into a RulesTable, reporting trouble through RulesEvents as it goes. readRules
// joins physical lines into a LogicalLine and hands each one to a single Reader, whose readLine
// loops over readItem; that parses one item and passes its value to storeValue, and endRule then
// checks the finished row. Failures come in two kinds: a SyntaxError abandons the logical line,
// while a numbered message is counted and parsing goes on. Both raise the table's error count, and
// a count above zero makes the result 88. The Reader keeps state between lines, so lines must
// arrive in order.
enum class Type { kPattern, kInteger, kName, kWait, kAction, kYesNo, kPutAut };

struct KeywordInfo {
  // Compared with the upper-cased word from the text, so names here must be in capitals. maxLength
  // is read only for patterns and names; the other types leave it at 0.
  const char* name;
  Type type;
  size_t maxLength;
};

// Indexed by keyword number; row 0 is unused.
const KeywordInfo kKeywords[kKeywordCount] = {
    {"", Type::kPattern, 0},
    {"APPLIDAT", Type::kPattern, 32}, {"DESTQ", Type::kPattern, 48},
    {"DESTQM", Type::kPattern, 48},   {"FORMAT", Type::kPattern, 8},
    {"APPLNAME", Type::kPattern, 28}, {"REPLYQ", Type::kPattern, 48},
    {"REPLYQM", Type::kPattern, 48},  {"USERID", Type::kPattern, 12},
    {"APPLTYPE", Type::kInteger, 0},  {"FEEDBACK", Type::kInteger, 0},
    {"MSGTYPE", Type::kInteger, 0},   {"REASON", Type::kInteger, 0},
    {"PERSIST", Type::kInteger, 0},   {"FWDQ", Type::kName, 48},
    {"FWDQM", Type::kName, 48},       {"ACTION", Type::kAction, 0},
    {"RETRY", Type::kInteger, 0},     {"HEADER", Type::kYesNo, 0},
    {"PUTAUT", Type::kPutAut, 0},     {"INPUTQ", Type::kName, 48},
    {"INPUTQM", Type::kName, 48},     {"RETRYINT", Type::kInteger, 0},
    {"WAIT", Type::kWait, 0},
};

// Any value up to this fits an int32_t with either sign, so readNumber can narrow its 64-bit
// magnitude without loss.
constexpr int32_t kLargestNumber = 999999999;

std::string upper(std::string_view s) {
  std::string out(s);
  // The cast matters: std::toupper is undefined for negative values other than EOF, which a plain
  // char above 127 can be.
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }
bool isPrintable(char c) { return std::isprint(static_cast<unsigned char>(c)) != 0; }
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '/' || c == '_' ||
         c == '%';
}
// True for an empty string, so a caller that needs at least one character has to check for that
// itself.
bool allOf(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

// A logical line: the joined text and the physical line of each of its characters.
struct LogicalLine {
  std::string text;
  // Stays the same length as text; readRules appends to both together. It lets an error in a
  // continued line name the physical line it stands on.
  std::vector<int> lineOf;
  int firstLine = 0;
};

// A failed item: its token goes out as a syntax error.
struct SyntaxError {
  int line;
  std::string token;
};

class Reader {
 public:
  Reader(RulesEvents& events, RulesTable& table) : events_(events), table_(table) {}

  void readLine(const LogicalLine& line) {
    // Borrowed from the caller for this call only; readRules reuses the same object for the next
    // logical line.
    line_ = &line;
    pos_ = 0;
    RuleLine rule;
    rule.line = line.firstLine;
    bool any = false;
    bool control = false;
    // endRule compares against this count to tell whether any item of this line reported a
    // message.
    errorsBefore_ = table_.errors;
    while (true) {
      while (pos_ < text().size() && isSeparator(text()[pos_])) ++pos_;
      if (pos_ >= text().size()) break;
      std::optional<SyntaxError> error = readItem(rule, any, control);
      if (error) {
        events_.syntaxError(error->line, error->token);
        ++table_.errors;
        firstLineSeen_ = true;
        return;  // the rest of the line is skipped, with the rule it began
      }
      any = true;
    }
    // A line of separators alone is no rule and does not count as the first line, so control
    // keywords may still follow it.
    if (!any) return;
    firstLineSeen_ = true;
    // A control line has already put its values in table_.control, so the row it filled is simply
    // dropped.
    if (!control) endRule(std::move(rule));
  }

 private:
  const std::string& text() const { return line_->text; }
  int lineAt(size_t pos) const {
    if (line_->lineOf.empty()) return line_->firstLine;
    // A position past the end, as when a closing parenthesis is missing, is charged to the line of
    // the last character.
    return line_->lineOf[pos < line_->lineOf.size() ? pos : line_->lineOf.size() - 1];
  }
  void skipBlanks() {
    while (pos_ < text().size() && (text()[pos_] == ' ' || text()[pos_] == '\t')) ++pos_;
  }
  SyntaxError errorAt(size_t start, size_t end) const {
    if (start >= text().size()) return {lineAt(start), ""};
    return {lineAt(start), text().substr(start, end - start)};
  }
  // Numbered messages must go through here: the count is what keeps a faulty rule out of the table
  // and makes readRules fail, even though parsing continues.
  void report(int number, int line, int32_t insert2, const std::string& insertText) {
    events_.message(number, line, insert2, insertText);
    ++table_.errors;
  }

  std::optional<SyntaxError> readItem(RuleLine& rule, bool any, bool& control) {
    const size_t start = pos_;
    while (pos_ < text().size() && std::isalpha(static_cast<unsigned char>(text()[pos_]))) ++pos_;
    const std::string word = upper(std::string_view(text()).substr(start, pos_ - start));
    int keyword = 0;
    for (int k = 1; k < kKeywordCount; ++k)
      if (word == kKeywords[k].name) keyword = k;
    // With no letters at all, the token is the single offending character, so the report still
    // shows something.
    if (keyword == 0) return errorAt(start, pos_ > start ? pos_ : start + 1);
    const bool isControl = keyword > kLastRuleKeyword;
    // Control keywords belong to the first line only, and a line is of one kind.
    if (isControl && (firstLineSeen_ || (any && !control))) return errorAt(start, pos_);
    if (!isControl && any && control) return errorAt(start, pos_);
    control = isControl;
    const int line = lineAt(start);
    // The first rule keyword triggers the connection with an empty name unless INPUTQM has already
    // asked for one. It happens before the value is read, and connectAsked_ limits it to once per
    // table.
    if (!isControl && !connectAsked_) {
      connectAsked_ = true;
      events_.connect("");
    }

    skipBlanks();
    if (pos_ >= text().size() || text()[pos_] != '(') return errorAt(pos_, pos_ + 1);
    ++pos_;
    skipBlanks();
    const size_t valueStart = pos_;
    bool quoted = false;
    std::string value;
    if (pos_ < text().size() && text()[pos_] == '\'') {
      quoted = true;
      const size_t close = text().find('\'', pos_ + 1);
      // The closing quote is looked for in the whole logical line, so a quoted value may span
      // continued lines. There is no escape for a quote inside it.
      if (close == std::string::npos) return errorAt(pos_, text().size());
      value = text().substr(pos_ + 1, close - pos_ - 1);
      if (!allOf(value, isPrintable)) return errorAt(valueStart, close + 1);
      pos_ = close + 1;
    } else {
      while (pos_ < text().size() && !isSeparator(text()[pos_]) && text()[pos_] != ')' &&
             text()[pos_] != '(' && text()[pos_] != '\'')
        ++pos_;
      value = text().substr(valueStart, pos_ - valueStart);
      // DESTQ() ends up here with ")" as its token, while DESTQ('') passes as an empty value.
      if (value.empty()) return errorAt(valueStart, valueStart + 1);
    }
    const size_t valueEnd = pos_;
    skipBlanks();
    if (pos_ >= text().size() || text()[pos_] != ')') return errorAt(pos_, pos_ + 1);
    ++pos_;

    uint8_t& given = isControl ? controlGiven_[keyword] : rule.given[keyword];
    // storeValue overwrites the mark, so the old one is kept. After PERSIST(*) PERSIST(1) the mark
    // goes back to kGivenAny, matching the first value, and message 83 is reported.
    const uint8_t wasGivenBefore = given;
    const bool twice = given != kNotGiven;
    std::optional<SyntaxError> error =
        storeValue(keyword, value, quoted, line, rule, given, errorAt(valueStart, valueEnd));
    if (error) return error;
    if (twice) {
      given = wasGivenBefore;
      report(83, line, 0, kKeywords[keyword].name);
    }
    return std::nullopt;
  }

  // Checks a value against its keyword's type and stores it; the range and length checks
  // report their messages here.
  std::optional<SyntaxError> storeValue(int keyword, const std::string& value, bool quoted,
                                        int line, RuleLine& rule, uint8_t& given,
                                        SyntaxError badValue) {
    const KeywordInfo& info = kKeywords[keyword];
    const std::string word = upper(value);
    const uint8_t wasGiven = given;
    given = kGivenValue;
    switch (info.type) {
      case Type::kPattern: {
        if (!quoted && !allOf(value, [](char c) { return isNameChar(c) || c == '*' || c == '?'; }))
          return badValue;
        // Unquoted text is folded to capitals; quotes keep the case and allow characters such as
        // blanks.
        std::string stored = quoted ? value : word;
        size_t length = 0;
        // A '*' can match nothing, so it takes no room in the field, but '?' needs one character.
        // FORMAT(ABCD*EFGH) counts 8 and fits; a ninth letter brings message 82.
        for (char c : stored) length += c != '*';
        if (length > info.maxLength) report(82, line, 0, info.name);
        if (wasGiven == kNotGiven) rule.text[keyword] = std::move(stored);
        return std::nullopt;
      }
      case Type::kName: {
        std::string stored = quoted ? value : word;
        // '&' is not a name character, so these words get past the check below only when unquoted
        // and only with their own keyword: &DESTQ is accepted for FWDQ but not for FWDQM.
        const bool fieldName =
            !quoted && ((keyword == kFwdQ && (word == "&DESTQ" || word == "&REPLYQ")) ||
                        (keyword == kFwdQm && (word == "&DESTQM" || word == "&REPLYQM")));
        if (!quoted && !fieldName && !allOf(value, isNameChar)) return badValue;
        if (stored.size() > info.maxLength) report(82, line, 0, info.name);
        // Connects as soon as the name is read, ahead of the rest of the line.
        if (keyword == kInputQm && !connectAsked_) {
          connectAsked_ = true;
          events_.connect(stored);
        }
        if (keyword == kInputQ) table_.control.inputQ = stored;
        if (keyword == kInputQm) table_.control.inputQm = stored;
        if (wasGiven == kNotGiven) rule.text[keyword] = std::move(stored);
        return std::nullopt;
      }
      case Type::kInteger: {
        const bool pattern = keyword <= kLastPatternKeyword;
        if (pattern && value == "*") {
          // Matching compares only fields marked kGivenValue, so this item accepts any number.
          // RETRY(*) is not covered and fails as a syntax error.
          given = kGivenAny;
          return std::nullopt;
        }
        if (quoted) return badValue;
        std::optional<int32_t> number = readNumber(value, word, line);
        if (!number) return badValue;
        if (keyword == kRetry && *number <= 0) report(71, line, *number, info.name);
        if (keyword == kRetryInt) table_.control.retryInterval = *number;
        if (wasGiven == kNotGiven) rule.number[keyword] = *number;
        return std::nullopt;
      }
      case Type::kWait: {
        if (quoted) return badValue;
        std::optional<int32_t> number;
        // YES is stored as -1, the same as WAIT(-1), and NO as 0. Symbol names are not looked up
        // for this keyword.
        if (word == "YES") number = -1;
        else if (word == "NO") number = 0;
        else if (isNumberText(value)) number = readNumber(value, word, line);
        if (!number) return badValue;
        if (*number < -1 || *number > 999999) report(71, line, *number, info.name);
        table_.control.wait = *number;
        return std::nullopt;
      }
      case Type::kAction:
      case Type::kYesNo:
      case Type::kPutAut: {
        static const std::pair<const char*, int32_t> kWords[] = {
            {"DISCARD", kDiscard}, {"IGNORE", kIgnore}, {"RETRY", kRetryAction},
            {"FWD", kForward}, {"YES", 1}, {"NO", 0}, {"DEF", 0}, {"CTX", 1}};
        // Picks the slice of kWords for the type: 0 to 3 for actions, 4 and 5 for YES and NO, 6
        // and 7 for DEF and CTX. HEADER(CTX) therefore finds no match. Reordering the words means
        // changing these offsets.
        const size_t first = info.type == Type::kAction ? 0 : info.type == Type::kYesNo ? 4 : 6;
        const size_t count = info.type == Type::kAction ? 4 : 2;
        if (quoted) return badValue;
        for (size_t i = first; i < first + count; ++i)
          if (word == kWords[i].first) {
            if (wasGiven == kNotGiven) rule.number[keyword] = kWords[i].second;
            return std::nullopt;
          }
        return badValue;
      }
    }
    return badValue;
  }

  static bool isNumberText(const std::string& value) {
    const size_t digits = value[0] == '-' ? 1 : 0;
    return value.size() > digits &&
           allOf(std::string_view(value).substr(digits),
                 [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  }

  // A decimal number (message 87 above the largest value, given as 0) or a symbol name.
  std::optional<int32_t> readNumber(const std::string& value, const std::string& word, int line) {
    if (isNumberText(value)) {
      const bool negative = value[0] == '-';
      int64_t magnitude = 0;
      for (size_t i = negative ? 1 : 0; i < value.size(); ++i) {
        magnitude = magnitude * 10 + (value[i] - '0');
        // Tested after each digit, so the magnitude stops growing long before 64 bits could
        // overflow, however long the input. Returning 0 rather than nothing avoids a syntax error
        // on top of message 87.
        if (magnitude > kLargestNumber) {
          report(87, line, 0, value);
          return 0;
        }
      }
      return int32_t(negative ? -magnitude : magnitude);
    }
    if (!allOf(value, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
      return std::nullopt;
    return symbolValue(word);
  }

  void endRule(RuleLine rule) {
    const auto given = [&](int k) { return rule.given[k] != kNotGiven; };
    const bool forward = given(kAction) && rule.number[kAction] == kForward;
    // ACTION is required, FWD needs FWDQ, and FWDQM or HEADER may appear only with FWD.
    // ACTION(DISCARD) HEADER(NO) gets message 89.
    if (!given(kAction) || (forward && !given(kFwdQ)) ||
        (!forward && (given(kFwdQm) || given(kHeader)))) {
      report(89, rule.line, 0, "");
      return;
    }
    // matchMessage adds up these counts, so a matching line without RETRY takes one attempt.
    // HEADER defaults to YES and PUTAUT to DEF.
    if (!given(kRetry)) rule.number[kRetry] = 1;
    if (!given(kHeader)) rule.number[kHeader] = 1;
    if (!given(kPutAut)) rule.number[kPutAut] = 0;
    if (table_.errors == errorsBefore_) table_.rules.push_back(std::move(rule));
  }

  RulesEvents& events_;
  RulesTable& table_;
  const LogicalLine* line_ = nullptr;
  size_t pos_ = 0;
  int errorsBefore_ = 0;
  bool firstLineSeen_ = false;
  bool connectAsked_ = false;
  std::array<uint8_t, kKeywordCount> controlGiven_{};
};

bool endsWithContinuation(const std::string& line) {
  return !line.empty() && (line.back() == '+' || line.back() == '-');
}

}  // namespace

const char* keywordName(int keyword) {
  return keyword > 0 && keyword < kKeywordCount ? kKeywords[keyword].name : "";
}

int readRules(std::string_view text, RulesEvents& events, RulesTable& table) {
  // Clears rules, controls and the error count left from an earlier read.
  table = RulesTable{};
  Reader reader(events, table);
  LogicalLine logical;
  bool continuing = false;
  bool dropLeadingBlanks = false;
  int lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    ++lineNumber;
    const size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      // Every line ends with a newline, the last one too.
      events.syntaxError(lineNumber, std::string(text.substr(start)));
      ++table.errors;
      break;
    }
    std::string line(text.substr(start, newline - start));
    start = newline + 1;
    if (!continuing) {
      // The '*' marks a comment only in the first column of a new logical line. Within a
      // continuation it is ordinary text, and an empty line there ends the logical line.
      if (line.empty() || line[0] == '*') continue;
      logical = LogicalLine{};
      logical.firstLine = lineNumber;
    } else if (dropLeadingBlanks) {
      line.erase(0, line.find_first_not_of(" \t") == std::string::npos
                        ? line.size()
                        : line.find_first_not_of(" \t"));
    }
    continuing = endsWithContinuation(line);
    if (continuing) {
      // '+' drops the next line's leading blanks and '-' keeps them: "DESTQ(AB+" followed by "
      // CD)" reads as DESTQ(ABCD), while with '-' the blanks would end the value after AB.
      dropLeadingBlanks = line.back() == '+';
      line.pop_back();
    }
    logical.text += line;
    logical.lineOf.insert(logical.lineOf.end(), line.size(), lineNumber);
    if (!continuing) reader.readLine(logical);
  }
  // The text ran out after a continuation mark, so what was joined so far is still read and
  // checked.
  if (continuing) reader.readLine(logical);
  if (table.errors > 0) {
    events.message(88, table.errors, 0, "");
    return 88;
  }
  // Reached only without errors, so message 80 means that no rule was written, not that rules were
  // rejected.
  if (table.rules.empty()) {
    events.message(80, 0, 0, "");
    return 80;
  }
  return 0;
}

}  // namespace xk::dlq
