/* Internal header of the common services: messages of the configuration and conversion code. */
#ifndef XK_CS_CONFIG_MESSAGES_H
#define XK_CS_CONFIG_MESSAGES_H

#include <stdint.h>

#include "cs_types.h"

namespace xk {

// Shows a catalogue message in the client (mini) subpool's error log and on standard error.
void showConfigMessage(uint32_t messageId, const XMSA& inserts);

}  // namespace xk

#endif
