/* Internal header of the data bags: the queuing calls as the process binds them. */
#ifndef XK_XKAI_XKI_BINDING_H
#define XK_XKAI_XKI_BINDING_H

#include "xki.h"

namespace xk::bag {

// The queuing calls found through the process's global symbol look-up, not this library's own
// binding, so that whichever build of the interface the program linked first serves the bag
// calls. A call the process does not have is null.
struct XkiCalls {
  decltype(&XKOPEN) open;
  decltype(&XKCLOSE) close;
  decltype(&XKGET) get;
  decltype(&XKPUT) put;
  decltype(&XKINQ) inq;
};

const XkiCalls& xkiCalls();

}  // namespace xk::bag

#endif
