/* Internal header for every subsystem: traced wrappers of directory, error-text, locale and
 * system-log calls, safe on any thread. */
#ifndef XK_CS_LIBC_WRAPPERS_H
#define XK_CS_LIBC_WRAPPERS_H

#include <dirent.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Reads the next entry into *entry and stores it in *result: the entry, or null at the end,
 * on error or for a null directory. */
struct dirent* xcsReaddir(DIR* dirp, struct dirent* entry, struct dirent** result);

/* 0; the error text ("unknown value of errno" when there is none) cut to buflen with its NUL. */
int xcsStrerror(int errnum, char* buffer, int buflen);

/* 0 when the resulting locale name with its NUL fits the buffer (it is copied); -1 when it
 * does not fit or the call fails. */
int xcsSetlocale(int category, const char* locale, char* buffer, int buflen);

/* Always 0; syslogdata is only traced. */
int xcsOpenlog(const char* ident, int logopt, int facility, void* syslogdata);
int xcsSyslog(int priority, void* syslogdata, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

XCS_END_C

#endif
