// Public to the gateway's programs and plug-ins: what every front end does alike around the
// kernel: the names of the server context, the limit on a form body, the AUTH_PASS setting and
// the pages of requests that are refused before the gateway sees them.
#ifndef WZN_FRONT_REQUEST_FRONT_H
#define WZN_FRONT_REQUEST_FRONT_H

class WebInterface;

// The CGI variables that make up the server context of a request, in the order sent.
constexpr int kContextNameCount = 31;
extern const char* const ContextName[kContextNameCount];

namespace wzn {

// A larger body is refused with a page and nothing is put: the whole body is held in memory
// and sent as one message.
constexpr long kMaxBodyLength = 1L << 20;

// The body length a server announced (decimal text as atoi reads it); a negative one counts
// as 0.
long announcedLength(const char* text);

// The page of a body above kMaxBodyLength.
void writeBodyRefusal(WebInterface& wi, long announced);

// True when wzn.ini (and no form or user ini file) sets XKIGwPassAuth to YES: only then does
// the password of the request's user reach the back-end.
bool passAuthAllowed(const WebInterface& wi);

// A password entry of the server context, whose value is never traced.
bool isPasswordName(const char* name);

// For the CGI programs: writes the page of a request that is not a URL-encoded form post to
// standard output and returns true; false when the request may go on.
bool rejectNonFormPost();

}  // namespace wzn

#endif
