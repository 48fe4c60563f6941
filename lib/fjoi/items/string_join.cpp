// Concatenation and the appending of numbers and bytes.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "fjo_items.h"
#include "fjo_storage.h"
#include "fjo_trace.h"
#include "xkrc.h"

namespace {

// Appended in place of a number that can't be formatted, while the call returns false.
const char kNotFormatted[] = "***";
constexpr unsigned int kLongestNumber = 20;  // a formatted double with its NUL

// A printf format with exactly one floating conversion (flags, width and precision allowed,
// no '*') and any number of "%%".
bool oneFloatingConversion(const char* format) {
  if (format == nullptr) return false;
  int conversions = 0;
  // "%8.2f%%" passes with one conversion. "%f %f" fails on the count, and "%d" and "%*f" fail
  // because a character outside the accepted sets stands where the conversion letter should be.
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (*++p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.')
      for (++p; std::isdigit(static_cast<unsigned char>(*p));) ++p;
    if (*p == 'l') ++p;
    // The end of the format needs its own test, since strchr also finds the terminator when asked
    // for NUL.
    if (*p == '\0' || std::strchr("fFeEgGaA", *p) == nullptr) return false;
    ++conversions;
  }
  return conversions == 1;
}

}  // namespace

// Base of the concatenations, substrings and token copies. There is no other failure signal than
// the codes in the returned string, so callers that must tell a failure from an empty result test
// its reason code.
FjoStr FjoStr::join(const char* first, unsigned int firstLength, const char* second,
                    unsigned int secondLength) {
  FjoStr joined;
  uint64_t total = uint64_t(firstLength) + secondLength;
  if (total == 0) return joined;
  const char* failure = "FjoString::concatenate (warning): storage not available";
  // Sizes are kept in 32 bits, so the text and its terminator together have to fit.
  if (total + 1 > UINT32_MAX) {
    FjoTrc::traceMessage(failure);
    joined.setErrorCodes(XKCC_WARNING, XKRC_STORAGE_NOT_AVAILABLE);
    return joined;
  }
  char* text = joined.allocateStorage(uint32_t(total + 1), failure, XKCC_WARNING);
  if (text == nullptr) return joined;
  if (firstLength > 0) std::memcpy(text, first, firstLength);
  if (secondLength > 0) std::memcpy(text + firstLength, second, secondLength);
  text[total] = '\0';
  joined.text_ = text;
  joined.size_ = uint32_t(total + 1);
  return joined;
}

FjoStr FjoStr::concatenate(const FjoStr& first, const FjoStr& second) const {
  return join(first.text(), first.length(), second.text(), second.length());
}

FjoStr FjoStr::operator+(const FjoStr& other) const { return concatenate(*this, other); }

FjoStr FjoStr::operator+(const char c) const {
  // Appending a NUL adds nothing, because it would only end the text where it already ends.
  return join(text(), length(), &c, c != '\0' ? 1 : 0);
}

FjoStr FjoStr::operator+(const char* text) const {
  return join(this->text(), length(), text, text != nullptr ? uint32_t(std::strlen(text)) : 0);
}

FjoStr FjoStr::operator+(const long number) const {
  // The longest 64-bit value, -9223372036854775808, has 20 characters and fits with its NUL.
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%ld", number);
  return join(text(), length(), digits, uint32_t(n));
}

FjoStr FjoStr::operator+(const double number) const {
  char digits[400];  // "%f" of the largest double has 316 characters
  int n = std::snprintf(digits, sizeof digits, "%f", number);
  return join(text(), length(), digits, n > 0 ? uint32_t(n) : 0);
}

// A concatenation that failed leaves this string as it was and reports its codes.
FjoStr& FjoStr::takeJoined(FjoStr&& joined) {
  if (joined.reasonCode() == XKRC_STORAGE_NOT_AVAILABLE) takeErrorCodes(joined);
  else swap(joined);
  return *this;
}

FjoStr& FjoStr::operator+=(const FjoStr& other) { return takeJoined(concatenate(*this, other)); }
FjoStr& FjoStr::operator+=(const char c) { return takeJoined(*this + c); }
FjoStr& FjoStr::operator+=(const char* text) { return takeJoined(*this + text); }

// Goes through pasteIn and append rather than join, so running out of storage is reported as a
// failure here, where the other += forms for text report a warning.
FjoStr& FjoStr::operator+=(const long number) {
  pasteIn(number);
  return *this;
}

// Bound by the 20-byte limit of pasteIn, unlike operator+: 1e11 formats to 19 characters and is
// appended, while 1e12 needs 20 and adds "***".
FjoStr& FjoStr::operator+=(const double number) {
  pasteIn(number, "%f");
  return *this;
}

bool FjoStr::pasteIn(const long number) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%ld", number);
  if (n <= 0) {
    append(kNotFormatted, 3, false);
    return false;
  }
  return append(digits, uint32_t(n), false);
}

bool FjoStr::pasteIn(const double number, const char* format) {
  char digits[kLongestNumber];
  // Stays negative when the format is refused, so that case takes the same path as a failed or
  // overlong conversion.
  int n = -1;
  // snprintf receives exactly one double, so a format that asks for anything else must never reach
  // it.
  if (oneFloatingConversion(format)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    n = std::snprintf(digits, sizeof digits, format, number);
#pragma GCC diagnostic pop
  }
  // A result of kLongestNumber characters or more was cut by snprintf to make room for the NUL,
  // and a cut number would be a wrong one.
  if (n <= 0 || unsigned(n) >= kLongestNumber) {
    append(kNotFormatted, 3, false);
    return false;
  }
  return append(digits, uint32_t(n), false);
}

// Adds to the present text and turns NULs into dots, so the 3 bytes A, NUL, B append "A.B". set
// keeps such a NUL, and the text then ends at it.
bool FjoStr::pasteIn(const void* data, const unsigned int length) {
  if (length == 0) return true;
  if (data == nullptr) {
    FjoTrc::traceMessage("FjoString::pasteIn (error): null pointer");
    setErrorCodes(XKCC_FAILED, XKRC_NULL_POINTER);
    return false;
  }
  if (!checkReadPointer(data, length)) return false;
  return append(static_cast<const char*>(data), length, true);
}

// New storage of exactly text + data + NUL; data may lie in this string's own storage.
bool FjoStr::append(const char* data, unsigned int length, bool dotsForNuls) {
  const char* failure = "FjoString::pasteIn (error): storage not available";
  // Only the text up to its terminator is carried over; spare storage behind it is dropped, since
  // size becomes the exact need.
  uint64_t textLength = this->length();
  uint64_t size = textLength + length + 1;
  if (size > UINT32_MAX) {
    FjoTrc::traceMessage(failure);
    setErrorCodes(XKCC_FAILED, XKRC_STORAGE_NOT_AVAILABLE);
    return false;
  }
  char* fresh = allocateStorage(uint32_t(size), failure, XKCC_FAILED);
  if (fresh == nullptr) return false;
  if (textLength > 0) std::memcpy(fresh, text_, textLength);
  for (unsigned int i = 0; i < length; ++i)
    fresh[textLength + i] = dotsForNuls && data[i] == '\0' ? '.' : data[i];
  fresh[size - 1] = '\0';
  // The old storage has to live until here, because data may point into it.
  fjo::release(text_);
  text_ = fresh;
  size_ = uint32_t(size);
  return true;
}
