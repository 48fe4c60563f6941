/* Platform stand-in of the queue manager: the lock that the repository process runxkrep holds
 * on a file in the queue manager's directory for as long as it lives, so that only one runs
 * per queue manager and the stop command can tell whether one runs and when it has ended. */
#ifndef XK_PLATFORM_QMGR_REPOSITORY_LOCK_H
#define XK_PLATFORM_QMGR_REPOSITORY_LOCK_H

#include <sys/types.h>

#include <string>

namespace xkqm {

// Takes the lock for this process (it goes with the process, however it ends); false when
// another process holds it or the file cannot be opened.
bool lockRepository(const std::string& qmgr);
// The process that holds the lock, or 0 when none does.
pid_t repositoryHolder(const std::string& qmgr);
// Whether a repository process ever ran for the queue manager (its lock file is there): only
// then can the queue manager have a cluster cache.
bool repositoryEverRan(const std::string& qmgr);

}  // namespace xkqm

#endif
