// Date and time stamps against the C library's calendar, and the live clock calls.
#include "datetime.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "return_codes.h"

namespace {

// Gives both stamps as one string of 17 characters. The two arrays have no room for a terminator,
// hence the explicit lengths. Because the width is fixed and the largest unit comes first,
// comparing two such strings compares their times, which the live test relies on.
std::string putDate(int64_t seconds, int64_t microseconds = 0) {
  char date[8], time[8];
  xk::formatPutDateTime(seconds, microseconds, date, time);
  return std::string(date, 8) + " " + std::string(time, 8);
}

// Every day from 1970 to 2199, at a time of day that moves through the day, against gmtime_r;
// timegm confirms the library's own calendar round-trips.
TEST(DateTime, StampsAgreeWithTheLibraryCalendarFrom1970To2199) {
  int daysChecked = 0;
  for (int64_t day = 0;; ++day) {
    // Each day moves the time on by 7919 seconds, modulo the day: day 1 is stamped at 02:11:59 and
    // day 2 at 04:23:58.
    const time_t when = static_cast<time_t>(day * 86400 + (day * 7919) % 86400);
    struct tm parts {};
    ASSERT_NE(nullptr, gmtime_r(&when, &parts));
    // The loop has no other end: it stops at the first day of 2200, before that day is counted.
    if (parts.tm_year + 1900 > 2199) break;
    ASSERT_EQ(when, timegm(&parts));
    // The microseconds move too. The stamp shows hundredths, so day 271 with 10027 microseconds is
    // the first to show 01.
    const int64_t micro = (day * 37) % 1000000;
    char expected[96];
    snprintf(expected, sizeof expected, "%04d%02d%02d %02d%02d%02d%02d", parts.tm_year + 1900,
             parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
             static_cast<int>(micro / 10000));
    ASSERT_EQ(expected, putDate(when, micro)) << "day " << day;

    // This form has ten characters of date followed by two blanks, then eight of time, again
    // without a terminator.
    char date[12], time[8];
    ASSERT_EQ(0u, xk::formatDateTime(xcsZONE_GMT, when, date, time));
    snprintf(expected, sizeof expected, "%04d-%02d-%02d  %02d.%02d.%02d", parts.tm_year + 1900,
             parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    ASSERT_EQ(expected, std::string(date, 12) + std::string(time, 8)) << "day " << day;
    ++daysChecked;
  }
  // 230 times 365 is 83950, and the 56 leap days make 84006; 2000 has one and 2100 has not. The
  // count shows that the loop did not stop early.
  EXPECT_EQ(84006, daysChecked);  // 230 years, 56 of them leap years
}

TEST(DateTime, PutStampsAtTheEdgesOfTheCalendar) {
  const struct {
    int64_t seconds;
    int64_t microseconds;
    const char* stamp;
  } cases[] = {
      {0, 0, "19700101 00000000"},
      {951868799, 990000, "20000229 23595999"},  // 29 February 2000, last hundredth
      {951868800, 0, "20000301 00000000"},
      {4107542399, 999999, "21000228 23595999"},
      {4107542400, 0, "21000301 00000000"},  // 2100 is not a leap year
      {4102444800, 0, "21000101 00000000"},
      {7258118400, 0, "22000101 00000000"},
  };
  // The fraction is cut, not rounded: 999999 microseconds give 99 hundredths and do not carry into
  // the next second.
  for (const auto& c : cases) EXPECT_EQ(c.stamp, putDate(c.seconds, c.microseconds));
}

TEST(DateTime, UnknownZoneIsRefused) {
  char date[12], time[8], date2[32], time2[32];
  // Neither 3 nor 0 is one of the two zones, and both calls must say so with the same code.
  EXPECT_EQ(xecU_E_INVALID_OPTION, xcsQueryDateTime(3, date, time));
  EXPECT_EQ(xecU_E_INVALID_OPTION, xcsQueryDateTime2(0, date2, time2, 32, 32));
}

TEST(DateTime, QueryDateTimeGivesTodayInBothZones) {
  for (uint16_t zone : {uint16_t{xcsZONE_LOCAL}, uint16_t{xcsZONE_GMT}}) {
    char date[13] = {}, time[9] = {};
    // The second may change during the call, so the clock is read on both sides of it and the
    // stamp of either reading is accepted.
    const time_t before = ::time(nullptr);
    ASSERT_EQ(0u, xcsQueryDateTime(zone, date, time));
    const time_t after = ::time(nullptr);
    std::string got = std::string(date, 12) + std::string(time, 8);
    std::string expected[2];
    for (int i = 0; i < 2; ++i) {
      char e[12 + 8 + 1];
      // The time goes directly behind the 12 bytes of the date, so the array reads as one text of
      // 20 characters.
      xk::formatDateTime(zone, i == 0 ? before : after, e, e + 12);
      expected[i] = std::string(e, 20);
    }
    EXPECT_TRUE(got == expected[0] || got == expected[1]) << got;
  }
}

TEST(DateTime, QueryDateTime2UsesTheLocaleFormsWithinTheBuffers) {
  char date[64], time[64];
  ASSERT_EQ(0u, xcsQueryDateTime2(xcsZONE_GMT, date, time, sizeof date, sizeof time));
  // Longer than one character, so that the blank checked next follows some text.
  ASSERT_GT(strlen(date), 1u);
  EXPECT_EQ(' ', date[strlen(date) - 1]);
  EXPECT_EQ(' ', time[strlen(time) - 1]);
  // Four bytes are too few for either form. Each buffer is made small in turn, which shows that
  // both sizes are checked.
  char small[4];
  EXPECT_EQ(xecU_E_TIME_ERROR, xcsQueryDateTime2(xcsZONE_GMT, small, time, sizeof small, 64));
  EXPECT_EQ(xecU_E_TIME_ERROR, xcsQueryDateTime2(xcsZONE_GMT, date, small, 64, sizeof small));
}

TEST(DateTime, LiveStampsFollowTheClock) {
  struct timeval before {}, after {};
  gettimeofday(&before, nullptr);
  char date[8], time[8];
  ASSERT_EQ(0u, xcsQueryPutDateTime(date, time));
  uint32_t ms[2];
  ASSERT_EQ(0u, xcsQueryTime(ms));
  time_t seconds = 0;
  // Starts at a value that no clock gives, so the check for 0 or more below shows that it was set.
  suseconds_t micro = -1;
  xpaGetTime(&seconds, &micro);
  // Both results may be left out.
  xpaGetTime(nullptr, nullptr);
  gettimeofday(&after, nullptr);

  const std::string stamp = std::string(date, 8) + " " + std::string(time, 8);
  // The readings taken before and after must enclose the stamp; the string comparison is enough
  // because putDate has a fixed width.
  EXPECT_TRUE(stamp >= putDate(before.tv_sec, before.tv_usec) &&
              stamp <= putDate(after.tv_sec, after.tv_usec))
      << stamp;
  // The milliseconds since 1970 come as two words, the high one first: 1000000000000 would be 0xE8
  // and 0xD4A51000.
  const uint64_t value = uint64_t{ms[0]} << 32 | ms[1];
  EXPECT_GE(value, uint64_t(before.tv_sec) * 1000 + before.tv_usec / 1000);
  EXPECT_LE(value, uint64_t(after.tv_sec) * 1000 + after.tv_usec / 1000);
  EXPECT_GE(seconds, before.tv_sec);
  EXPECT_LE(seconds, after.tv_sec);
  EXPECT_GE(micro, 0);
}

TEST(DateTime, CalendarWrappersReturnTheCallersRecords) {
  // The last second of 29 February 2000 in GMT. tm_year counts from 1900 and is therefore 100.
  const time_t when = 951868799;
  struct tm parts {};
  EXPECT_EQ(&parts, xcsGmtime(&when, &parts));
  EXPECT_EQ(100, parts.tm_year);
  EXPECT_EQ(29, parts.tm_mday);
  EXPECT_EQ(&parts, xcsLocaltime(&when, &parts));
  // 26 bytes is the size that ctime_r asks for. The text is in local time, but the year is 2000 in
  // any zone.
  char text[26];
  EXPECT_EQ(text, xcsCtime(&when, text));
  EXPECT_NE(nullptr, strstr(text, "2000"));
}

}  // namespace
