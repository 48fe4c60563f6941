/* Platform stand-in of the queue manager: the file in which a server of the queue manager (the
 * command server) names its process, with the process's start time, so that a later process
 * with the same number is never taken for it. */
#ifndef XK_PLATFORM_QMGR_PID_FILE_H
#define XK_PLATFORM_QMGR_PID_FILE_H

#include <sys/types.h>

#include <string>

namespace xkqm {

// Writes "pid start-time" of this process into a new file at path (a stale one is replaced).
bool writePidFile(const std::string& path);
// The process the file names while that very process lives, else 0.
pid_t livePidOf(const std::string& path);

}  // namespace xkqm

#endif
