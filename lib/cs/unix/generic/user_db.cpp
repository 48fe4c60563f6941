// Traced reentrant look-ups of the group and user databases.
#include "user_db.h"

#include <errno.h>

#include "trace.h"

namespace {

constexpr uint16_t kComponent = 24;

// 0 when found, -1 when there is no such entry, else the error number.
int lookupResult(int error, const void* found) {
  if (error != 0) return error;
  return found != nullptr ? 0 : -1;
}

int setOrEnd(uint16_t function, const char* format, FILE* file, void (*call)()) {
  xk::FunctionTrace trace(kComponent, function);
  xtr_parms(format, static_cast<void*>(file));
  errno = 0;
  call();
  return errno != 0 ? -1 : 0;
}

}  // namespace

extern "C" {

int xcsSetgrent(FILE* grfp) { return setOrEnd(235, "grfp(%p)", grfp, setgrent); }

int xcsEndgrent(FILE* grfp) {
  setOrEnd(236, "grfp(%p)", grfp, endgrent);
  return 0;
}

int xcsSetpwent(FILE* pwfp) { return setOrEnd(239, "pwfp(%p)", pwfp, setpwent); }

int xcsEndpwent(FILE* pwfp) {
  setOrEnd(240, "pwfp(%p)", pwfp, endpwent);
  return 0;
}

struct group* xcsGetgrent(struct group* result, char* buffer, int buflen, FILE* grfp) {
  xk::FunctionTrace trace(kComponent, 254);
  xtr_parms("result(%p) buffer(%p) buflen(%d) grfp(%p)", static_cast<void*>(result),
            static_cast<void*>(buffer), buflen, static_cast<void*>(grfp));
  errno = 0;
  struct group* found = nullptr;
  if (buflen > 0) getgrent_r(result, buffer, static_cast<size_t>(buflen), &found);
  return found;
}

int xcsGetgrgid(gid_t gid, struct group* grp, char* buffer, size_t bufsize,
                struct group** result) {
  xk::FunctionTrace trace(kComponent, 237);
  xtr_parms("gid(%d) grp(%p) buffer(%p) bufsize(%d) result(%p)", static_cast<int>(gid),
            static_cast<void*>(grp), static_cast<void*>(buffer), static_cast<int>(bufsize),
            static_cast<void*>(result));
  errno = 0;
  int error = getgrgid_r(gid, grp, buffer, bufsize, result);
  return lookupResult(error, *result);
}

int xcsGetgrnam(const char* name, struct group* grp, char* buffer, size_t bufsize,
                struct group** result) {
  xk::FunctionTrace trace(kComponent, 238);
  xtr_parms("name(%s) grp(%p) buffer(%p) bufsize(%d) result(%p)", name, static_cast<void*>(grp),
            static_cast<void*>(buffer), static_cast<int>(bufsize), static_cast<void*>(result));
  errno = 0;
  int error = getgrnam_r(name, grp, buffer, bufsize, result);
  return lookupResult(error, *result);
}

int xcsGetpwuid(uid_t uid, struct passwd* pwd, char* buffer, size_t bufsize,
                struct passwd** result) {
  xk::FunctionTrace trace(kComponent, 241);
  xtr_parms("uid(%d) pwd(%p) buffer(%p) bufsize(%d) result(%p)", static_cast<int>(uid),
            static_cast<void*>(pwd), static_cast<void*>(buffer), static_cast<int>(bufsize),
            static_cast<void*>(result));
  errno = 0;
  int error = getpwuid_r(uid, pwd, buffer, bufsize, result);
  return lookupResult(error, *result);
}

int xcsGetpwnam(const char* name, struct passwd* pwd, char* buffer, size_t bufsize,
                struct passwd** result) {
  xk::FunctionTrace trace(kComponent, 242);
  xtr_parms("name(%s) pwd(%p) buffer(%p) bufsize(%d) result(%p)", name, static_cast<void*>(pwd),
            static_cast<void*>(buffer), static_cast<int>(bufsize), static_cast<void*>(result));
  errno = 0;
  int error = getpwnam_r(name, pwd, buffer, bufsize, result);
  return lookupResult(error, *result);
}

}  // extern "C"
