/*
 * Tests file names, object names and hex identifiers against fixed sets of ASCII characters, and
 * escapes text for HTML. The tests only answer yes or no; acting on the answer is up to the
 * caller.
 */
#include "safe_form.h"

#include <cstring>

namespace wzn {

namespace {
// Plain ranges keep the answer independent of the locale.
bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
}  // namespace

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isPlainFileName(std::string_view name, std::initializer_list<std::string_view> suffixes) {
  // Refuses "..", hidden files and a bare suffix such as ".htm". The loop below admits no slash,
  // so the name cannot lead into another directory.
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (!isAsciiAlnum(c) && std::string_view("._-").find(c) == std::string_view::npos) return false;
  for (std::string_view suffix : suffixes)
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
      return true;
  return false;
}

// An empty name passes; an underscore may stand inside a name but not at either end.
bool isObjectName(std::string_view name) {
  if (name.size() > 48) return false;
  for (char c : name)
    if (!isAsciiAlnum(c) && std::string_view("%/._").find(c) == std::string_view::npos) return false;
  return name.empty() || (name.front() != '_' && name.back() != '_');
}

bool isObjectNameKey(std::string_view key) {
  return key == "XKIGwQueueManager" || key == "XKIGwQueue" || key == "XKIGwReplyQueue";
}

bool isHexIdentifier(const char* text) {
  // 48 digits stand for 24 bytes.
  if (!text || strlen(text) != 48) return false;
  for (const char* c = text; *c; ++c)
    if (hexDigitValue(*c) < 0) return false;
  return true;
}

// Goes over the input once, so an added "&" is not escaped again: "<b>" becomes "&lt;b&gt;".
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace wzn
