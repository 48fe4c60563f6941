/* Internal header of libxkmr: starting and stopping channels, for the operator commands, the
 * channel initiator and the channel-support code. */
#ifndef XK_REMOTE_CHANNEL_CONTROL_H
#define XK_REMOTE_CHANNEL_CONTROL_H

#include <stdint.h>
#include <sys/types.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;

/* Starts a channel; commandFlag is set when an operator command asks for it. */
xecReturnCode rrxStartChannel(const char* channelName, uint32_t commandFlag, struct RWRK* context);
/* Starts one agent of the channel: a thread of this process when threadFlag asks for one and
 * threads can be made, else the channel program. program must be null or empty. */
xecReturnCode rriStartChannel(const char* program, uint32_t threadFlag, const char* channelName,
                              pid_t* pid, struct RWRK* context);
/* Commits (commit 1) or backs out (0) a sending channel's batch left in doubt; nothing in
 * doubt is no error. Refused while an agent runs the channel. */
xecReturnCode rrxResolveChannel(const char* channelName, uint32_t commit, struct RWRK* context);
/* Pings a sending channel's partner: the request's first length bytes (its leading u32, which
 * is capped at what one segment carries) are sent and echoed into the reply, whose first word
 * becomes the echoed length. */
xecReturnCode rrxPingChannel(const char* channelName, uint8_t* request, uint8_t* reply,
                             struct RWRK* context);
/* Applies a stop mode (0-5) to one status entry "RSTE". */
xecReturnCode rriStopChannel(uint8_t* statusEntry, void* reserved, uint32_t mode,
                             struct RWRK* context);

XCS_END_C

#ifdef __cplusplus
#include <string>

namespace xk::control {

// The channel program's arguments as one block: NUL-separated, ended by two NULs.
std::string channelProgramArguments(const std::string& path, const char* channelName,
                                    bool startList, const char* qmgrName);

// Test hook: the answer that the next thread creation of rriStartChannel gets instead of its
// own (0: none).
void failNextThreadStartForTest(xecReturnCode answer);

}  // namespace xk::control
#endif

#endif
