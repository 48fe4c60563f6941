/* Internal header for every subsystem: messages from the catalogue "vdx.cat".
 *
 * A message is fetched by the number its return code carries, converted to the process's code
 * page, given its inserts, prefixed, wrapped at 79 columns and split into its three sections:
 * message, explanation, user response. */
#ifndef XK_CS_MESSAGE_CATALOGUE_H
#define XK_CS_MESSAGE_CATALOGUE_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Message options: the low two bits are 2 (prefix "VDXnnnn: ") or 3 (no prefix). */
enum {
  xcsMSG_PREFIX = 2,
  xcsMSG_NO_PREFIX = 3,
  xcsMSG_TRIM_LINE_ENDS = 0x4, /* no line end before each section end */
  xcsMSG_WRAP = 0x8,           /* wrap at 79 columns */
  xcsMSG_ACCEPTED = 0x10       /* accepted, no effect */
};

/* Fills the buffer with the formatted message. explanation and response, when not null, are
 * set to the start of those sections inside the buffer (an empty string when there is none).
 * The buffer holds a usable text with every warning and with xecE_E_MSG_FILE_CORRUPTED and
 * xecE_E_MSG_FILE_NOT_LOADED. */
xecReturnCode xcsGetMessage(uint32_t messageId, uint32_t options, XMSA inserts,
                            char* buffer, uint32_t bufferLength, char** explanation,
                            char** response);
xecReturnCode xcsGetCopyright(char* buffer, uint32_t length);
/* Writes the copyright text to standard output unless fetching it failed. */
xecReturnCode xcsDisplayCopyright(void);
/* Asks on standard error and reads standard input: xecC_I_RESPONSE_YES, xecC_I_RESPONSE_NO or
 * xecSTOP. */
xecReturnCode xcsDisplayYesNoMessage(HSUBPOOL subpool, uint32_t messageId,
                                     XMSA inserts);
xecReturnCode xeeInitialize(void);

XCS_END_C

#endif
