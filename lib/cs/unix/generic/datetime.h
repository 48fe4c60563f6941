/* Internal header for every subsystem: date and time stamps and the clock.
 *
 * The forms that messages, logs, reports and message descriptors carry, and the traced
 * reentrant calendar wrappers they are built on. */
#ifndef XK_CS_DATETIME_H
#define XK_CS_DATETIME_H

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Zones of xcsQueryDateTime and xcsQueryDateTime2. */
enum { xcsZONE_LOCAL = 1, xcsZONE_GMT = 2 };

/* date: 12 characters "YYYY-MM-DD  ", time: 8 characters "HH.MM.SS", neither terminated.
 * xecU_E_INVALID_OPTION for an unknown zone, xecU_E_TIME_ERROR when formatting fails. */
xecReturnCode xcsQueryDateTime(uint16_t zone, char* date, char* time);

/* The locale's date and time forms, each followed by a blank, terminated and cut to the
 * buffer lengths. */
xecReturnCode xcsQueryDateTime2(uint16_t zone, char* date, char* time,
                                uint16_t dateLength, uint16_t timeLength);

/* GMT put time stamp: date "YYYYMMDD" and time "HHMMSSTT" (TT hundredths), not terminated. */
xecReturnCode xcsQueryPutDateTime(char* date, char* time);

/* Milliseconds since 1970-01-01 00:00 GMT: time[0] the high word, time[1] the low word. */
xecReturnCode xcsQueryTime(uint32_t time[2]);

/* The time of day; each value is stored when its pointer is given. */
void xpaGetTime(time_t* seconds, suseconds_t* microseconds);

char* xcsCtime(const time_t* clock, char* buf);
struct tm* xcsGmtime(const time_t* clock, struct tm* res);
struct tm* xcsLocaltime(const time_t* clock, struct tm* res);

XCS_END_C

#ifdef __cplusplus
namespace xk {

// The bodies of xcsQueryPutDateTime and xcsQueryDateTime for a given moment.
void formatPutDateTime(int64_t seconds, int64_t microseconds, char date[8], char time[8]);
xecReturnCode formatDateTime(uint16_t zone, time_t when, char date[12], char time[8]);

}  // namespace xk
#endif

#endif
