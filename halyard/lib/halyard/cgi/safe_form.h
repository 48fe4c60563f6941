// Internal header of the gateway kernel: the checks a value from a form passes before the kernel
// uses it as a file name, an object name or HTML text.
#ifndef WZN_CGI_SAFE_FORM_H
#define WZN_CGI_SAFE_FORM_H

#include <string>
#include <string_view>

namespace wzn {

// A bare file name: letters, digits and "._-", no leading dot, ending in one of the suffixes
// (each like ".ini").
bool isPlainFileName(std::string_view name, std::initializer_list<std::string_view> suffixes);

// A queue or queue-manager name: at most 48 of letters, digits and "%/._", neither beginning nor
// ending with "_". The empty name (the default queue manager) passes.
bool isObjectName(std::string_view name);

// The keys whose values name a queue or a queue manager.
bool isObjectNameKey(std::string_view key);

// Exactly 48 hexadecimal digits: a session or correlation identifier.
bool isHexIdentifier(const char* text);

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
int hexDigitValue(char c);

// The text with & < > " ' as character references.
std::string htmlEscape(std::string_view text);

}  // namespace wzn

#endif
