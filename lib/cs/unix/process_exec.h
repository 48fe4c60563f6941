/* Internal header for every subsystem: starting programs and asking after processes.
 *
 * xcsExecProgram starts a program with an argument vector (never through a shell), optionally
 * in its own session with the SIGCHLD handler reaping it. The liveness tests serve every place
 * that takes over resources of dead processes. */
#ifndef XK_CS_PROCESS_EXEC_H
#define XK_CS_PROCESS_EXEC_H

#include <stdint.h>
#include <sys/types.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Execution flag: the niceness increment of the program (1 and 3: 0, 2: 1). */
enum { xcsEXEC_NORMAL = 1, xcsEXEC_LOWER = 2, xcsEXEC_NORMAL_2 = 3 };
/* Wait flag: 1 new session, reaped by the services; 2 stays in the caller's session, the
 * caller reaps it. */
enum { xcsEXEC_DETACHED = 1, xcsEXEC_CALLER_REAPS = 2 };
#define xcsEXEC_MAX_ARGUMENTS 127

/* arguments: NUL-ended strings ended by an empty one (null: no arguments); the first is the
 * program's argument zero. environment: null inherits. An exec that fails is reported here
 * (not found, access denied, or the system error) and the child is reaped. */
xecReturnCode xcsExecProgram(const char* path, uint16_t executionFlag,
                             const char* arguments, char* const* environment,
                             uint16_t waitFlag, uint32_t reserved, pid_t* pid);
xecReturnCode xcsKillProgram(const pid_t* pid);
void xprChildTermHandler(int32_t signal);
/* 0 when the process exists, else xecP_E_INVALID_PID. */
xecReturnCode xcsCheckProcess(pid_t pid);
/* 1 when the process exists, 0 when it does not. */
uint32_t xcsIsProcessAlive(pid_t pid);

XCS_END_C

#endif
