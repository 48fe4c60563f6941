/* Internal header for every subsystem: first-failure reports.
 *
 * An unexpected failure ends in one xcsPVDR call, which records it in the trace, the error log,
 * a report file and the system log, and always returns 0; the caller then returns its own
 * generic code. */
#ifndef XK_CS_PVDR_H
#define XK_CS_PVDR_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Text of the first comment of a report on a failed system call: error text, call name. */
#define XCS_SYSTEM_CALL_COMMENT "'%0.50s' from %0.20s."

typedef struct xcsDumpArea {
  const char* label;
  const void* address;
  uint32_t length;
} xcsDumpArea;

typedef struct xcsDumpList {
  uint32_t count; /* 1 to 11 */
  xcsDumpArea area[11];
} xcsDumpList;

XCS_EXPORT xecReturnCode xcsPVDR(uint16_t component, uint16_t function, uint32_t probe,
                                 xecReturnCode returnCode, XMSA inserts, xcsDumpList* dumpList,
                                 uint16_t flags);
XCS_EXPORT xecReturnCode xcsBuildDumpPtr(xcsDumpList** listAddress, uint32_t operation,
                                         const char* label, const void* address,
                                         uint16_t length);

XCS_END_C

#endif
