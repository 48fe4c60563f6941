// The processes of tests between real queue managers: a queue manager's daemon, a program of
// the system run as a child of the test on one queue manager's definition file, a listener
// known to listen, and the end of each.
#ifndef XK_TESTS_REMOTE_RELIABILITY_PROCESS_FIXTURE_H
#define XK_TESTS_REMOTE_RELIABILITY_PROCESS_FIXTURE_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace xk::test {

// Whether a socket listens on the loopback port, as the kernel's table tells (a probing
// connection would reach the listener as a channel).
bool listening(int port);
void killAndReap(pid_t& pid);
// Runs a program of the build (argv[0]) with the queue manager's definition file.
pid_t spawn(const std::vector<std::string>& argv, const std::string& qmgr);
// Starts the queue manager; its daemon's pid, or -1 after a failure.
pid_t startQmgr(const std::string& name);
// The queue manager's listener on the port (0: a free one, which *port then holds), started
// until it listens; -1 when it does not.
pid_t startListener(const std::string& qmgr, int* port);
// Puts persistent messages, outside any unit of work, to the queue (no queue manager named)
// through the queue manager's put path: where each went (the queue manager it resolved to, or
// "rc REASON").
std::vector<std::string> putPersistent(const std::string& qmgr, const std::string& queue,
                                       const std::vector<std::string>& texts);
// The messages on a queue of a running queue manager, without removing them.
std::vector<std::string> browseQueue(const std::string& qmgr, const std::string& queue);

}  // namespace xk::test

#endif
