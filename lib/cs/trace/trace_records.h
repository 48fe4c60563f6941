/* Private to the trace: shared state of the record writers. */
#ifndef XK_CS_TRACE_RECORDS_H
#define XK_CS_TRACE_RECORDS_H

#include <stdint.h>

namespace xk {

// The process id that records carry: set at trace start, from the control block or getpid.
uint32_t trace_process_id();
void set_trace_process_id(uint32_t pid);

// True when the process traces at all: a control block with a trace file open or the
// service trace switched on.
bool trace_active();

}  // namespace xk

#endif
