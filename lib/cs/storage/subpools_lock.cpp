/*
 * Keeps the lock as a semaphore value, 0 for free and 1 for held. The set's id is looked up from
 * the key file on the first get and kept in CSCtrl for later calls. A release uses that stored id
 * without looking it up, so it must follow a successful get.
 */
#include "subpools_lock.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>

#include "cs_control.h"
#include "ftok.h"
#include "pvdr.h"
#include "return_codes.h"
#include "unexpected_rc_report.h"
#include "xk_config.h"

namespace {

constexpr char kKeyFile[] = XK_DATA_ROOT "/uyl.ini";
// Never world-writable: owner and group of the installation only.
constexpr int kSetMode = 0660;

}  // namespace

extern "C" {

xecReturnCode AccessSubpoolsLock(void) {
  key_t key = xcsFtok(kKeyFile, 'S');
  if (key == -1) {
    int error = errno;
    xcsDumpList* dump = nullptr;
    xcsBuildDumpPtr(&dump, 1, "Filename passed to xcsFtok", kKeyFile, sizeof kKeyFile);
    xk::reportSystemCallFailure(xk::fn::AccessSubpoolsLock, 210, "xcsFtok", error, uint32_t(error),
                                dump);
    return xecSTOP;
  }
  int id = semget(key, 2, IPC_CREAT | kSetMode);
  if (id == -1) {
    xk::reportSystemCall(xk::fn::AccessSubpoolsLock, 211, "semget", errno);
    return xecSTOP;
  }
  CSCtrl->xihSubpoolsLockId = uint32_t(id);
  return 0;
}

xecReturnCode GetSubpoolsLock(void) {
  if (CSCtrl->xihSubpoolsLockId == 0) {
    xecReturnCode rc = AccessSubpoolsLock();
    if (rc != 0) return rc;
  }
  // semop applies both operations as one: wait until the value is 0, then raise it to 1, so two
  // processes cannot both pass the wait. A second get by the holder waits too.
  sembuf lock[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
  while (semop(int(CSCtrl->xihSubpoolsLockId), lock, 2) != 0) {
    if (errno == EINTR) continue;
    xk::reportSystemCall(xk::fn::GetSubpoolsLock, 192, "semop", errno);
    return xecSTOP;
  }
  return 0;
}

xecReturnCode ReleaseSubpoolsLock(void) {
  sembuf unlock = {0, -1, SEM_UNDO};
  if (semop(int(CSCtrl->xihSubpoolsLockId), &unlock, 1) != 0) {
    xk::reportSystemCall(xk::fn::ReleaseSubpoolsLock, 200, "semop", errno);
    return xecSTOP;
  }
  return 0;
}

}  // extern "C"
