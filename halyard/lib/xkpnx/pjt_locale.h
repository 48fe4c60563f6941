// Internal header of the gateway's services layer: locale names as the environment gives them.
// The layer never sets the process's locale: a plug-in shares it with its web server.
#ifndef WZN_PJT_LOCALE_H
#define WZN_PJT_LOCALE_H

#include <cstdint>
#include <string>
#include <vector>

namespace pjt {

// The name setlocale(category, "") would take from the environment (LC_ALL, then the
// category's variable, then LANG, else "C"), or "" when no such locale is installed (setlocale
// would then fail). category is LC_CTYPE or LC_MESSAGES.
std::string environmentLocale(int category);

// The code-set name of the environment's character locale ("88591" unless the table knows it).
std::string pjtGetCodeset();

// The system CCSID of that code set; traced.
int32_t ObtainSystemCP();

// The catalogue files that catopen would try for a bare name under NLSPATH and the
// environment's messages locale, in order.
std::vector<std::string> nlsPathCandidates(const char* name);

}  // namespace pjt

#endif
