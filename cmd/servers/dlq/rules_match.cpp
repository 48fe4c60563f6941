// Matching a dead-letter message against the rule lines.
#include <vector>

#include "rules_table.h"

namespace xk::dlq {

bool matchString(std::string_view pattern, const char* field, size_t length) {
  // Runs of '*' mean the same as one; collapsing them keeps the table small for any input.
  std::string p;
  for (char c : pattern)
    if (c != '*' || p.empty() || p.back() != '*') p += c;
  const size_t n = p.size();
  // nonBlankFrom[j]: the field holds a non-blank character at j or after it.
  std::vector<bool> nonBlankFrom(length + 1, false);
  for (size_t j = length; j-- > 0;) nonBlankFrom[j] = field[j] != ' ' || nonBlankFrom[j + 1];
  // rest[i][j]: pattern from i matches field from j. Filled from the ends backwards.
  std::vector<std::vector<bool>> rest(n + 1, std::vector<bool>(length + 1, false));
  for (size_t j = 0; j <= length; ++j) rest[n][j] = !nonBlankFrom[j];
  for (size_t i = n; i-- > 0;) {
    rest[i][length] = p[i] == '*' && rest[i + 1][length];
    for (size_t j = length; j-- > 0;) {
      if (p[i] == '*')
        rest[i][j] = rest[i + 1][j] || rest[i][j + 1];
      else if (p[i] == '?')
        rest[i][j] = nonBlankFrom[j] && rest[i + 1][j + 1];
      else
        rest[i][j] = field[j] == p[i] && rest[i + 1][j + 1];
    }
  }
  return rest[0][0];
}

namespace {

template <size_t N>
bool fieldMatches(const RuleLine& rule, int keyword, const char (&field)[N]) {
  return rule.given[keyword] != kGivenValue || matchString(rule.text[keyword], field, N);
}

bool numberMatches(const RuleLine& rule, int keyword, int32_t value) {
  return rule.given[keyword] != kGivenValue || rule.number[keyword] == value;
}

}  // namespace

bool matchLine(const RuleLine& rule, const XKDLH& header, const XKMD& descriptor) {
  return fieldMatches(rule, kApplIdat, descriptor.applicationIdData) &&
         fieldMatches(rule, kDestQ, header.destinationQueueName) &&
         fieldMatches(rule, kDestQm, header.destinationQueueManagerName) &&
         fieldMatches(rule, kFormat, header.format) &&
         fieldMatches(rule, kApplName, descriptor.putApplicationName) &&
         fieldMatches(rule, kReplyQ, descriptor.replyToQueueName) &&
         fieldMatches(rule, kReplyQm, descriptor.replyToQueueManagerName) &&
         fieldMatches(rule, kUserId, descriptor.userId) &&
         numberMatches(rule, kApplType, descriptor.putApplicationType) &&
         numberMatches(rule, kFeedback, descriptor.feedback) &&
         numberMatches(rule, kMsgType, descriptor.messageType) &&
         numberMatches(rule, kReason, header.reason) &&
         numberMatches(rule, kPersist, descriptor.persistence);
}

const RuleLine* matchMessage(const RulesTable& table, const XKDLH& header, const XKMD& descriptor,
                             int32_t attemptCount) {
  int64_t attemptsAllowed = 0;
  for (const RuleLine& rule : table.rules) {
    if (!matchLine(rule, header, descriptor)) continue;
    if (rule.number[kAction] == kIgnore) return &rule;
    // RETRY(n) lets a line take n attempts; later attempts fall to the next matching line.
    attemptsAllowed += rule.number[kRetry];
    if (attemptCount < attemptsAllowed) return &rule;
  }
  return nullptr;
}

}  // namespace xk::dlq
