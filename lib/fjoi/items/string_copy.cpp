// Copies into fixed fields, and the tokenisers.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "fjo_items.h"
#include "fjo_trace.h"
#include "xkrc.h"

namespace {
// The codes of the latest static copy: each thread reads its own.
thread_local int32_t glCompletionCode = 0;
thread_local int32_t glReasonCode = 0;
}  // namespace

// The result is a field, not a C string: a terminator exists only where a NUL pad leaves one. With
// size 8 and a blank pad, "ABC" gets 5 blanks; a text of 10 is cut to 8, which still returns true
// and shows only in the warning codes. A null source gives pads alone.
bool FjoStr::copy(char* destination, const unsigned int size, const char* source, const char pad) {
  glCompletionCode = XKCC_OK;
  glReasonCode = XKRC_NONE;
  if (!FjoTrc::checkWritePointer(destination, size)) {
    FjoTrc::traceMessage("FjoString::copy (error): buffer error");
    glCompletionCode = XKCC_FAILED;
    glReasonCode = XKRC_BUFFER_ERROR;
    return false;
  }
  size_t n = source != nullptr ? std::strlen(source) : 0;
  size_t copied = n < size ? n : size;
  if (copied > 0) std::memcpy(destination, source, copied);
  if (n < size) std::memset(destination + n, static_cast<unsigned char>(pad), size - n);
  if (n > size) {
    FjoTrc::traceMessage("static FjoString::copy (warning): string truncated");
    glCompletionCode = XKCC_WARNING;
    glReasonCode = XKRC_DATA_TRUNCATED;
  }
  return true;
}

long FjoStr::copyCompletionCode() { return glCompletionCode; }
long FjoStr::copyReasonCode() { return glReasonCode; }

// Runs the static copy under the class lock and moves this thread's codes into the object. A
// failing unlock overrides the result even though the bytes are already written.
bool FjoStr::copyOut(char* destination, const unsigned int size, const char pad) {
  if (!lock()) {
    setErrorCodes(XKCC_FAILED, XKRC_UNEXPECTED_ERROR);
    return false;
  }
  bool copied = copy(destination, size, text_, pad);
  setErrorCodes(glCompletionCode, glReasonCode);
  if (!unlock()) {
    setErrorCodes(XKCC_FAILED, XKRC_UNEXPECTED_ERROR);
    return false;
  }
  return copied;
}

// Returns the number of characters used, blanks and sign included: "  -42x" gives 5 and sets
// number to -42. Without a digit it returns 0 and leaves number alone.
unsigned int FjoStr::copyOut(long& number) const {
  const char* t = text();
  unsigned int i = 0;
  while (WhiteSpace(t[i])) ++i;
  if (t[i] == '+' || t[i] == '-') ++i;
  unsigned int digits = i;
  while (std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  if (i == digits) return 0;
  number = std::atol(t);
  return i;
}

unsigned int FjoStr::cutOut(long& number) {
  unsigned int n = copyOut(number);
  if (n > 0) dropLeading(n);
  return n;
}

unsigned int FjoStr::copyOut(FjoStr& token, const char delimiter) const {
  return copyOut1(token, delimiter);
}

// Skips leading delimiters and counts them, but not the one that ends the token: ",,AB,C" yields
// "AB" and 4.
unsigned int FjoStr::copyOut1(FjoStr& token, const char delimiter) const {
  if (delimiter == '\0')
    FjoTrc::traceMessage("FjoString::copyOut/cutOut (information): null string delimiter is not advised");
  if (text_ == nullptr) return 0;
  unsigned int end = length(), lead = 0;
  while (lead < end && text_[lead] == delimiter) ++lead;
  unsigned int count = 0;
  while (lead + count < end && text_[lead + count] != delimiter) ++count;
  if (count == 0) return 0;
  FjoStr found = join(text_ + lead, count, nullptr, 0);
  // The token keeps its old text and receives only the codes, which tell this 0 from the one for
  // no token found.
  if (found.reasonCode() == XKRC_STORAGE_NOT_AVAILABLE) {
    token.takeErrorCodes(found);
    return 0;
  }
  token.swap(found);
  return lead + count;
}

unsigned int FjoStr::cutOut(FjoStr& token, const char delimiter) {
  unsigned int n = copyOut1(token, delimiter);
  if (n == 0) return 0;
  dropLeading(n);
  // Delimiters after the token go as well, so ",,AB,,C" returns 6 and leaves "C". Blanks stay in
  // place, and the next call skips them as leading ones.
  if (delimiter != ' ') n += stripLeading(delimiter);
  return n;
}
