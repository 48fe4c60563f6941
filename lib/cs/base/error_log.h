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

#ifdef __cplusplus
namespace xk {

// The error-log entries of a report written from signal context: each message (prefixed,
// wrapped, with its explanation and response) composed now, while the catalogue may be read,
// for the mini subpool's log; at most two.
void prepareSignalLogEntries(const uint32_t* messageIds, const XMSA* inserts, int count);
// Appends the prepared entries, each after the date line given, to the newest log file with
// open, write and close alone: no lock, no rotation, no allocation.
void writeSignalLogEntries(const char* dateLine);

}  // namespace xk
#endif

#endif
