/* Internal header for every subsystem: first-failure reports.
 *
 * An unexpected failure ends in one xcsPVDR call, which records it in the trace, the error log,
 * a report file and the system log, and always returns 0; the caller then returns its own
 * generic code. */
#ifndef XK_CS_PVDR_H
#define XK_CS_PVDR_H

#include <stdint.h>

#include "cs_types.h"
#include "function_ids.h"

XCS_BEGIN_C

/* Text of the first comment of a report on a failed system call: error text, call name. */
#define XCS_SYSTEM_CALL_COMMENT "'%0.50s' from %0.20s."

#define xcsDUMP_AREAS 11

typedef struct xcsDumpArea {
  const char* label; /* may be null */
  const void* address;
  uint32_t length;
} xcsDumpArea;

typedef struct xcsDumpList {
  uint32_t count; /* 1 to 11 */
  xcsDumpArea area[xcsDUMP_AREAS];
} xcsDumpList;

/* Operations of xcsBuildDumpPtr. */
enum { xcsDUMP_FREE = 0, xcsDUMP_NEW = 1, xcsDUMP_ADD = 2 };

xecReturnCode xcsPVDR(uint16_t component, uint16_t function, uint32_t probe,
                      xecReturnCode returnCode, XMSA inserts, xcsDumpList* dumpList,
                      uint16_t flags);
xecReturnCode xcsBuildDumpPtr(xcsDumpList** listAddress, uint32_t operation,
                              const char* label, const void* address,
                              uint16_t length);
/* Report for code without a function identifier: component and function come from the newest
 * trace-history entry of the thread. Pairs of (const void* address, unsigned length) follow,
 * ended by a null address. inserts may be null. */
xecReturnCode xcsPVDRS(uint32_t probe, xecReturnCode returnCode, const XMSA* inserts,
                       ...);
/* Report a failed assertion (xecSTOP_ALL) and abort. */
void xcsAssertFailed(const char* expression, uint32_t line, const char* file)
    __attribute__((noreturn));
/* Report a failed assertion (XKRC_UNEXPECTED_ERROR) and return 2195. */
uint32_t xcsAssertCFailed(const char* expression, uint32_t line, const char* file);
/* The system-log line "PVDR record created in <path>"; 0. */
xecReturnCode xcsReportError(uint16_t component, uint16_t function, uint32_t probe,
                             const char* path, uint16_t flags);

/* Report from a fatal-signal handler: the trace event, the report file and, for xecSTOP, the
 * two error-log entries, whose texts (like the probe description) were fetched when reports
 * were prepared; no catalogue, system log, allocation or stdio. The areas stay the caller's.
 * Returns 0. */
xecReturnCode xcsPVDRFromSignal(uint16_t component, uint16_t function, uint32_t probe,
                                xecReturnCode returnCode, XMSA inserts, const xcsDumpArea* areas,
                                uint32_t count);

/* 1 while the calling thread is writing a report (reports and trace set-up are not started
 * again inside one). */
uint32_t xfdReportInProgress(void);

/* Start-up preparation of the report path: keeps a spare descriptor, so that a report in a
 * process that ran out of descriptors can still open its file, and captures the time zone and
 * program name for the signal path. Safe to call more than once. */
void xfdPrepareReports(void);

XCS_END_C

#ifdef __cplusplus
// The report of a function named by its constant.
inline xecReturnCode xcsPVDR(xk::XkFunction function, uint32_t probe, xecReturnCode returnCode,
                             XMSA inserts, xcsDumpList* dumpList, uint16_t flags) {
  return xcsPVDR(function.component, function.number, probe, returnCode, inserts, dumpList, flags);
}
#endif

#endif
