// Date and time stamps: the put stamp of a message, the stamps of logs and reports, the
// millisecond clock, and the traced calendar wrappers.
#include "datetime.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include "return_codes.h"
#include "system_call_report.h"
#include "trace.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds down instead of toward zero, so moments before 1970 land in the right day: floorDiv(-1,
// 86400) is 0 - 1 = -1. The divisor must be positive, because only the sign of the remainder is
// tested.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

struct CivilDate {
  int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};

// Gregorian date of a day count from 1970-01-01, counted in 400-year eras that begin on
// 1 March, so that century years are leap years only when divisible by 400.
CivilDate civilFromDays(int64_t days) {
  const int64_t z = days + 719468;  // days from 0000-03-01
  // 146097 is the number of days in 400 Gregorian years. Rounding down keeps dayOfEra within 0 to
  // 146096 for negative day counts too.
  const int64_t era = floorDiv(z, 146097);
  const int64_t dayOfEra = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999, which gives year 399; without the final term it would give 400.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // From March on, month lengths repeat in groups of five that total 153 days. Day count 0 has
  // dayOfYear 306, so monthFromMarch is 1532 / 153 = 10, which becomes January, and the day is 306
  // - 306 + 1 = 1.
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  CivilDate date;
  date.day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  date.month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

// Fills the field from the right with exactly `width` digits and no NUL: 7 in width 2 becomes
// "07", and digits beyond the width are dropped. The value must not be negative, since its
// remainders would give characters below '0'.
void putDigits(char* out, int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Hands back res whatever the conversion returned. Clearing errno first keeps an older error from
// being taken for one of this call.
struct tm* brokenDownTraced(xk::XkFunction function, struct tm* (*call)(const time_t*, struct tm*),
                            const time_t* clock, struct tm* res) {
  xk::FunctionTrace trace(function);
  xtr_parms("clock(%p) res(%p)", static_cast<const void*>(clock), static_cast<void*>(res));
  errno = 0;
  call(clock, res);
  return res;
}

// Treats every zone other than xcsZONE_LOCAL as GMT, so callers reject unknown zones beforehand.
struct tm* brokenDown(uint16_t zone, time_t when, struct tm* result) {
  return zone == xcsZONE_LOCAL ? xcsLocaltime(&when, result) : xcsGmtime(&when, result);
}

// Formats with strftime into an unterminated field of `width` characters, blank-padded.
bool formatField(char* field, size_t width, const char* format, const struct tm& when) {
  char text[64];
  size_t n = strftime(text, sizeof text, format, &when);
  // strftime returns 0 when the text and its NUL exceed the 64 bytes; the field is then left
  // untouched.
  if (n == 0) return false;
  memset(field, ' ', width);
  memcpy(field, text, n < width ? n : width);
  return true;
}

xecReturnCode timeOfDay(struct timeval* now) {
  return gettimeofday(now, nullptr) == 0 ? 0 : xecU_E_TIME_ERROR;
}

}  // namespace

namespace xk {

// Works for moments before 1970 as well: second -1 splits into day -1 and second 86399, giving
// "19691231" and "235959". The microseconds must lie within 0 to 999999 so that the hundredths fit
// two digits.
void formatPutDateTime(int64_t seconds, int64_t microseconds, char date[8], char time[8]) {
  const int64_t days = floorDiv(seconds, kSecondsPerDay);
  const int64_t secondOfDay = seconds - days * kSecondsPerDay;
  putDigits(time, secondOfDay / 3600, 2);
  putDigits(time + 2, secondOfDay / 60 % 60, 2);
  putDigits(time + 4, secondOfDay % 60, 2);
  putDigits(time + 6, microseconds / 10000, 2);
  const CivilDate civil = civilFromDays(days);
  putDigits(date, civil.year, 4);
  putDigits(date + 4, civil.month, 2);
  putDigits(date + 6, civil.day, 2);
}

xecReturnCode formatDateTime(uint16_t zone, time_t when, char date[12], char time[8]) {
  if (zone != xcsZONE_LOCAL && zone != xcsZONE_GMT) return xecU_E_INVALID_OPTION;
  struct tm parts {};
  brokenDown(zone, when, &parts);
  if (!formatField(date, 12, "%Y-%m-%d  ", parts)) {
    reportSystemCallFailure(xk::fn::xcsQueryDateTime, 1, "strftime", errno, 0);
    return xecU_E_TIME_ERROR;
  }
  // The date field is already filled when this step fails, so on an error the caller must use
  // neither field.
  if (!formatField(time, 8, "%H.%M.%S", parts)) {
    reportSystemCallFailure(xk::fn::xcsQueryDateTime, 2, "strftime", errno, 0);
    return xecU_E_TIME_ERROR;
  }
  return 0;
}

}  // namespace xk

extern "C" {

xecReturnCode xcsQueryDateTime(uint16_t zone, char* date, char* time) {
  xk::FunctionTrace trace(xk::fn::xcsQueryDateTime);
  // The clock is read once for both fields, so date and time cannot fall on different sides of
  // midnight.
  return trace.exit(xk::formatDateTime(zone, ::time(nullptr), date, time));
}

xecReturnCode xcsQueryDateTime2(uint16_t zone, char* date, char* time, uint16_t dateLength,
                                uint16_t timeLength) {
  xk::FunctionTrace trace(xk::fn::xcsQueryDateTime2);
  if (zone != xcsZONE_LOCAL && zone != xcsZONE_GMT) return trace.exit(xecU_E_INVALID_OPTION);
  struct tm parts {};
  brokenDown(zone, ::time(nullptr), &parts);
  // The trailing blank makes the text at least one character long, so a 0 here cannot mean an
  // empty locale form, only that text and NUL do not fit.
  if (strftime(date, dateLength, "%x ", &parts) == 0) {
    xk::reportSystemCallFailure(xk::fn::xcsQueryDateTime2, 1, "strftime", errno, 0);
    return trace.exit(xecU_E_TIME_ERROR);
  }
  if (strftime(time, timeLength, "%X ", &parts) == 0) {
    xk::reportSystemCallFailure(xk::fn::xcsQueryDateTime2, 2, "strftime", errno, 0);
    return trace.exit(xecU_E_TIME_ERROR);
  }
  return trace.exit(0);
}

xecReturnCode xcsQueryPutDateTime(char* date, char* time) {
  xk::FunctionTrace trace(xk::fn::xcsQueryPutDateTime);
  struct timeval now {};
  xecReturnCode rc = timeOfDay(&now);
  if (rc == 0) xk::formatPutDateTime(now.tv_sec, now.tv_usec, date, time);
  return trace.exit(rc);
}

xecReturnCode xcsQueryTime(uint32_t time[2]) {
  xk::FunctionTrace trace(xk::fn::xcsQueryTime);
  struct timeval now {};
  xecReturnCode rc = timeOfDay(&now);
  if (rc == 0) {
    // Widening before the multiplication keeps the product in 64 bits. 1700000000 seconds make
    // 1700000000000 ms, stored as high word 395 and low word 3487918080.
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
    time[0] = static_cast<uint32_t>(ms >> 32);
    time[1] = static_cast<uint32_t>(ms);
  }
  return trace.exit(rc);
}

void xpaGetTime(time_t* seconds, suseconds_t* microseconds) {
  struct timeval now {};
  // The result is not checked; because `now` starts zeroed, a failing call stores zeros.
  gettimeofday(&now, nullptr);
  if (seconds != nullptr) *seconds = now.tv_sec;
  if (microseconds != nullptr) *microseconds = now.tv_usec;
}

// buf needs room for the 26 bytes that ctime_r writes, newline and NUL included.
char* xcsCtime(const time_t* clock, char* buf) {
  xk::FunctionTrace trace(xk::fn::xcsCtime);
  xtr_parms("clock(%p) buf(%p)", static_cast<const void*>(clock), static_cast<void*>(buf));
  errno = 0;
  ctime_r(clock, buf);
  return buf;
}

struct tm* xcsGmtime(const time_t* clock, struct tm* res) {
  return brokenDownTraced(xk::fn::xcsGmtime, gmtime_r, clock, res);
}

struct tm* xcsLocaltime(const time_t* clock, struct tm* res) {
  return brokenDownTraced(xk::fn::xcsLocaltime, localtime_r, clock, res);
}

}  // extern "C"
