// Function entry and exit hooks, and the hand-over of trace events to a loaded service
// module's trace routine.
//
// Whether or not tracing is on, the hooks keep the calling thread's function stack and trace
// history, which first-failure reports print. With tracing off that is all they do: one
// thread-local load, the two updates and a flag test. A thread's block stays allocated while
// its thread runs, also after the services ended (they mark it and make it anew on the next
// start), so the updates need no test of the services; writing a trace record does.
#include <stdarg.h>
#include <stdio.h>

#include "cs_control.h"
#include "name_tables.h"
#include "pvdr.h"
#include "return_codes.h"
#include "system_call_report.h"
#include "thread_block.h"
#include "trace.h"
#include "trace_control.h"
#include "trace_layouts.h"
#include "trace_records.h"

namespace {

void remember(XIHT* t, uint32_t word) {
  if (t->xihHistoryIndex >= XIHT_HISTORY_SLOTS) t->xihHistoryIndex = 0;
  t->xihTraceHistory[t->xihHistoryIndex++] = word;
}

// What the service trace said: true when the caller writes no record of its own.
bool service_took_event(XIHT* t, uint16_t component, uint16_t function) {
  const CSCtrlBlock* c = CSCtrl;
  if (c == nullptr || !c->xihServiceTracePresent || t->xihInServiceTrace) return false;
  return (xtrBlankVarArgs(0, t, component, function) & 1) != 0;
}

void write_flow(uint32_t hook, XIHT* t, uint16_t component, uint16_t function, uint32_t d1,
                uint32_t depth) {
  if (service_took_event(t, component, function)) return;
  trchkgt(hook, uint32_t(component) << 16 | function, d1, xk::trace_process_id(), t->xihTid, depth);
}

__attribute__((always_inline)) inline void entry_hook(uint8_t type, uint32_t id, uint32_t data) {
  XIHT* t = xihThreadBlockOfThread;
  if (t == nullptr) return;
  uint32_t depth = t->xihStackDepth;
  if (depth < XIHT_STACK_SLOTS) t->xihFunctionStack[depth] = id;
  t->xihStackDepth = depth + 1;
  remember(t, id);
  if (!t->xihTraceOn || !xk::servicesUp()) return;
  write_flow(xtrHOOK_ENTRY(type), t, uint16_t((id >> 10) & 0xFF), uint16_t(id & 0x3FF), data, depth);
}

__attribute__((always_inline)) inline void exit_hook(uint8_t type, uint32_t exitId, uint32_t rc) {
  XIHT* t = xihThreadBlockOfThread;
  if (t == nullptr) return;
  if (t->xihStackDepth != 0) t->xihStackDepth -= 1;
  remember(t, (rc << 16) + (exitId & 0xFFFF));
  if (!t->xihTraceOn || !xk::servicesUp()) return;
  write_flow(xtrHOOK_EXIT(type), t, uint16_t((exitId >> 10) & 0x3F), uint16_t(exitId & 0x3FF), rc,
             t->xihStackDepth);
}

// The parameter before the ellipsis is of a type that is not promoted, as va_start needs.
uint32_t call_with_no_text(uint32_t what, XIHT* t, uint16_t component, uint32_t function, ...) {
  va_list ap;
  va_start(ap, function);
  uint32_t r = xtrCallServiceTrace(what, t, component, uint16_t(function), 0, 0, "", ap);
  va_end(ap);
  return r;
}

}  // namespace

extern "C" {

void xtr_FNC_entry(uint32_t id, uint32_t data) { entry_hook(xtrTYPE_FNC_ENTRY, id, data); }
void xtr_CEI_entry(uint32_t id, uint32_t data) { entry_hook(xtrTYPE_CEI_ENTRY, id, data); }
void xtr_API_entry(uint32_t id, uint32_t data) { entry_hook(xtrTYPE_API_ENTRY, id, data); }
void xtr_FNC_retcode(uint32_t exitId, uint32_t rc) { exit_hook(xtrTYPE_FNC_EXIT, exitId, rc); }
void xtr_CEI_retcode(uint32_t exitId, uint32_t rc) { exit_hook(xtrTYPE_CEI_EXIT, exitId, rc); }
void xtr_API_retcode(uint32_t exitId, uint32_t rc) { exit_hook(xtrTYPE_API_EXIT, exitId, rc); }

uint32_t xtrCallServiceTrace(uint32_t what, XIHT* t, uint16_t component, uint16_t function,
                             uint16_t zero, uint32_t zero2, const char* format, va_list args) {
  CSCtrlBlock* c = CSCtrl;
  if (c == nullptr || t == nullptr || c->xihServiceTrace == nullptr) return 0;
  t->xihInServiceTrace = 1;
  if (!t->xihServiceTraceStarted) {
    if (c->xihServiceInitTermPresent && c->xihServiceInitTerm != nullptr)
      c->xihServiceInitTerm(nullptr, t, 4);
    t->xihServiceTraceStarted = 1;
  }
  auto routine = reinterpret_cast<xtrServiceTraceFn>(c->xihServiceTrace);
  va_list copy;
  va_copy(copy, args);
  uint32_t r = routine(component, function, zero, what, zero2, format, copy, t);
  va_end(copy);
  t->xihInServiceTrace = 0;
  if (r & 2) c->xihServiceTracePresent = 0;
  if (r & 4) xtrEstablishTraceStatus();
  if (r & 8) {
    char name[64], first[160], second[64];
    snprintf(first, sizeof first, "function = (%u.%u) = %s", component, function,
             xtr_fname(component, function, name));
    snprintf(second, sizeof second, "what = %u, flags = 0x%lx", what, (unsigned long)r);
    XMSA inserts = xk::emptyInserts();
    inserts.comment1 = first;
    inserts.comment2 = second;
    xcsPVDR(xk::fn::xtrCallServiceTrace, 0, xecF_E_UNEXPECTED_RC, inserts, nullptr, 0);
  }
  return r;
}

uint32_t xtrBlankVarArgs(uint32_t what, XIHT* t, uint16_t component, uint16_t function) {
  return call_with_no_text(what, t, component, function);
}

}  // extern "C"
