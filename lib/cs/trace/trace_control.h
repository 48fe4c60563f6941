/* Internal header for every subsystem: the trace control segment, the trace lock and the
 * process's trace file.
 *
 * The trace commands switch tracing on and off by writing the control segment under the trace
 * lock; every process reads its slot and opens, closes or wraps its own trace file. All return
 * an internal return code; the file operations always return 0. */
#ifndef XK_CS_TRACE_CONTROL_H
#define XK_CS_TRACE_CONTROL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include "cs_types.h"
#include "trace.h"

XCS_BEGIN_C

/* Take and release the machine-wide trace lock (SEM_UNDO: a holder that dies releases it).
 * The take waits a bounded time and retries interrupted waits; failures give xecSTOP. */
xecReturnCode xtrGetTraceLock(void);
xecReturnCode xtrReleaseTraceLock(void);

/* Attach (once per process) and detach the control segment; a segment without the "XTTS"
 * eye-catcher is zeroed and stamped. */
xecReturnCode xtrAccessCtlMem(void);
xecReturnCode xtrReleaseCtlMem(void);
xecReturnCode xtrReportCtlMem(void);
xecReturnCode xtrAccessTraceControl(void);

/* xtrEstablishTraceStatus (trace.h) under its other name. */
xecReturnCode xtrForceEstablishTraceStatus(void);
xecReturnCode xtrSetUpTrace(void);

xecReturnCode xtrOpenTraceFile(void);
xecReturnCode xtrCloseTraceFile(void);
xecReturnCode xtrCheckTraceFile(void);
xecReturnCode xtrCopyTraceFile(void);

XCS_END_C

#ifdef __cplusplus
namespace xk {

// Appends one record to the trace file with a single writev. The descriptor is read and used
// under the shared side of the swap lock, so a concurrent close, reopen or wrap never leaves
// this write with a descriptor number that has been reused for another file.
void trace_file_append(const struct iovec* pieces, int count);

// True once opening the trace file has failed in this process: no later set-up opens one.
bool trace_open_has_failed();

// The trace file's name of this process, under the data root.
void trace_file_name(char* out, size_t size, unsigned long pid);

// Sets a thread's trace-on flag from the process's trace status. At start-up the caller
// passes its block, which the thread-block look-up does not give before the services are up.
void set_thread_trace_flag(XIHT* t);

}  // namespace xk
#endif

#endif
