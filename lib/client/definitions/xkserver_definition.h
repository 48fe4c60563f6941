/* Internal header of the channel code: the single client-connection definition that the
 * XKSERVER environment variable gives, "channel/transport/connection name". */
#ifndef XK_CLIENT_XKSERVER_DEFINITION_H
#define XK_CLIENT_XKSERVER_DEFINITION_H

#include <cstdint>

#include "cs_types.h"

struct RWRK;

namespace xk {

// Fills `buffer` (kChannelDefBufferLength bytes) with the definition of the given value (at
// most its first 99 characters count). rrcE_INVALID_XKSERVER without two '/' separators,
// rrcE_UNRECOGNISED_PROTOCOL for a transport other than "TCP" or "LU62" (case counts); both
// recorded in the context.
xecReturnCode xkserverDefinition(const char* value, uint8_t* buffer, RWRK* context);

}  // namespace xk

#endif
