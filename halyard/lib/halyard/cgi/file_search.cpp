/*
 * Looks for a named file through a list of directories and prepares the process environment.
 * findfileinpath joins an environment variable's directories with the program, data and language
 * directories, lets SearchEnv cut that copy into entries, and reports the first path fopen can
 * read. initializeenv sets variables with setenv and then reads wzn.env, which can switch on
 * tracing.
 */
#include "file_search.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "method_trace.h"
#include "xk_config.h"

namespace {
constexpr const char* kTemplateRoot = XK_INSTALL_ROOT "/html/wzngate/";
}

std::string languageTemplateDirectory() {
  const char* lang = getenv("LANG");
  if (!lang || strncmp(lang, "en", 2) == 0 || strncmp(lang, "En", 2) == 0 ||
      strcmp(lang, "C") == 0 || strcmp(lang, "POSIX") == 0)
    return std::string(kTemplateRoot) + "en_US";
  // The first five characters are used, and unless the language starts with p, j, k or z the
  // region is replaced by the language: "de_AT.UTF-8" becomes "de_AT", then "de_DE", while "pt_BR"
  // stays.
  std::string code = strcmp(lang, "zh") == 0 ? "zh_CN" : std::string(lang).substr(0, 5);
  if (code.size() == 5 && !strchr("pjkz", code[0])) {
    if (tolower(static_cast<unsigned char>(code[3])) != tolower(static_cast<unsigned char>(code[0])) ||
        tolower(static_cast<unsigned char>(code[4])) != tolower(static_cast<unsigned char>(code[1]))) {
      code[3] = static_cast<char>(toupper(static_cast<unsigned char>(code[0])));
      code[4] = static_cast<char>(toupper(static_cast<unsigned char>(code[1])));
    }
  }
  return kTemplateRoot + code;
}

char* SearchEnv(char* entry) {
  char* end = entry + strcspn(entry, ":");
  while (end[0] == ':' && end[1] == ':') *end++ = '\0';
  return end;
}

int findfileinpath(const char* variable, const char* file, char* out, int size) {
  wznxtr_text("Using path to find file:");
  wznxtr_text(file);
  // An unset variable ends the search with 0, without a look in the fixed directories; out is
  // written only on success.
  const char* path = getenv(variable);
  if (!path || size <= 0) return 0;
  std::string list = std::string(path) + ":" XK_BIN_DIR ":" XK_DATA_ROOT ":" +
                     languageTemplateDirectory();
  size_t fileLength = strlen(file);
  for (char* entry = list.data(); *entry;) {
    char* end = SearchEnv(entry);
    // Read before the next line writes a NUL over the ":" that shows another entry follows.
    bool last = *end == '\0';
    *end = '\0';
    size_t entryLength = strlen(entry);
    if (entryLength > 0) {
      // The 2 stands for the "/" and the NUL: 10 + 2 + 8 fits a size of 20. A path that does not
      // fit is not cut; the bare file name is tried instead.
      std::string candidate = entryLength + 2 + fileLength > size_t(size)
                                  ? std::string(file)
                                  : std::string(entry) + "/" + file;
      wznxtr_text(candidate.c_str());
      if (FILE* f = fopen(candidate.c_str(), "r")) {
        fclose(f);
        snprintf(out, size, "%s", candidate.c_str());
        return 1;
      }
    }
    if (last) break;
    entry = end + 1;
  }
  return 0;
}

namespace {

// Stops at the first line with WZN_PATH, so a WZN_TRACE line after it has no effect. Only the
// names are looked for; the values set are fixed.
char* readEnvironmentFile() {
  FILE* f = fopen(XK_DATA_ROOT "/wzn.env", "r");
  if (!f) return nullptr;
  char line[256];
  char* result = nullptr;
  while (!result && fgets(line, 255, f)) {
    line[strcspn(line, "\r\n")] = '\0';
    if (strstr(line, "WZN_TRACE")) setenv("WZN_TRACE", "ON", 1);
    if (strstr(line, "WZN_PATH")) {
      setenv("WZN_PATH", "/tmp", 1);
      result = const_cast<char*>("WZN_PATH=");
    }
  }
  fclose(f);
  return result;
}

char* prepareEnvironment() {
  const char* path = getenv("PATH");
  if (!path || !strstr(path, XK_DATA_ROOT)) {
    std::string extended = std::string(path ? path : "") + ":" XK_DATA_ROOT ":" XK_BIN_DIR ":";
    setenv("PATH", extended.c_str(), 1);
  }
  setenv("XKCHLLIB", XK_DATA_ROOT, 1);
  setenv("XKCHLTAB", "VDXCLCHL.TAB", 1);
  setenv("WZN_XLAT_PATH", XK_DATA_ROOT "/conv/table", 1);
  return readEnvironmentFile();
}

}  // namespace

char* initializeenv() {
  static char* const result = prepareEnvironment();
  return result;
}
