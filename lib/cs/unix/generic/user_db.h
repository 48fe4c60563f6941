/* Internal header for every subsystem: traced reentrant look-ups of users and groups.
 *
 * The by-id and by-name calls return 0 when found, -1 when there is no such entry, else the
 * error number. The file arguments are only traced. */
#ifndef XK_CS_USER_DB_H
#define XK_CS_USER_DB_H

#include <grp.h>
#include <pwd.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include "cs_types.h"

XCS_BEGIN_C

int xcsSetgrent(FILE* grfp);                 /* 0, or -1 when errno was set */
struct group* xcsGetgrent(struct group* result, char* buffer, int buflen,
                          FILE* grfp);        /* null at the end or on error */
int xcsEndgrent(FILE* grfp);                 /* 0 */
int xcsGetgrgid(gid_t gid, struct group* grp, char* buffer, size_t bufsize,
                struct group** result);
int xcsGetgrnam(const char* name, struct group* grp, char* buffer, size_t bufsize,
                struct group** result);

int xcsSetpwent(FILE* pwfp);                 /* 0, or -1 when errno was set */
int xcsEndpwent(FILE* pwfp);                 /* 0 */
int xcsGetpwuid(uid_t uid, struct passwd* pwd, char* buffer, size_t bufsize,
                struct passwd** result);
int xcsGetpwnam(const char* name, struct passwd* pwd, char* buffer, size_t bufsize,
                struct passwd** result);

XCS_END_C

#endif
