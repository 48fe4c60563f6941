// Traced wrappers of directory, error-text, locale and system-log calls.
#include "libc_wrappers.h"

#include <errno.h>
#include <locale.h>
#include <stdarg.h>
#include <string.h>
#include <syslog.h>

#include "trace.h"

namespace {

// The directory trace shows absent pointers with a marker that cannot be a real address.
const void* shownPointer(const void* p) {
  return p != nullptr ? p : reinterpret_cast<const void*>(uintptr_t{0xdeadbeef});
}

// Copies text with its NUL when it fits; false otherwise.
bool copyIfFits(const char* text, char* buffer, int buflen) {
  size_t needed = strlen(text) + 1;
  if (buflen < 0 || needed > static_cast<size_t>(buflen)) return false;
  memcpy(buffer, text, needed);
  return true;
}

}  // namespace

extern "C" {

struct dirent* xcsReaddir(DIR* dirp, struct dirent* entry, struct dirent** result) {
  xk::FunctionTrace trace(xk::fn::xcsReaddir);
  xtr_parms("dirp(%p) entry(%p) result(%p)", shownPointer(dirp), shownPointer(entry),
            shownPointer(result));
  errno = 0;
  struct dirent* found = nullptr;
  if (dirp != nullptr) {
    // readdir is safe on a stream that no other thread reads; the entry is copied out so it
    // outlives the next read.
    struct dirent* next = readdir(dirp);
    if (next != nullptr && entry != nullptr) {
      memcpy(entry, next, sizeof *entry);
      found = entry;
    }
  }
  if (result != nullptr) *result = found;
  return found;
}

int xcsStrerror(int errnum, char* buffer, int buflen) {
  xk::FunctionTrace trace(xk::fn::xcsStrerror);
  xtr_parms("errnum(%d) buffer(%p) buflen(%d)", errnum, static_cast<void*>(buffer), buflen);
  errno = 0;
  if (buffer == nullptr || buflen <= 0) return 0;
  char text[256];
  const char* message = strerrordesc_np(errnum) != nullptr
                            ? strerror_r(errnum, text, sizeof text)
                            : "unknown value of errno";
  size_t n = strnlen(message, static_cast<size_t>(buflen) - 1);
  memcpy(buffer, message, n);
  buffer[n] = '\0';
  return 0;
}

int xcsSetlocale(int category, const char* locale, char* buffer, int buflen) {
  xk::FunctionTrace trace(xk::fn::xcsSetlocale);
  xtr_parms("category(%d) locale(%s) buffer(%p) buflen(%d)", category,
            locale != nullptr ? locale : "(nil)", static_cast<void*>(buffer), buflen);
  errno = 0;
  const char* name = setlocale(category, locale);
  if (name == nullptr || buffer == nullptr) return -1;
  return copyIfFits(name, buffer, buflen) ? 0 : -1;
}

int xcsOpenlog(const char* ident, int logopt, int facility, void* syslogdata) {
  xk::FunctionTrace trace(xk::fn::xcsOpenlog);
  xtr_parms("ident(%s) logopt(%d) facility(%d) syslogdata(%p)", ident != nullptr ? ident : "",
            logopt, facility, syslogdata);
  errno = 0;
  openlog(ident, logopt, facility);
  return 0;
}

int xcsSyslog(int priority, void* syslogdata, const char* format, ...) {
  xk::FunctionTrace trace(xk::fn::xcsSyslog);
  xtr_parms("priority(%d) syslogdata(%p) format(%s)", priority, syslogdata, format);
  errno = 0;
  va_list arguments;
  va_start(arguments, format);
  vsyslog(priority, format, arguments);
  va_end(arguments);
  return 0;
}

}  // extern "C"
