// Start and end of tracing in a process: reset of the trace state, the start record and the
// build and program texts that open every trace.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "build_info.h"
#include "cs_control.h"
#include "process_query.h"
#include "pvdr.h"
#include "thread_block.h"
#include "trace.h"
#include "trace_control.h"
#include "trace_layouts.h"
#include "trace_records.h"

namespace {

// Brings tracing up and down around the process's control block. xtrInitialize clears the block's
// trace fields, then sets the process id and establishes the trace status before it writes any
// record, since trchkgt drops records while no file is open. Without a control block the status
// steps are skipped and the thread number stays 0. xtrTerminate releases the control memory, then
// closes the file.
void reset_trace_state(CSCtrlBlock* c) {
  c->xihTraceStarted = 1;
  c->xihTraceLockId = -1;
  c->xihTraceSegmentId = -1;
  c->xihTraceSegment = nullptr;
  c->xihTraceFile[0] = '\0';
  __atomic_store_n(&c->xihTraceFd, -1, __ATOMIC_RELEASE);
  c->xihTraceClassMask = 0;
  c->xihTraceMaxSize = 0;
  c->xihTraceWrapSeen = 0;
  c->xihTraceSlot = 0;
}

}  // namespace

extern "C" {

xecReturnCode xtrInitialize(void) {
  CSCtrlBlock* c = CSCtrl;
  if (c != nullptr) reset_trace_state(c);
  xk::set_trace_process_id(c != nullptr ? c->xihPid : uint32_t(getpid()));
  xfdPrepareReports();
  uint32_t tid = 0;
  if (c != nullptr) {
    XIHT* t = xihQueryThreadEntry();
    if (t != nullptr) tid = t->xihTid;
    xtrEstablishTraceStatus();
    xk::set_thread_trace_flag(t);
  }
  // Type 0x15, component 5 and function 0x1000 make the type word 0x15051000.
  trchkgt(xtrHOOK_ENTRY(xtrTYPE_START), 5u << 16 | 0x1000, 0, xk::trace_process_id(), tid, 0);
  char text[96];
  snprintf(text, sizeof text, "BuildDate %s RunDate %ld", xk::kBuildDate, (long)time(nullptr));
  xtr_text(text);
  char program[33];
  if (xihQueryProgramName(program, sizeof program) >= 0) {
    // Ends the name at 32 characters at the latest, whatever the query left in the last byte.
    program[sizeof program - 1] = '\0';
    snprintf(text, sizeof text, "Program Name: %s", program);
    xtr_text(text);
  }
  return 0;
}

xecReturnCode xtrTerminate(void) {
  xtrReleaseCtlMem();
  xtrCloseTraceFile();
  return 0;
}

}  // extern "C"
