/* Internal header of the channel code: trace of the conversation layer's component-interface
 * calls (component 8). */
#ifndef XK_CLIENT_CONVERSATION_TRACE_H
#define XK_CLIENT_CONVERSATION_TRACE_H

#include "trace.h"

namespace xk {

inline constexpr uint16_t kCommsComponent = 8;

// Traces a component-interface call's entry on construction and its exit with exit(rc).
class InterfaceTrace {
 public:
  explicit InterfaceTrace(uint16_t function)
      : exit_id_(XTR_EXIT_ID(kCommsComponent, function)) {
    xtr_CEI_entry(XTR_FUNCTION_ID(kCommsComponent, function), 0);
  }
  InterfaceTrace(const InterfaceTrace&) = delete;
  InterfaceTrace& operator=(const InterfaceTrace&) = delete;
  ~InterfaceTrace() {
    if (!done_) xtr_CEI_retcode(exit_id_, 0);
  }
  xecReturnCode exit(xecReturnCode rc) {
    if (!done_) xtr_CEI_retcode(exit_id_, rc);
    done_ = true;
    return rc;
  }

 private:
  uint32_t exit_id_;
  bool done_ = false;
};

}  // namespace xk

#endif
