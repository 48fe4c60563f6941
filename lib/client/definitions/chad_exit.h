/* Internal header of the channel code: the auto-definition exit, which may change or veto a
 * channel definition made automatically. Declared here for the automatic definition; built
 * with the other channel exits in the session code. The exit lives for one definition only:
 * its caller loads it, calls it and unloads it. */
#ifndef XK_CLIENT_CHAD_EXIT_H
#define XK_CLIENT_CHAD_EXIT_H

#include <stdint.h>

#include "channel_context.h"

XCS_BEGIN_C

/* Loads the exit (128-character name) into the zeroed entry and, unless XKNOCHADINIT is set,
 * makes its init call; a failed init unloads it. The exit sees the session's definition copy,
 * or, when the session has no status entry yet, the candidate definition; either with the
 * context's queue-manager name. */
xecReturnCode rriInitChadExit(const char* exitName, RXEN* entry, uint8_t* candidate,
                              struct RWRK* context);
/* Calls the exit on the candidate definition (the stored image, 1788 bytes and its exit
 * lists). A veto restores the definition and gives rrcE_CHAD_SUPPRESSED_BY_EXIT; the channel's
 * name, type and version are always kept; a changed definition that fails validation is
 * restored and gives rrcE_EXIT_ERROR. */
xecReturnCode rriCallChadExit(const char* exitName, RXEN* entry, uint8_t** definition,
                              struct RWRK* context);
/* Makes the exit's term call (unless XKNOCHADINIT is set) and unloads it. */
void rriTermChadExit(const char* exitName, RXEN* entry, uint8_t* candidate,
                     struct RWRK* context);

XCS_END_C

#endif
