// Traced reentrant look-ups of the group and user databases.
#include "user_db.h"

#include <errno.h>

#include "trace.h"

namespace {

// 0 when found, -1 when there is no such entry, else the error number.
int lookupResult(int error, const void* found) {
  // The _r calls return their error number directly and report a missing entry as 0 with a null
  // result, so the error has to be tested first.
  if (error != 0) return error;
  return found != nullptr ? 0 : -1;
}

// The set and end calls return nothing, so errno, cleared just before the call, is the only sign
// of a failure. The format must take exactly one pointer.
int setOrEnd(xk::XkFunction function, const char* format, FILE* file, void (*call)()) {
  xk::FunctionTrace trace(function);
  xtr_parms(format, static_cast<void*>(file));
  errno = 0;
  call();
  return errno != 0 ? -1 : 0;
}

}  // namespace

extern "C" {

int xcsSetgrent(FILE* grfp) { return setOrEnd(xk::fn::xcsSetgrent, "grfp(%p)", grfp, setgrent); }

// Drops the helper's result: ending the scan reports 0 even when errno was set.
int xcsEndgrent(FILE* grfp) {
  setOrEnd(xk::fn::xcsEndgrent, "grfp(%p)", grfp, endgrent);
  return 0;
}

int xcsSetpwent(FILE* pwfp) { return setOrEnd(xk::fn::xcsSetpwent, "pwfp(%p)", pwfp, setpwent); }

int xcsEndpwent(FILE* pwfp) {
  setOrEnd(xk::fn::xcsEndpwent, "pwfp(%p)", pwfp, endpwent);
  return 0;
}

struct group* xcsGetgrent(struct group* result, char* buffer, int buflen, FILE* grfp) {
  xk::FunctionTrace trace(xk::fn::xcsGetgrent);
  xtr_parms("result(%p) buffer(%p) buflen(%d) grfp(%p)", static_cast<void*>(result),
            static_cast<void*>(buffer), buflen, static_cast<void*>(grfp));
  errno = 0;
  struct group* found = nullptr;
  // The length test also keeps a negative buflen from turning into a huge size_t. The end of the
  // database, an error and a buffer that is too small all come back as null. The scan position
  // belongs to the process, so concurrent callers share one pass over the groups.
  if (buflen > 0) getgrent_r(result, buffer, static_cast<size_t>(buflen), &found);
  return found;
}

// The strings of *grp point into buffer, so the buffer must live as long as the entry is used.
// result must not be null, since it is read after the call. A buffer that is too small gives
// ERANGE, not -1.
int xcsGetgrgid(gid_t gid, struct group* grp, char* buffer, size_t bufsize,
                struct group** result) {
  xk::FunctionTrace trace(xk::fn::xcsGetgrgid);
  xtr_parms("gid(%d) grp(%p) buffer(%p) bufsize(%d) result(%p)", static_cast<int>(gid),
            static_cast<void*>(grp), static_cast<void*>(buffer), static_cast<int>(bufsize),
            static_cast<void*>(result));
  errno = 0;
  int error = getgrgid_r(gid, grp, buffer, bufsize, result);
  return lookupResult(error, *result);
}

int xcsGetgrnam(const char* name, struct group* grp, char* buffer, size_t bufsize,
                struct group** result) {
  xk::FunctionTrace trace(xk::fn::xcsGetgrnam);
  xtr_parms("name(%s) grp(%p) buffer(%p) bufsize(%d) result(%p)", name, static_cast<void*>(grp),
            static_cast<void*>(buffer), static_cast<int>(bufsize), static_cast<void*>(result));
  errno = 0;
  int error = getgrnam_r(name, grp, buffer, bufsize, result);
  return lookupResult(error, *result);
}

// Follows the same contract as xcsGetgrgid. The casts to int affect only the trace, where uid
// 4294967294 shows as -2.
int xcsGetpwuid(uid_t uid, struct passwd* pwd, char* buffer, size_t bufsize,
                struct passwd** result) {
  xk::FunctionTrace trace(xk::fn::xcsGetpwuid);
  xtr_parms("uid(%d) pwd(%p) buffer(%p) bufsize(%d) result(%p)", static_cast<int>(uid),
            static_cast<void*>(pwd), static_cast<void*>(buffer), static_cast<int>(bufsize),
            static_cast<void*>(result));
  errno = 0;
  int error = getpwuid_r(uid, pwd, buffer, bufsize, result);
  return lookupResult(error, *result);
}

int xcsGetpwnam(const char* name, struct passwd* pwd, char* buffer, size_t bufsize,
                struct passwd** result) {
  xk::FunctionTrace trace(xk::fn::xcsGetpwnam);
  xtr_parms("name(%s) pwd(%p) buffer(%p) bufsize(%d) result(%p)", name, static_cast<void*>(pwd),
            static_cast<void*>(buffer), static_cast<int>(bufsize), static_cast<void*>(result));
  errno = 0;
  int error = getpwnam_r(name, pwd, buffer, bufsize, result);
  // The look-up's error travels in the return value, so callers need not read errno.
  return lookupResult(error, *result);
}

}  // extern "C"
