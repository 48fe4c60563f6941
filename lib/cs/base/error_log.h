/* Internal header for every subsystem: showing a catalogue message on standard error or as an
 * entry of a subpool's error log (three rotating files "VDXERR0n.LOG" in its errors
 * directory, shared by every process of the subpool). */
#ifndef XK_CS_ERROR_LOG_H
#define XK_CS_ERROR_LOG_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Message destinations. */
#define xcsDEST_STDERR 0x20u                /* the text alone */
#define xcsDEST_STDERR_STAMPED 0xF0000040u  /* date, time, text */
#define xcsDEST_ERROR_LOG 0xF0000004u       /* so are 0xF0000001, 2, 8 and 0x10 */

xecReturnCode xcsDisplayMessageForSubpool(HSUBPOOL subpool, uint32_t messageId,
                                          XMSA inserts, uint32_t destination);

XCS_END_C

#endif
