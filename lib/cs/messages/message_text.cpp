/*
 * Turns a raw catalogue text into finished sections, in place. Inserts have to be expanded before
 * wrapping, since their length decides where lines break. Splitting comes last, because it writes
 * NULs over the separators and the other passes stop at the first NUL. The scanning passes go on
 * from the position splice returns, so text just inserted is not scanned again and a cut text ends
 * the scan at its terminator. The passes share the buffer and its truncated flag, which is never
 * cleared here.
 */
#include "message_text.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace xk {
namespace {

constexpr int kWrapColumn = 79;

size_t char_length(const char* p, size_t rest) {
  mbstate_t state = {};
  size_t n = mbrlen(p, rest, &state);
  // NUL, invalid and incomplete sequences count as one byte, so a scan moves forward even over
  // bytes that do not fit the locale.
  return n == 0 || n == size_t(-1) || n == size_t(-2) ? 1 : n;
}

// Makes the section ending at `end` finish with one line end (or none when trimming);
// returns the section end's new position.
size_t settle_line_end(MessageBuffer& text, size_t end, bool trim) {
  char* b = text.data();
  bool has = end > 0 && b[end - 1] == '\n';
  if (trim && has) {
    text.splice(end - 1, 1, "");
    return end - 1;
  }
  if (!trim && !has) return text.splice(end, 0, "\n");
  return end;
}

}  // namespace

size_t MessageBuffer::length() const { return strlen(b_); }

size_t MessageBuffer::splice(size_t pos, size_t remove, const char* insert) {
  return splice(pos, remove, insert, strlen(insert));
}

// The text must already be terminated, and insert must not point into this buffer, whose tail
// moves before the copy. With capacity 10 and text "abcdefgh", splice(2, 1, "XYZ") can keep only 4
// of the 5 tail characters: the result is "abXYZdefg", the return value 5.
size_t MessageBuffer::splice(size_t pos, size_t remove, const char* insert, size_t insertLength) {
  if (cap_ == 0) return 0;
  size_t usable = cap_ - 1, len = strlen(b_);
  if (pos > len) pos = len;
  if (remove > len - pos) remove = len - pos;
  size_t tail = len - pos - remove;
  // The insert alone overruns the buffer: its end is cut and the whole tail goes. pos is at most
  // len here, so the subtraction cannot wrap.
  if (pos + insertLength > usable) {
    insertLength = usable - pos;
    tail = 0;
    truncated_ = true;
  } else if (pos + insertLength + tail > usable) {
    tail = usable - pos - insertLength;
    truncated_ = true;
  }
  memmove(b_ + pos + insertLength, b_ + pos + remove, tail);
  memcpy(b_ + pos, insert, insertLength);
  b_[pos + insertLength + tail] = '\0';
  return pos + insertLength;
}

void replace_inserts(MessageBuffer& text, uint32_t messageId, const XMSA& inserts) {
  for (size_t i = 0; text.data()[i] != '\0';) {
    const char* b = text.data();
    if (b[i] != '%' || b[i + 1] < '1' || b[i + 1] > '8') {
      ++i;
      continue;
    }
    char number[24];
    const char* value = number;
    switch (b[i + 1]) {
      case '1': snprintf(number, sizeof number, "%ld", (long)inserts.arith1); break;
      case '2': snprintf(number, sizeof number, "%ld", (long)inserts.arith2); break;
      case '3': value = inserts.comment1; break;
      case '4': value = inserts.comment2; break;
      case '5': value = inserts.comment3; break;
      case '6': snprintf(number, sizeof number, "%lX", (unsigned long)messageId); break;
      case '7': snprintf(number, sizeof number, "%lX", (unsigned long)inserts.arith1); break;
      default: snprintf(number, sizeof number, "%lX", (unsigned long)inserts.arith2); break;
    }
    // Going on after the value keeps a "%1" inside a caller's string literal.
    i = text.splice(i, 2, value != nullptr ? value : "");
  }
}

void format_message(MessageBuffer& text, bool wrap, bool doubleByte) {
  size_t i = 0, candidate = 0;
  bool haveCandidate = false, candidateIsBlank = true, indent = false, previousDouble = false;
  int column = 0;
  while (text.data()[i] != '\0') {
    char* b = text.data();
    char c = b[i];
    if (c == kSectionSeparator || c == '\n') {
      column = 0;
      haveCandidate = false;
      if (c == kSectionSeparator) indent = false;
      previousDouble = false;
      ++i;
      continue;
    }
    if (c == '&' && (b[i + 1] == 'B' || b[i + 1] == 'N' || b[i + 1] == 'P') && b[i + 2] == ' ') {
      // Only &B indents continuation lines; this lasts until the next control or separator, across
      // plain line ends.
      indent = b[i + 1] == 'B';
      i = text.splice(i, 3, b[i + 1] == 'P' ? "\n\n" : "\n");
      column = 0;
      haveCandidate = false;
      previousDouble = false;
      continue;
    }
    size_t n = char_length(b + i, strlen(b + i));
    bool isDouble = doubleByte && n > 1;
    if (doubleByte && c == ' ' && previousDouble && char_length(b + i + 1, strlen(b + i + 1)) > 1) {
      text.splice(i, 1, "");  // no blank between two double-byte characters
      continue;
    }
    ++column;
    // Column 80 sends the scan back to the last break point, and the characters after it are
    // counted again on the new line. A word with no break point before it stays whole and overruns
    // the margin.
    if (column > kWrapColumn && haveCandidate) {
      const char* lineEnd = indent ? "\n  " : "\n";
      i = text.splice(candidate, candidateIsBlank ? 1 : 0, lineEnd);
      column = indent ? 2 : 0;
      haveCandidate = false;
      previousDouble = false;
      continue;
    }
    if (wrap && (c == ' ' || isDouble)) {
      candidate = i;
      candidateIsBlank = c == ' ';
      haveCandidate = true;
    }
    previousDouble = isDouble;
    i += n;
  }
}

void split_sections(MessageBuffer& text, bool trimLineEnds, char** explanation, char** response) {
  char* first = strchr(text.data(), kSectionSeparator);
  // A separator at offset 0 or 1 does not split the text.
  if (first == nullptr || first - text.data() < 2) {
    size_t end = settle_line_end(text, text.length(), trimLineEnds);
    *explanation = *response = text.data() + end;
    return;
  }
  // Line ends first, while the text is still one string; then the separators become ends.
  size_t sep1 = settle_line_end(text, size_t(first - text.data()), trimLineEnds);
  char* second = text.data()[sep1] == kSectionSeparator
                     ? strchr(text.data() + sep1 + 1, kSectionSeparator)
                     : nullptr;
  size_t sep2 = second != nullptr ? settle_line_end(text, size_t(second - text.data()), trimLineEnds)
                                  : 0;
  size_t end = settle_line_end(text, text.length(), trimLineEnds);
  char* b = text.data();
  // Adding a line end to a full buffer can push the separator out, so it is checked again before
  // being overwritten.
  if (b[sep1] != kSectionSeparator) {  // cut off by truncation
    *explanation = *response = b + text.length();
    return;
  }
  b[sep1] = '\0';
  *explanation = b + sep1 + 1;
  if (second != nullptr && b[sep2] == kSectionSeparator) {
    b[sep2] = '\0';
    *response = b + sep2 + 1;
  } else {
    *response = b + end;
  }
}

}  // namespace xk
