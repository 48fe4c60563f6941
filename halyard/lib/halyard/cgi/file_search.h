// Public to the gateway's front ends: the search for the gateway's template and ini files, and
// the preparation of the process environment.
#ifndef WZN_CGI_FILE_SEARCH_H
#define WZN_CGI_FILE_SEARCH_H

#include <string>

// The template directory of the language LANG names, without a trailing "/".
std::string languageTemplateDirectory();

// Looks for file along $variable, the program and data directories and the language template
// directory; 1 with the path that opened in out (size bytes), else 0.
int findfileinpath(const char* variable, const char* file, char* out, int size);

// The ":" that ends the entry starting at entry, or its NUL; a run of ":" becomes NULs up to
// its last one.
char* SearchEnv(char* entry);

// Sets PATH, the channel table and the conversion directory, then reads wzn.env; "WZN_PATH="
// when it asked for trace files in /tmp, else null. The work is done once per process; later
// calls return the first result.
char* initializeenv();

#endif
