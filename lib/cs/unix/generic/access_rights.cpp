// Access to a file by the effective user's identity and the file's mode bits.
#include "access_rights.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace xk {

// Picks one permission triple for the effective user and tests the wanted rights against it. The
// first match decides: an owner refused by the owner bits gets no second chance through group or
// others.
bool processInGroup(gid_t group) {
  if (getegid() == group) return true;
  int n = getgroups(0, nullptr);
  while (n > 0) {
    // The spare slot absorbs one added group; more make the call fail and the loop ask for the
    // size again.
    std::vector<gid_t> groups(size_t(n) + 1);
    int got = getgroups(int(groups.size()), groups.data());
    if (got >= 0) {
      for (int i = 0; i < got; ++i)
        if (groups[size_t(i)] == group) return true;
      return false;
    }
    n = getgroups(0, nullptr);  // the list grew meanwhile
  }
  return false;
}

}  // namespace xk

extern "C" int xufCheckEffectiveRights(const char* path, uint32_t rights) {
  if (rights == 0) return access(path, F_OK);
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  uid_t euid = geteuid();
  if (euid == 0) return 0;
  unsigned triple;
  if (st.st_uid == euid) {
    triple = (st.st_mode >> 6) & 7;
  } else if (xk::processInGroup(st.st_gid)) {
    triple = (st.st_mode >> 3) & 7;
  } else {
    triple = st.st_mode & 7;
  }
  // Mode 0640 gives a group member triple 4: read (4) leaves 0 and passes, write (2) leaves 2 and
  // fails.
  return (rights & 7 & ~triple) == 0 ? 0 : -1;
}
