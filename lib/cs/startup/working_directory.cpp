// The working-directory operation, exported and internal (they differ in report numbers only).
#include <unistd.h>

#include <cerrno>

#include "return_codes.h"
#include "startup.h"
#include "unexpected_rc_report.h"
#include "xk_config.h"

namespace {

constexpr uint16_t kComponent = 24;

xecReturnCode changeDirectory(uint16_t function, const char* directory, char* previous) {
  if (previous != nullptr && getcwd(previous, 1024) == nullptr) {
    if (errno != ENOENT) {
      xk::reportSystemCall(kComponent, function, 210, "getcwd", errno);
      return xecSTOP;
    }
    previous[0] = 0;
  }
  if (directory == nullptr) directory = XK_DATA_ROOT;
  if (directory[0] != 0 && chdir(directory) != 0) {
    xk::reportSystemCall(kComponent, function, 211, "chdir", errno);
    return xecSTOP;
  }
  return 0;
}

}  // namespace

extern "C" {

xecReturnCode SetWorkingDirectory(const char* directory, char* previous) {
  return changeDirectory(322, directory, previous);
}

xecReturnCode xcsSetWorkingDirectory(const char* directory, char* previous) {
  return changeDirectory(323, directory, previous);
}

}  // extern "C"
