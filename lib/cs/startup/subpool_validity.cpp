// Whether a shared subpool found in shared memory is still valid, and the destruction of one
// that is not.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "holder_liveness.h"
#include "process_exec.h"
#include "return_codes.h"
#include "sleep.h"
#include "startup.h"
#include "subpool_open.h"
#include "subpool_users.h"
#include "subpools_lock.h"
#include "trace.h"

namespace xk {

uint32_t invalidSubpoolUserWaitMs = 1000;

namespace {

constexpr uint32_t kEndPollMs = 10;

// Real and effective user of a process from /proc/<pid>/status; false when unreadable.
bool processUsers(pid_t pid, uid_t* real, uid_t* effective) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "r");
  if (f == nullptr) {
    close(fd);
    return false;
  }
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long r = 0, e = 0;
    if (std::sscanf(line, "Uid: %lu %lu", &r, &e) == 2) {
      *real = uid_t(r);
      *effective = uid_t(e);
      found = true;
    }
  }
  std::fclose(f);
  return found;
}

// A user that may be killed: provably attached to this subpool's memory and of this user.
bool killable(const XIHQ* q, pid_t pid) {
  uid_t real = 0, effective = 0;
  return pid != xllOwnPid() && xstProcessAttached(pid, q->shmid) == 1 &&
         processUsers(pid, &real, &effective) && (real == geteuid() || effective == geteuid());
}

bool anyUserAlive(const XIHQ* q) {
  bool alive = false;
  eachConnector(q, [&](const HQC&, xihConnectorCell* cell, xihConnectorCell*) {
    alive = xihSubpoolUserAlive(q, pid_t(cell->pid)) != 0;
    return !alive;
  });
  return alive;
}

// Kills the users of a subpool whose creator died. False when a live user cannot be told
// apart from an unrelated process or belongs to another user: then nothing is killed.
bool killUsers(const XIHQ* q, std::vector<pid_t>& ending) {
  std::vector<pid_t> users;
  bool refused = false;
  eachConnector(q, [&](const HQC&, xihConnectorCell* cell, xihConnectorCell*) {
    pid_t pid = pid_t(cell->pid);
    if (pid == xllOwnPid() || !xihSubpoolUserAlive(q, pid)) return true;
    if (killable(q, pid))
      users.push_back(pid);
    else
      refused = true;
    return !refused;
  });
  if (refused) return false;
  for (pid_t pid : users)
    if (xcsKillProgram(&pid) == 0) ending.push_back(pid);
  return true;
}

}  // namespace

xecReturnCode validateSubpool(XIHQ* q, std::vector<pid_t>& ending) {
  xk::FunctionTrace trace(xk::fn::DestroyInvalidSubpool);
  const uint32_t kind = q->attributes & xcsIC_ATTR_KIND_MASK;
  const bool creatorAlive = xllHolderAlive(pid_t(q->creatorPid), q->creatorStartStamp, 0) != 0;
  bool valid = true;
  if (q->state != 2 && !creatorAlive)
    valid = false;  // its creator died while making it: it can never become ready
  else if (kind == xcsIC_ATTR_SHARED_NON_PERSISTENT)
    valid = creatorAlive;
  else if (kind == xcsIC_ATTR_SHARED_WHILE_USED)
    valid = anyUserAlive(q);
  if (valid) return trace.exit(0);
  // Only the creating user destroys an invalid subpool, and only once none of its users lives.
  if (geteuid() != q->creatorEuid) return trace.exit(xecI_S_FAIL);
  if (kind == xcsIC_ATTR_SHARED_NON_PERSISTENT) {
    if (!killUsers(q, ending)) return trace.exit(xecI_S_FAIL);
    if (!ending.empty()) return trace.exit(0);
  }
  DestroySharedSubpool(&q);
  return trace.exit(xecI_E_NO_SUCH_SUBPOOL);
}

xecReturnCode awaitEnd(const std::vector<pid_t>& ending) {
  xecReturnCode rc = ReleaseSubpoolsLock();
  if (rc != 0) return rc;
  for (pid_t pid : ending)
    for (uint32_t waited = 0; waited < invalidSubpoolUserWaitMs && xllHolderAlive(pid, 0, 0);
         waited += kEndPollMs)
      xcsUSleep(kEndPollMs * 1000);
  return GetSubpoolsLock();
}

}  // namespace xk

extern "C" xecReturnCode DestroyInvalidSubpool(struct XIHQ* q) {
  std::vector<pid_t> ending;
  xecReturnCode rc = xk::validateSubpool(q, ending);
  return ending.empty() ? rc : 0;
}
