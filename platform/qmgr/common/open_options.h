/* Platform stand-in of the queue manager: the open options that libxkm and the daemon both
 * judge by. */
#ifndef XK_PLATFORM_QMGR_OPEN_OPTIONS_H
#define XK_PLATFORM_QMGR_OPEN_OPTIONS_H

#include <cstdint>

#include "xkm.h"

namespace xkqm {

// What an open of an output-only destination (a remote queue, a distribution list, a cluster
// queue) may ask.
constexpr int32_t kOutputOnlyOptions =
    XKOO_OUTPUT | XKOO_PASS_IDENTITY_CONTEXT | XKOO_PASS_ALL_CONTEXT | XKOO_SET_IDENTITY_CONTEXT |
    XKOO_SET_ALL_CONTEXT | XKOO_ALTERNATE_USER_AUTHORITY | XKOO_FAIL_IF_QUIESCING |
    XKOO_BIND_ON_OPEN | XKOO_BIND_NOT_FIXED;

// The open options that the put options of an XKPUT1 imply.
int32_t put1OpenOptions(int32_t putOptions);

}  // namespace xkqm

#endif
