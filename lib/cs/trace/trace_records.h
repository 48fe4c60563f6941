/* Private to the trace: shared state of the record writers. */
#ifndef XK_CS_TRACE_RECORDS_H
#define XK_CS_TRACE_RECORDS_H

#include <stdint.h>

namespace xk {

// The process id that records carry: set at trace start, from the control block or getpid.
uint32_t trace_process_id();
void set_trace_process_id(uint32_t pid);

}  // namespace xk

#endif
