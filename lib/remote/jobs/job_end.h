// Internal to the jobs room: the orderly end of a channel process that job control asks for.
#ifndef XK_REMOTE_JOB_END_H
#define XK_REMOTE_JOB_END_H

namespace xk::jobs {

// Releases the process's status entries and removes its socket file, then ends the process
// at once: no exit handler or destructor runs under the channel threads still working.
[[noreturn]] void endProcessInOrder(int exitCode);

}  // namespace xk::jobs

#endif
