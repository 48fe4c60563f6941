/* Platform stand-in: the workload server process runxkwlm of one queue manager. */
#ifndef XK_PLATFORM_WORKLOAD_PROCESS_H
#define XK_PLATFORM_WORKLOAD_PROCESS_H

#include <string>

namespace xkwlm {

// Runs the workload server of the queue manager until it stops or the process is told to end
// (SIGTERM, SIGINT); the exit code.
int runWorkloadServer(const std::string& qmgr);

}  // namespace xkwlm

#endif
