/* Internal header of the data bags: the dump of a bag's contents to the trace. */
#ifndef XK_XKAI_BAG_TRACE_H
#define XK_XKAI_BAG_TRACE_H

#include "bag.h"

namespace xk::bag {

// One line per item, when the process traces the flows, data and detail classes of the
// application interface together.
void zaiTraceBagContents(const ZABG* bag);

}  // namespace xk::bag

#endif
