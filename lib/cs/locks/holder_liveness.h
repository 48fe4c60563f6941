/* Internal header for every subsystem: whether the recorded holder of a lock still lives.
 *
 * A holder is a process id, the start time of that process (so that a reused id is not taken
 * for the holder) and a thread number inside it. */
#ifndef XK_CS_HOLDER_LIVENESS_H
#define XK_CS_HOLDER_LIVENESS_H

#include <stdint.h>
#include <sys/types.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Start time of the process in clock ticks after boot (field 22 of /proc/<pid>/stat); 0 when
 * the process cannot be read. */
uint64_t xllProcessStartTime(pid_t pid);
/* The calling process's id, kept so that the lock fast paths make no system call for it. */
pid_t xllOwnPid(void);
/* Start time of the calling process, read once per process. */
uint64_t xllOwnStartTime(void);
/* The 32-bit stamp of a start time that lock records keep: its low bits, never 0. */
uint32_t xllStartStamp(uint64_t startTime);
/* 1 while the holder lives: the process exists and has not ended, its start stamp matches
 * (when one was recorded, i.e. not 0) and, for the calling process itself, the thread number
 * is in the thread list (thread 0 names no thread). */
uint32_t xllHolderAlive(pid_t pid, uint32_t startStamp, uint32_t thread);

XCS_END_C

#endif
