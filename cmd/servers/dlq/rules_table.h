// The dead-letter handler's rules table: the rule lines read from its text, and the matching
// of a dead-letter message against them.
#ifndef XK_DLQ_RULES_TABLE_H
#define XK_DLQ_RULES_TABLE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xkc.h"

namespace xk::dlq {

// Keyword numbers index a rule line's arrays.
enum Keyword : int {
  kApplIdat = 1, kDestQ, kDestQm, kFormat, kApplName, kReplyQ, kReplyQm, kUserId,
  kApplType, kFeedback, kMsgType, kReason, kPersist,
  kFwdQ, kFwdQm, kAction, kRetry, kHeader, kPutAut,
  kInputQ, kInputQm, kRetryInt, kWait,
  kKeywordCount = 24,
};
constexpr int kLastPatternKeyword = kPersist;
constexpr int kLastRuleKeyword = kPutAut;

const char* keywordName(int keyword);

enum Action : int32_t { kIgnore = 0, kDiscard = 1, kRetryAction = 2, kForward = 3 };

// A keyword's given flag.
enum Given : uint8_t { kNotGiven = 0, kGivenValue = 1, kGivenAny = 2 };

struct RuleLine {
  int line = 0;                                     // where the rule starts
  std::array<uint8_t, kKeywordCount> given{};
  std::array<int32_t, kKeywordCount> number{};      // integer keywords
  std::array<std::string, kKeywordCount> text{};    // strings and names, as read
};

// The control values of the table's first line.
struct Control {
  std::string inputQ;
  std::string inputQm;
  int32_t retryInterval = 60;
  std::optional<int32_t> wait;  // -1 wait for ever
};

struct RulesTable {
  Control control;
  std::vector<RuleLine> rules;
  int errors = 0;
};

// Where the reader's findings and requests go.
class RulesEvents {
 public:
  virtual ~RulesEvents() = default;
  // One of the handler's catalogue messages: &1 and &2 numeric inserts, &3 a text insert.
  virtual void message(int number, int32_t insert1, int32_t insert2, const std::string& text) = 0;
  // A syntax error with the offending token; the rest of its line is skipped.
  virtual void syntaxError(int line, const std::string& token) = 0;
  // The first rule keyword (an empty name: the default queue manager) or INPUTQM asks for
  // the connection, which the handler makes once.
  virtual void connect(const std::string& queueManager) = 0;
};

// Reads a whole table. Returns 0, 88 (errors were counted; message 88 written) or 80 (no rule;
// message 80 written).
int readRules(std::string_view text, RulesEvents& events, RulesTable& table);

// The rule that applies to a message tried attemptCount times before, or nullptr.
const RuleLine* matchMessage(const RulesTable& table, const XKDLH& header, const XKMD& descriptor,
                             int32_t attemptCount);
bool matchLine(const RuleLine& rule, const XKDLH& header, const XKMD& descriptor);
// A pattern with '*' and '?' against a blank-padded field of fixed length.
bool matchString(std::string_view pattern, const char* field, size_t length);

// The value of a symbol name (upper case), if the table knows it.
std::optional<int32_t> symbolValue(std::string_view upperName);

}  // namespace xk::dlq

#endif
