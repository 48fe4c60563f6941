/* Internal header of the channel code: trace of the conversation layer's component-interface
 * calls (component 8). */
#ifndef XK_CLIENT_CONVERSATION_TRACE_H
#define XK_CLIENT_CONVERSATION_TRACE_H

#include "trace.h"

namespace xk {

// Traces a component-interface call of the conversation layer: entry on construction, exit
// with exit(rc).
using InterfaceTrace = ComponentInterfaceTrace;

}  // namespace xk

#endif
