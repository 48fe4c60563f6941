/* The sample back-end's reply pages, written into a buffer of fixed size that they never
 * outgrow. */
#ifndef WZNSAMP2_PAGE_H
#define WZNSAMP2_PAGE_H

#include <stddef.h>

#include "sessions.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ERROR_NO_MORE_SESSIONS 1
#define ERROR_SESSION_GONE 2

/* Set while every request has carried the server context of a CGI web server. */
extern int cgiFlag;

/* The session page into buffer (size bytes); its length. Names and values are HTML-escaped;
 * pairs that do not fit are left out, and a line of the page says how many. */
size_t BuildHTTP(const SessionRecord* session, char* buffer, size_t size);
/* The message page of a request without a session. */
size_t BuildHTTPErrorMessage(char* buffer, size_t size, int kind);

#ifdef __cplusplus
}
#endif

#endif
