/* Internal header for every subsystem: the trace entry points.
 *
 * Every traced function calls an entry hook when it starts and the matching exit hook with its
 * return code when it ends; the hooks keep the thread's function stack and trace history
 * whether or not tracing is on, and write a binary record when the trace file is open and the
 * record's class is selected. */
#ifndef XK_CS_TRACE_H
#define XK_CS_TRACE_H

#include <stdarg.h>
#include <stdint.h>

#include "cs_control.h"
#include "cs_types.h"
#include "function_ids.h"

XCS_BEGIN_C

void xtr_FNC_entry(uint32_t id, uint32_t data);
void xtr_CEI_entry(uint32_t id, uint32_t data);
void xtr_API_entry(uint32_t id, uint32_t data);
void xtr_FNC_retcode(uint32_t exitId, uint32_t rc);
void xtr_CEI_retcode(uint32_t exitId, uint32_t rc);
void xtr_API_retcode(uint32_t exitId, uint32_t rc);

void xtr_text(const char* text);
void xtr_text_api(const char* text);
void xtr_data(uint16_t component, uint16_t function, const void* area, uint16_t length);
void xtr_data_api(uint16_t component, uint16_t function, const void* area,
                  uint16_t length);
void xtr_data_detail(uint16_t component, uint16_t function, uint16_t level,
                     const void* area, uint16_t length);
void xtr_parms(const char* format, ...) __attribute__((format(printf, 1, 2)));
void xtr_comm(uint32_t direction, const void* segment, uint32_t length,
              const char* channelName);
void xtr_message(uint16_t component, uint16_t function, uint16_t probe, uint32_t code,
                 uint32_t eyeCatcher, uint32_t arith1, uint32_t arith2,
                 const char* text1, const char* text2, const char* text3);

/* Start of tracing in a process (resets the trace state, writes the start record) and its
 * end (detaches the control segment, closes the trace file); both return 0. */
xecReturnCode xtrInitialize(void);
xecReturnCode xtrTerminate(void);

/* 1 when a record of this type for this component is admitted by the process's class mask. */
uint32_t xtrTestVDXTrace(uint16_t type, uint16_t component);
/* Brings the process's trace settings and the calling thread's trace switch up to date; 0. */
xecReturnCode xtrEstablishTraceStatus(void);
/* Entry, exit and data class of a component (bits of the trace class mask). */
uint32_t xtrTestEntry(uint16_t component);
uint32_t xtrTestRet(uint16_t component);
uint32_t xtrTestDATA(uint16_t component);

/* The two record writers. hook: the caller's 32-bit hook constant (type in bits 8-15);
 * componentFunction: component << 16 | function. trcgent's first argument is always 0 and its
 * typeWord is the record's whole second word. */
void trchkgt(uint32_t hook, uint32_t componentFunction, uint32_t d1, uint32_t d2, uint32_t d3,
             uint32_t d4);
void trcgent(uint32_t reserved, uint32_t hook, uint32_t typeWord, uint32_t length,
             const void* data);

/* The service module's trace routine, as it is called. Bit 0 of the result: the caller writes
 * no record of its own; 2: service trace ends; 4: re-establish the trace status; 8: report. */
typedef uint32_t (*xtrServiceTraceFn)(uint16_t component, uint16_t function, uint16_t zero,
                                      uint32_t what, uint32_t zero2, const char* format,
                                      va_list args, XIHT* thread);
uint32_t xtrCallServiceTrace(uint32_t what, XIHT* thread, uint16_t component, uint16_t function,
                             uint16_t zero, uint32_t zero2, const char* format, va_list args);
/* xtrCallServiceTrace for entry and exit events, which carry no text. */
uint32_t xtrBlankVarArgs(uint32_t what, XIHT* thread, uint16_t component, uint16_t function);

/* Channel flow directions of xtr_comm. */
#define xtrCOMM_RECEIVED 300u
#define xtrCOMM_SENT 301u

XCS_END_C

#ifdef __cplusplus
namespace xk {

// Traces a function's entry on construction and its exit with exit(rc); a scope left without
// exit() records return code 0. The hook pair picks the kind of function: internal function or
// component interface.
template <void (*Entry)(uint32_t, uint32_t), void (*Exit)(uint32_t, uint32_t)>
class ScopedTrace {
 public:
  explicit ScopedTrace(XkFunction function) : exit_id_(function.exitId()) {
    Entry(function.id(), 0);
  }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;
  ~ScopedTrace() {
    if (!done_) Exit(exit_id_, 0);
  }
  xecReturnCode exit(xecReturnCode rc) {
    if (!done_) Exit(exit_id_, rc);
    done_ = true;
    return rc;
  }

 private:
  uint32_t exit_id_;
  bool done_ = false;
};

using FunctionTrace = ScopedTrace<xtr_FNC_entry, xtr_FNC_retcode>;
using ComponentInterfaceTrace = ScopedTrace<xtr_CEI_entry, xtr_CEI_retcode>;

}  // namespace xk

// A data record of a function named by its constant.
inline void xtr_data(xk::XkFunction function, const void* area, uint16_t length) {
  xtr_data(function.component, function.number, area, length);
}
#endif

#endif
