// The working-directory operation, exported and internal (they differ in report numbers only).
#include <unistd.h>

#include <cerrno>

#include "return_codes.h"
#include "startup.h"
#include "unexpected_rc_report.h"
#include "xk_config.h"

namespace {

// previous, when given, must hold 1024 bytes and is filled before the change, so it names the old
// directory even if chdir fails.
xecReturnCode changeDirectory(xk::XkFunction function, const char* directory, char* previous) {
  if (previous != nullptr && getcwd(previous, 1024) == nullptr) {
    // ENOENT means the current directory has been removed: previous becomes empty and the change
    // still goes ahead.
    if (errno != ENOENT) {
      xk::reportSystemCall(function, 210, "getcwd", errno);
      return xecSTOP;
    }
    previous[0] = 0;
  }
  if (directory == nullptr) directory = XK_DATA_ROOT;
  // An empty directory leaves the process where it is; null has become XK_DATA_ROOT.
  if (directory[0] != 0 && chdir(directory) != 0) {
    xk::reportSystemCall(function, 211, "chdir", errno);
    return xecSTOP;
  }
  return 0;
}

}  // namespace

extern "C" {

xecReturnCode SetWorkingDirectory(const char* directory, char* previous) {
  return changeDirectory(xk::fn::SetWorkingDirectory, directory, previous);
}

xecReturnCode xcsSetWorkingDirectory(const char* directory, char* previous) {
  return changeDirectory(xk::fn::xcsSetWorkingDirectory, directory, previous);
}

}  // extern "C"
