// Queue-manager name fields: the character classes, the checks and the conversions.
#include "names.h"

#include <string.h>

#include "trace.h"

namespace {

// Checks and converts fixed-length name fields, which need not hold a terminator.
// zutCheckValidName does the scan that zutCheckQMName reports as a completion code and reason, and
// zutCvtXKNameFromStr finishes its field with zutBlankPad, which gives the blank padding that the
// check insists on.
constexpr int32_t kFailed = 2, kNameError = 2058;

bool valid_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%' ||
         c == '.' || c == '/' || c == '_';
}

}  // namespace

extern "C" {

xecReturnCode zutCheckValidName(const char* field, int emptyAllowed, int wildcardAllowed,
                                int* wildcardPosition) {
  if (wildcardPosition != nullptr) *wildcardPosition = -1;
  int end = 0;
  while (end < zutQM_FIELD_LENGTH && valid_character(field[end])) ++end;
  int rest = end;
  if (end < zutQM_FIELD_LENGTH) {
    char c = field[end];
    if (c == '*' && wildcardAllowed) {
      if (wildcardPosition != nullptr) *wildcardPosition = end;
      rest = end + 1;
    } else if (c != ' ') {
      return zutRC_INVALID_NAME;
    }
  }
  // Only blanks may follow the name, so a NUL is refused as well. "A B" stops the scan at 1 and
  // fails on the B.
  for (int i = rest; i < zutQM_FIELD_LENGTH; ++i)
    if (field[i] != ' ') return zutRC_INVALID_NAME;
  // A lone '*' has rest 1, so it does not count as an empty name.
  if (end == 0 && rest == 0 && !emptyAllowed) return zutRC_INVALID_NAME;
  return 0;
}

void zutCheckQMName(const char* field, int32_t* completionCode, int32_t* reason) {
  xk::FunctionTrace trace(xk::fn::zutCheckQMName);
  bool valid = zutCheckValidName(field, 1, 0, nullptr) == 0;
  *completionCode = valid ? 0 : kFailed;
  *reason = valid ? 0 : kNameError;
}

int zutIsItBlank(const char* field) {
  int n = 0;
  while (n < zutQM_FIELD_LENGTH && field[n] == ' ') ++n;
  // The length is tested first, so that field[48] is not read.
  return n == zutQM_FIELD_LENGTH || field[n] == '\0';
}

void zutCvtXKName2Str(const char* field, char* out, uint32_t length) {
  uint32_t n = 0;
  while (n < length && field[n] != ' ' && field[n] != '\0') ++n;
  memcpy(out, field, n);
  out[n] = '\0';
}

void zutBlankPad(char* field, uint32_t length) {
  const char* nul = static_cast<const char*>(memchr(field, '\0', length));
  if (nul != nullptr) memset(field + (nul - field), ' ', length - uint32_t(nul - field));
}

void zutCvtXKNameFromStr(const char* string, char* field, uint32_t length) {
  size_t n = strnlen(string, length);
  memcpy(field, string, n);
  // The NUL marks where zutBlankPad starts: "QM1" gets blanks from position 3 on. A string that
  // fills the field needs no padding.
  if (n < length) field[n] = '\0';
  zutBlankPad(field, length);
}

void zutCvtXKUser2Str(const char* field, char* out, uint32_t length) {
  // Trims from the end, so blanks inside the field survive, unlike in zutCvtXKName2Str.
  uint32_t n = length;
  memcpy(out, field, length);
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\0')) --n;
  out[n] = '\0';
}

}  // extern "C"
