// Failure reports and directory modes shared by the directory and tree helpers.
#include "zu_reports.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "name_tables.h"
#include "qm_details.h"
#include "xk_config.h"

// Reports failed system calls and sets directory modes, with both functions keeping errno intact
// across their own later calls so that the caller can still read the failure.
xecReturnCode zutReportOSError(xk::XkFunction function, const char* call, xecReturnCode rc) {
  int error = errno;
  char unknown[XTR_UNKNOWN_NAME_SIZE];
  const char* name = xtr_fname(function.component, function.number, unknown);
  zutPVDROnOSError(error, function.component, function.number, 0, name, call);
  errno = error;
  return rc;
}

int zutSetDirectoryMode(const char* path, mode_t mode, bool adminGroup) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = 0;
  if (adminGroup) {
    // The owner id -1 leaves the owner unchanged.
    if (const group* g = getgrnam(XK_ADMIN_GROUP)) rc = fchown(fd, uid_t(-1), g->gr_gid);
  }
  // Skipped when the group change failed, so the mode then stays as it was.
  if (rc == 0) rc = fchmod(fd, mode);
  int error = errno;
  close(fd);
  errno = error;
  return rc;
}
