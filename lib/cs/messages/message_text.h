/* Private to the message catalogue: editing a message text in the caller's buffer.
 *
 * Inserts, line controls, wrapping and section splitting all go through one insertion step
 * that keeps the text inside the buffer (its length minus one usable characters, always
 * terminated) and notes when something had to be cut. */
#ifndef XK_CS_MESSAGE_TEXT_H
#define XK_CS_MESSAGE_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"

namespace xk {

class MessageBuffer {
 public:
  MessageBuffer(char* buffer, size_t capacity) : b_(buffer), cap_(capacity) {}
  char* data() { return b_; }
  size_t capacity() const { return cap_; }
  size_t length() const;
  bool truncated() const { return truncated_; }
  void note_truncated() { truncated_ = true; }
  // Removes `remove` characters at pos and puts the string there; returns the position just
  // after what was inserted.
  size_t splice(size_t pos, size_t remove, const char* insert, size_t insertLength);
  size_t splice(size_t pos, size_t remove, const char* insert);

 private:
  char* b_;
  size_t cap_;
  bool truncated_ = false;
};

// Section separator of catalogue texts.
constexpr char kSectionSeparator = 0x14;

// %1-%8 replaced by the inserts; %6 is the caller's message identifier.
void replace_inserts(MessageBuffer& text, uint32_t messageId, const XMSA& inserts);
// The "&B ", "&N ", "&P " controls, and wrapping at 79 columns when asked for.
void format_message(MessageBuffer& text, bool wrap, bool doubleByte);
// Ends the message text at the first separator and the explanation at the second; the
// outputs point into the buffer, or at its terminating NUL when a section is absent.
void split_sections(MessageBuffer& text, bool trimLineEnds, char** explanation, char** response);

}  // namespace xk

#endif
