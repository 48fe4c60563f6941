/* Internal header of the common services: comparing names without regard to case. */
#ifndef XK_CS_STRINGS_NOCASE_H
#define XK_CS_STRINGS_NOCASE_H

#include <cctype>
#include <cstring>
#include <string>

namespace xk {

inline std::string upperCopy(const char* s) {
  std::string u(s);
  for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// strcmp of upper-case copies.
inline int compareUpper(const char* a, const char* b) {
  return std::strcmp(upperCopy(a).c_str(), upperCopy(b).c_str());
}

inline bool equalsNoCase(const char* a, const char* b) { return compareUpper(a, b) == 0; }

}  // namespace xk

#endif
