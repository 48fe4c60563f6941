/* Internal header of the data bags: the process's table of bag handles. A handle is a slot
 * number with the slot's generation, never an address, so a deleted bag's handle never names
 * a later bag; no handle is 0 or negative. */
#ifndef XK_XKAI_BAG_HANDLES_H
#define XK_XKAI_BAG_HANDLES_H

#include "bag.h"

namespace xk::bag {

// A new handle for the bag, or 0 when the table is full.
BagHandle registerBag(ZABG* bag);
// The handle no longer names its bag.
void forgetBag(BagHandle handle);

}  // namespace xk::bag

#endif
