/*
 * Splits the text form of a parameter block into name and value pairs in one scan from left to
 * right.
 */
#include "block_text.h"

namespace wzn {

std::vector<BlockEntry> parseBlockText(std::string_view text) {
  std::vector<BlockEntry> entries;
  size_t at = 0;
  while (true) {
    while (at < text.size() && text[at] == ' ') ++at;
    size_t separator = text.find("=\"", at);
    if (separator == std::string_view::npos) break;
    BlockEntry entry{std::string(text.substr(at, separator - at)), {}};
    size_t in = separator + 2;
    bool closed = false;
    while (in < text.size() && !closed) {
      char c = text[in];
      // A backslash makes the next character plain data whatever it is, so an escaped quotation
      // mark doesn't close the value.
      if (c == '\\' && in + 1 < text.size()) {
        entry.value += text[in + 1];
        in += 2;
      } else if (c == '"') {
        closed = true;
        ++in;
      } else {
        entry.value += c;
        ++in;
      }
    }
    // The text ended inside a value: that entry is dropped, the earlier ones are kept.
    if (!closed) break;
    entries.push_back(std::move(entry));
    at = in;
  }
  return entries;
}

}  // namespace wzn
