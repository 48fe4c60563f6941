/* Internal header of the channel code: channel exits as the session code uses them — the exit
 * arrays built from a definition's exit lists, the split of an exit name, and the start and
 * end of a session's exits. */
#ifndef XK_CLIENT_CHANNEL_EXITS_H
#define XK_CLIENT_CHANNEL_EXITS_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;

/* Builds the session's message, send and receive exit arrays from the definition's exit lists
 * and blanks the definition's older single exit fields. */
xecReturnCode rriParseExits(struct RWRK* context, uint8_t* definition);
/* Loads and initialises the channel's exits. */
xecReturnCode rriInitExits(struct RWRK* context, uint8_t* definition);
/* Ends the session's exits. */
xecReturnCode rriTermExits(struct RWRK* context);

XCS_END_C

#ifdef __cplusplus
#include <string>

namespace xk {

// Splits a 128-character exit name of the form library(function). False when the field names
// no exit (it starts with a blank or a NUL).
bool splitExitName(const char* field, std::string& library, std::string& function);

}  // namespace xk
#endif

#endif
