// The yes/no question of the command utilities: asked on standard error, answered on
// standard input in the words of the catalogue.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "error_log.h"
#include "message_catalogue.h"
#include "pvdr.h"
#include "system_call_report.h"
#include "return_codes.h"
#include "trace.h"

namespace {

constexpr uint32_t kYesWord = 0x6988;
constexpr uint32_t kNoWord = 0x6989;
constexpr uint32_t kNeitherReply = 0x8822;

void upper(char* s) {
  // The cast matters: toupper is undefined for negative values other than EOF, which a plain char
  // above 127 may give.
  for (; *s != '\0'; ++s) *s = char(toupper(static_cast<unsigned char>(*s)));
}

bool fetch_word(uint32_t id, char* word, uint32_t size) {
  xecReturnCode rc = xcsGetMessage(id, xcsMSG_NO_PREFIX | xcsMSG_TRIM_LINE_ENDS,
                                   xk::emptyInserts(), word, size, nullptr, nullptr);
  // Lower severities pass, since the buffer then still holds a usable word.
  if ((rc >> 24) >= 0x20) return false;
  upper(word);
  return true;
}

// Any leading part of the word matches it, and so does the whole word followed by more.
bool matches(const char* answer, const char* word) {
  size_t answerLength = strlen(answer), wordLength = strlen(word);
  // With the word YES, "YES\n" and "YESTERDAY\n" match here on their first three characters; "Y\n"
  // takes the path below, where the line end is dropped first. An empty word or answer matches
  // nothing.
  if (answerLength > wordLength) return wordLength > 0 && strncmp(answer, word, wordLength) == 0;
  size_t n = answerLength > 0 && answer[answerLength - 1] == '\n' ? answerLength - 1 : answerLength;
  return n > 0 && strncmp(answer, word, n) == 0;
}

}  // namespace

extern "C" xecReturnCode xcsDisplayYesNoMessage(HSUBPOOL subpool, uint32_t messageId,
                                                XMSA inserts) {
  xk::FunctionTrace trace(xk::fn::xcsDisplayYesNoMessage);
  if (xcsDisplayMessageForSubpool(subpool, messageId, inserts, xcsDEST_STDERR) != 0)
    return trace.exit(xecSTOP);
  for (;;) {
    char answer[256];
    if (fgets(answer, sizeof answer, stdin) == nullptr) return trace.exit(xecSTOP);
    // An empty line is just the line end, length 1: it is skipped and the next line read without a
    // new message.
    if (strlen(answer) < 2) continue;
    upper(answer);
    char yes[256], no[256];
    // Both words must be available before either is compared, so a missing one ends the prompt
    // even when the other would match.
    if (!fetch_word(kYesWord, yes, sizeof yes) || !fetch_word(kNoWord, no, sizeof no))
      return trace.exit(xecSTOP);
    // Yes is tested first and wins if an answer fits both words.
    if (matches(answer, yes)) return trace.exit(xecC_I_RESPONSE_YES);
    if (matches(answer, no)) return trace.exit(xecC_I_RESPONSE_NO);
    // Only this message is shown before the next read; the question itself is not repeated.
    if (xcsDisplayMessageForSubpool(subpool, kNeitherReply, xk::emptyInserts(), xcsDEST_STDERR) != 0)
      return trace.exit(xecSTOP);
  }
}
